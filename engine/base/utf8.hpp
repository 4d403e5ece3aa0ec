#pragma once
// UTF-8 as the engine and the game read it from outside (files, typed text, speech engines, peers):
// one checker and one lossy decoder, so that every layer agrees on what is valid and on how
// many U+FFFD a bad sequence becomes.
//
// A bad sequence is replaced by one U+FFFD for each maximal subpart: the longest beginning of
// a well-formed sequence, or a single byte that cannot begin one. So "a", E2, 82, "b" gives
// "a", U+FFFD, "b", and overlong forms, surrogates and anything above U+10FFFF are invalid.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::base {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `pos` and moves `pos` past it; on a bad sequence moves past its
// maximal subpart and gives none. `pos` must be below s.size().
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos);

// As decode_utf8, with U+FFFD for a bad sequence.
char32_t next_code_point(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of `cp`; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view bytes);

// The bytes with every bad sequence replaced as above (valid text comes back unchanged).
std::string utf8_lossy(std::string_view bytes);

// Unicode White_Space (spaces, tabs, line breaks, no-break and the other Unicode spaces).
bool is_white_space(char32_t cp);

// The text without leading and trailing White_Space. Only well-formed characters count as
// space: a bad sequence (an overlong space included) ends the trimming.
std::string_view trim_white_space(std::string_view s);

}  // namespace quorvane::base
