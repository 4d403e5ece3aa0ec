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

// The kind of a failure on the way to the server, taken from the transfer's own error code, so
// that the player hears it in their language (see reason_text) while the log keeps the
// transfer library's English text.
enum class Transport : std::uint8_t {
  None,           // not a transport failure (a reply, a file, an archive, a rule of the program)
  CannotConnect,  // the server refused or could not be reached
  HostNotFound,   // the server's name does not resolve
  TimedOut,
  CutOff,         // the reply stopped part-way, or never came
  Tls,            // the secure connection failed (certificate, handshake)
  TooLarge,       // the reply is larger than the call accepts
  Other,          // any other failure of the transfer
};

// The kind for a libcurl result code (CURLcode); None for 0 (no failure).
Transport transport_of(int curl_code);

struct ApiError {
  // What is logged, and shown or spoken when it is the server's own message. The client's own
  // failures keep their English text here ("timeout" is relied on by its callers).
  std::string message;
  // The HTTP status of a refused reply; 0 when the failure did not come from a reply
  // (network, time-out, file or archive error, a rule of the program).
  std::uint16_t status = 0;
  ErrorKind kind = ErrorKind::Other;
  Transport transport = Transport::None;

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
