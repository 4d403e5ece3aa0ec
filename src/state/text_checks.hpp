#pragma once
// Small helpers the save and pack readers share: number parsing and path checks for names from
// outside. UTF-8, white space and saturating arithmetic are the engine's (base/).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmoran::state::text {

// A decimal float as people write it: optional sign, digits with an optional fraction,
// optional exponent, or the words inf, infinity and nan (any case). Nothing else may
// surround it; out-of-range values become infinity or zero as the sign says.
std::optional<double> parse_f64(std::string_view s);

// A whole number written in decimal digits after an optional "+", as a menu's position ids are;
// none for anything else (empty, signs, letters, spaces) or beyond 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s);

// The last normal component of a path as text (lossy), or empty when the path ends in
// nothing, "." or "..". Trailing separators are ignored ("/a/b/" gives "b").
std::string last_name(const std::filesystem::path& p);

// A name that may become one folder or file name under a folder we own: not empty, no "/"
// or "\", not "." or "..", no NUL or other control characters. Anything else would walk
// out of the folder (or replace it when absolute).
bool is_plain_name(std::string_view name);

// Paths compared by their components after lexical normalisation, ignoring trailing separators.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kelmoran::state::text
