/*
 * Checks names taken from a server before they become file names in the packs folder, and
 * recognises the game's own temporary names made with mkstemp.
 */
#include "api/pack_name.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <cstddef>

namespace kelmoran::api {

bool is_unique_name(std::string_view name, std::string_view prefix) {
  // Exactly six characters must follow the prefix: with prefix "p", "pAb12Z9" is accepted while
  // "pAb12" and "pAb12Z9x" are refused.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

bool safe_pack_name(std::string_view name) {
  if (name.size() > kPackNameMaxBytes) return false;
  if (!quorvane::base::is_valid_utf8(name)) return false;
  if (quorvane::base::trim_white_space(name).empty()) return false;
  if (name == "." || name == "..") return false;
  if (name.starts_with(kSaveFilePrefix) || name.starts_with(kWorkFilePrefix)) return false;
  std::size_t pos = 0;
  while (pos < name.size()) {
    // Code points are checked, not bytes, so a C1 control written in two bytes (U+0085 as C2 85)
    // is caught.
    const char32_t cp = quorvane::base::next_code_point(name, pos);
    if (cp == U'/' || cp == U'\\' || cp == U':') return false;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

}  // namespace kelmoran::api
