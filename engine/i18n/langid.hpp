#pragma once
// BCP 47 language identifiers (language, script, region, variants), as used to name locales.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::i18n {

struct LanguageId {
  std::string language;  // lower case, 2-3 or 5-8 letters
  std::string script;    // title case, 4 letters, or empty
  std::string region;    // upper case letters or 3 digits, or empty
  std::vector<std::string> variants;  // lower case

  // Subtags separated by "-" or "_", case-insensitive ("pt_br", "sr-Latn-RS").
  static std::optional<LanguageId> parse(std::string_view text);
  std::string to_string() const;  // canonical form: "pt-BR"
  bool operator==(const LanguageId&) const = default;
};

}  // namespace quorvane::i18n
