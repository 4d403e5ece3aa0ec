/*
 * Parses a language tag by splitting it on "-" and "_" and taking subtags in a fixed order:
 * language, optional script, optional region, then variants. A subtag that fits none of these
 * fails the whole parse. to_string joins the parts with "-" in their stored case.
 */
#include "i18n/langid.hpp"

#include "base/case.hpp"

#include <algorithm>

namespace quorvane::i18n {
namespace {

// An empty subtag fails, so "en--US" or a trailing "-" is refused.
bool all_of(std::string_view s, bool (*pred)(char)) { return !s.empty() && std::all_of(s.begin(), s.end(), pred); }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return alpha(c) || digit(c); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }


}  // namespace

std::optional<LanguageId> LanguageId::parse(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The pass at i == size closes the last part, so parts always has at least one element and
  // parts[0] is safe even for empty text, which then fails the length check.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  LanguageId id;
  std::size_t k = 0;
  const std::string_view lang = parts[k++];
  if (!all_of(lang, alpha) || lang.size() < 2 || lang.size() > 8 || lang.size() == 4) return std::nullopt;
  id.language = base::ascii_lower(lang);
  // "sr-latn-rs" gives script "Latn" and region "RS".
  if (k < parts.size() && parts[k].size() == 4 && all_of(parts[k], alpha)) {
    id.script = base::ascii_lower(parts[k++]);
    id.script[0] = upper(id.script[0]);
  }
  if (k < parts.size() && ((parts[k].size() == 2 && all_of(parts[k], alpha)) || (parts[k].size() == 3 && all_of(parts[k], digit)))) {
    id.region = parts[k++];
    std::transform(id.region.begin(), id.region.end(), id.region.begin(), upper);
  }
  for (; k < parts.size(); ++k) {
    const std::string_view v = parts[k];
    // A variant is 5 to 8 letters or digits, or 4 starting with a digit such as "1901".
    const bool ok = all_of(v, alnum) && ((v.size() >= 5 && v.size() <= 8) || (v.size() == 4 && digit(v[0])));
    if (!ok) return std::nullopt;
    id.variants.push_back(base::ascii_lower(v));
  }
  return id;
}

std::string LanguageId::to_string() const {
  std::string out = language;
  if (!script.empty()) out += "-" + script;
  if (!region.empty()) out += "-" + region;
  for (const auto& v : variants) out += "-" + v;
  return out;
}

}  // namespace quorvane::i18n
