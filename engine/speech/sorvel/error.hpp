#pragma once
// The error of every speech-library call, turned from the library's status codes.

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvel::error {

enum class Kind : std::uint8_t {
  NotInitialized,
  InvalidParam,
  NotImplemented,
  NoVoices,
  VoiceNotFound,
  SpeakFailure,
  MemoryFailure,
  RangeOutOfBounds,
  Internal,
  NotSpeaking,
  NotPaused,
  AlreadyPaused,
  InvalidUtf8,
  InvalidOperation,
  AlreadyInitialized,
  BackendNotAvailable,
  InvalidAudioFormat,
  InternalBackendLimitExceeded,
  BackendEnteredUndefinedState,
  LibraryLoadFailed,
  LibraryInvalid,
  IncompatibleAbi,
  Unknown,  // carries the raw status
};

class Error {
public:
  constexpr Error(Kind kind) : kind_(kind) {}  // NOLINT: a case converts implicitly, as an enum would
  static constexpr Error unknown(std::int32_t code) { return Error(Kind::Unknown, code); }
  // The error for a nonzero status (status 0 is success and has no error).
  static Error from_status(std::int32_t status);

  constexpr Kind kind() const { return kind_; }
  // The raw status of an Unknown error; 0 for the named cases.
  constexpr std::int32_t code() const { return code_; }
  // The case's identifier; an Unknown error adds its code in parentheses: "Unknown(17)".
  std::string name() const;

  friend constexpr bool operator==(const Error& a, const Error& b) { return a.kind_ == b.kind_ && a.code_ == b.code_; }

private:
  constexpr Error(Kind kind, std::int32_t code) : kind_(kind), code_(code) {}
  Kind kind_;
  std::int32_t code_ = 0;
};

// Success for status 0, else the status's error.
tl::expected<void, Error> check(std::int32_t status);

}  // namespace sorvel::error

template <>
struct fmt::formatter<sorvel::error::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const sorvel::error::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.name(), ctx);
  }
};
