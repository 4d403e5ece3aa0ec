#pragma once
// The one error type of every pack-server and lobby call.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmoran::api {

// Failures the player hears in words of their own language rather than the message's.
enum class ErrorKind : std::uint8_t {
  Other,
  // A download or an installation would write more than one pack may take.
  PackTooLarge,
  // The packs folder's disk is full, or would fall below the free space kept for the game.
  DiskFull,
};

struct ApiError {
  // What is logged, spoken or shown to the player.
  std::string message;
  // The HTTP status of a refused reply; 0 when the failure did not come from a reply
  // (network, time-out, file or archive error, a rule of the program).
  std::uint16_t status = 0;
  ErrorKind kind = ErrorKind::Other;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

}  // namespace kelmoran::api

// The display form is the message alone: logs and the "error" argument of spoken texts use it,
// and the player has no use for the status number.
template <>
struct fmt::formatter<kelmoran::api::ApiError> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const kelmoran::api::ApiError& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message, ctx);
  }
};
