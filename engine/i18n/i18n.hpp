#pragma once
// Localised message lookup with named arguments.
//
// Two layers of messages: the game's, read at start-up from the assets' "locales" folder (one
// .ftl file or one folder of .ftl files per language), and the engine's built-in texts in
// English, Spanish and Portuguese. A lookup tries the game's layer before the engine's, so a
// game file can replace any built-in message by defining the same key.

#include "i18n/bundle.hpp"
#include "i18n/langid.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::i18n {

// A named argument: a number or a text.
struct Arg {
  std::string name;
  Value value;
};
using Args = std::vector<Arg>;

// A locale file larger than this is skipped with a warning. Real ones hold a few kilobytes; a
// huge one would stall start-up while it is parsed.
inline constexpr std::size_t kMaxFtlBytes = std::size_t{4} << 20;

// An empty bundle for the locale; arguments are inserted without isolation marks.
Bundle new_bundle(const LanguageId& locale);

// The operating system's preferred language ("pt-BR"), if the user has one: the first entry of
// LANGUAGE, else LC_ALL, LC_MESSAGES or LANG, without codeset or modifier; none for C/POSIX.
std::optional<std::string> preferred_system_locale();

class I18n {
public:
  // Loads every locale of the folder; never fails (problems are logged and skipped).
  static I18n load(const std::filesystem::path& folder, std::string_view fallback);

  // Makes `code` current when the game's layer has a bundle for exactly that code.
  bool set_locale(std::string_view code);
  // The game locale that best matches the operating system's preferred language.
  std::string system_locale() const;
  // The same, for a given preferred locale (none: the fallback).
  std::string system_locale_for(std::optional<std::string_view> os_locale) const;
  // (code, display name) pairs in load order; the name is the locale's "locale-name".
  std::vector<std::pair<std::string, std::string>> available() const;

  std::string t_args(std::string_view key, const Args& args) const;
  std::string t(std::string_view key) const { return t_args(key, {}); }

  // One message ("id") or attribute ("id.attr") of one bundle, formatted; none when the bundle
  // lacks it or it has no value.
  static std::optional<std::string> format(const Bundle& bundle, std::string_view id, const ArgMap* args);

  const std::string& current() const { return current_; }
  const std::string& fallback() const { return fallback_; }
  const std::vector<std::string>& codes() const { return available_; }

private:
  std::vector<std::string> available_;
  std::string current_;
  std::string fallback_;
  std::map<std::string, Bundle, std::less<>> bundles_;
  std::map<std::string, Bundle, std::less<>> engine_;

  const Bundle* game_bundle(std::string_view code) const;
  const Bundle* engine_bundle(std::string_view code) const;
};

}  // namespace quorvane::i18n
