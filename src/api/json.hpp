#pragma once
// The one way JSON from outside (a server's reply, or JSON text held inside one) is read: its size
// is bounded before parsing and its nesting while parsing, since a deep enough value crashes the
// JSON library when it is copied or destroyed.

#include "api/error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmoran::api {

inline constexpr std::size_t kJsonMaxBytes = 10 * 1024 * 1024;
// Far beyond any reply of the pack server or the lobby; far below what breaks the library.
inline constexpr std::size_t kJsonMaxDepth = 64;

// Reads exactly one JSON value (white space around it allowed). Fails, with status 0, when the
// text is longer than max_bytes ("the reply is larger than N bytes"), nests arrays and objects
// deeper than max_depth, or is not JSON: then the message is the reader's description of the
// problem, cleaned and cut like any text from a server, followed by " at line L column C"
// (counted from 1) when it knows the position.
// A value the library cannot hold (a number beyond a double's finite range, a string with a lone
// surrogate escape) reads as null, so it spoils only the member that holds it: every lenient
// reader takes null as the wrong type.
tl::expected<nlohmann::json, ApiError> read_json(std::string_view text, std::size_t max_bytes = kJsonMaxBytes,
                                                 std::size_t max_depth = kJsonMaxDepth);

// The same judgement as read_json without building anything: the error read_json would give, or
// nothing when the text is JSON.
tl::expected<void, ApiError> check_json(std::string_view text, std::size_t max_bytes = kJsonMaxBytes,
                                        std::size_t max_depth = kJsonMaxDepth);

// The text as the JSON library can hold it: each number beyond a double's finite range, and each
// string value holding a lone surrogate escape, becomes null (padded with spaces, so every later
// line and column stays where it was); a lone surrogate escape in a key becomes U+FFFD, since a
// key cannot be null and no key the game reads holds one. Returns `text` itself when nothing
// needed changing, else a view of `storage`. Malformed text passes through for the parser to
// report.
std::string_view holdable_json(std::string_view text, std::string& storage);

// Whether a JSON number token is well formed (optional minus, no leading zeros, digits after a
// point and an exponent) and whether a JSON string token (with its quotes) uses only valid
// escapes. Readers that meet a value their library refuses use these to tell an unrepresentable
// value from a malformed one.
bool is_json_number(std::string_view token);
bool is_json_string(std::string_view token);

}  // namespace kelmoran::api
