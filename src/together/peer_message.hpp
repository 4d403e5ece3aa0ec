#pragma once
// The reader of one data-channel message from the partner. What arrives is outside input: it
// must be valid UTF-8 JSON, at most 64 KiB, nested at most 64 levels, without a member named
// twice, and an object whose "t" is a string. Anything else is dropped; nothing here throws.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelmoran::together::peer {

// webrtcbin refuses larger messages; the partner's game never sends one.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxMessageDepth = 64;

// The message, or none when it is to be dropped. An oversized or over-deep message leaves a debug
// record with its size (never its content); other drops are silent.
std::optional<nlohmann::ordered_json> read_message(std::string_view bytes);

}  // namespace kelmoran::together::peer
