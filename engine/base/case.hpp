#pragma once
// Lower-casing. ASCII for the identifiers of files, settings and languages (file extensions,
// language codes, environment values), which must not change with the Unicode tables; full
// Unicode simple case mapping for text a player reads or types.

#include <string>
#include <string_view>

namespace quorvane::base {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);

// The simple lower-case mapping of one code point (itself when it has none).
char32_t lower(char32_t cp);

}  // namespace quorvane::base
