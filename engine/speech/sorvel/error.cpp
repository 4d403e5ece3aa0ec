/*
 * Turns library status codes into Error values. check maps 0 to success and any other status
 * through from_status. name looks a case up in kNames, or writes out an Unknown code.
 */
#include "speech/sorvel/error.hpp"

#include <array>

namespace sorvel::error {
namespace {

// Indexed by Kind's value, so the order must follow the enum's; Unknown has no entry.
constexpr std::array<std::string_view, 22> kNames{
    "NotInitialized",     "InvalidParam",        "NotImplemented",
    "NoVoices",           "VoiceNotFound",       "SpeakFailure",
    "MemoryFailure",      "RangeOutOfBounds",    "Internal",
    "NotSpeaking",        "NotPaused",           "AlreadyPaused",
    "InvalidUtf8",        "InvalidOperation",    "AlreadyInitialized",
    "BackendNotAvailable", "InvalidAudioFormat", "InternalBackendLimitExceeded",
    "BackendEnteredUndefinedState", "LibraryLoadFailed", "LibraryInvalid",
    "IncompatibleAbi",
};

}  // namespace

Error Error::from_status(std::int32_t status) {
  // Statuses 1 to 16 name cases 0 to 15, 18 to 23 name cases 16 to 21; 17 is not a named case.
  if (status >= 1 && status <= 16) return Error(static_cast<Kind>(status - 1));
  // For example, status 18 gives case 16 (InvalidAudioFormat) and status 23 gives case 21
  // (IncompatibleAbi).
  if (status >= 18 && status <= 23) return Error(static_cast<Kind>(status - 2));
  return unknown(status);
}

std::string Error::name() const {
  if (kind_ == Kind::Unknown) return fmt::format("Unknown({})", code_);
  return std::string(kNames[static_cast<std::size_t>(kind_)]);
}

tl::expected<void, Error> check(std::int32_t status) {
  if (status == 0) return {};
  return tl::unexpected(Error::from_status(status));
}

}  // namespace sorvel::error
