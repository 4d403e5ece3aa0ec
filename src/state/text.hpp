#pragma once
// Small helpers the save and pack readers share: lossy UTF-8, Unicode white space,
// number parsing, saturating conversions and path checks for names from outside.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmoran::state::text {

// Decodes one code point at `pos` (advancing it); an invalid sequence yields U+FFFD and
// skips one byte, the way a lossy UTF-8 conversion does.
char32_t next_code_point(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Unicode White_Space (spaces, tabs, line breaks, no-break and the other Unicode spaces).
bool is_space(char32_t cp);
std::string_view trim(std::string_view s);

// A decimal float as people write it: optional sign, digits with an optional fraction,
// optional exponent, or the words inf, infinity and nan (any case). Nothing else may
// surround it; out-of-range values become infinity or zero as the sign says.
std::optional<double> parse_f64(std::string_view s);

// Rounds half away from zero and saturates to the signed 64-bit range; NaN gives 0.
std::int64_t round_saturating(double v);
std::int64_t add_saturating(std::int64_t a, std::int64_t b);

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
