#pragma once
// Localised message lookup with named arguments. This first version finds the locales on disk
// and answers every lookup with its key; the FTL resolver replaces the insides.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::i18n {

// A named argument: a number or a string.
struct Arg {
  std::string name;
  std::variant<double, std::string> value;
};
using Args = std::vector<Arg>;

class I18n {
public:
  // Loads every locale (an .ftl file or a folder of them) from the folder.
  static I18n load(const std::filesystem::path& folder, const std::string& fallback);

  // Makes the code current when the game has a bundle for exactly that code.
  bool set_locale(const std::string& code);
  // The game locale that best matches the system's preferred language.
  std::string system_locale() const;
  // (code, display name) pairs in load order.
  std::vector<std::pair<std::string, std::string>> available() const;

  std::string t_args(const std::string& key, const Args& args) const;
  std::string t(const std::string& key) const { return t_args(key, {}); }

  const std::string& current() const { return current_; }
  const std::string& fallback() const { return fallback_; }

private:
  std::vector<std::string> available_;
  std::string current_;
  std::string fallback_;
};

}  // namespace quorvane::i18n
