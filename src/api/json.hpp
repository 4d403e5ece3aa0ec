#pragma once
// The one way JSON from outside (a server's reply, or JSON text held inside one) is read: its size
// is bounded before parsing and its nesting while parsing, since a deep enough value crashes the
// JSON library when it is copied or destroyed.

#include "api/error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <string_view>

namespace kelmoran::api {

inline constexpr std::size_t kJsonMaxBytes = 10 * 1024 * 1024;
// Far beyond any reply of the pack server or the lobby; far below what breaks the library.
inline constexpr std::size_t kJsonMaxDepth = 64;

// Reads exactly one JSON value (white space around it allowed). Fails, with status 0, when the
// text is longer than max_bytes ("the reply is larger than N bytes"), nests arrays and objects
// deeper than max_depth, or is not JSON: then the message is the reader's description of the
// problem followed by " at line L column C" (counted from 1) when it knows the position.
tl::expected<nlohmann::json, ApiError> read_json(std::string_view text, std::size_t max_bytes = kJsonMaxBytes,
                                                 std::size_t max_depth = kJsonMaxDepth);

}  // namespace kelmoran::api
