#pragma once
// A speech backend of the library, and its voices. The handle does not own the backend: whoever
// received it from the library frees it with prism_backend_free, most simply by keeping it in an
// OwnedBackend.

#include "speech/sorvel/error.hpp"
#include "speech/prism/prism.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// Text from a NUL-terminated library string: invalid UTF-8 becomes U+FFFD; null gives "".
std::string text_from(const char* s);

}  // namespace sorvel

namespace sorvel::backend {

struct Voice {
  std::string name;
  std::optional<std::string> language;  // none when the library could not report it
  std::uint64_t index = 0;              // the position in the voice list; selects the voice
};

class Backend {
public:
  explicit Backend(PrismBackend* raw) : raw_(raw) {}
  PrismBackend* raw() const { return raw_; }

  // A text with a NUL character inside gives InvalidParam without calling the library.
  tl::expected<void, error::Error> speak(std::string_view text, bool interrupt) const;
  tl::expected<std::string, error::Error> voice_name(std::uint64_t index) const;
  tl::expected<std::string, error::Error> voice_language(std::uint64_t index) const;
  // Every voice in index order. A name that cannot be read fails the whole list; a language that
  // cannot be read only leaves that voice without one.
  tl::expected<std::vector<Voice>, error::Error> voices() const;

  // The library's other backend calls, with its status turned into an error.
  std::string name() const;  // "" when the library gives none
  // True when every bit of `features` (PRISM_FEATURE_*) is offered; one read of the feature word.
  bool supports(std::uint64_t features) const;
  // False once the backend has stopped answering (it then stays unusable).
  bool healthy() const;
  enum class Health { Answering, Busy, Lost };
  // Busy while a call that ran past its time limit is outstanding: ask again, the backend catches
  // up with what waited behind it, or is given up (Lost) once it has not answered for long.
  Health health() const;
  // A backend whose voices come only on request (PRISM_FEATURE_VOICES_ON_REQUEST) starts listing.
  tl::expected<void, error::Error> request_voices() const;
  tl::expected<void, error::Error> set_language(const std::string& code) const;
  tl::expected<void, error::Error> set_voice_by_name(const std::string& name) const;
  struct Unsaid {
    std::string text;
    bool interrupt = false;
  };
  // Once lost: the texts it was given and never took, oldest first.
  std::vector<Unsaid> take_unsaid() const;
  tl::expected<void, error::Error> stop() const;
  // Whether what it was given is still being heard; NotImplemented from a backend that cannot tell.
  tl::expected<bool, error::Error> speaking() const;
  // Whether the last text handed over has begun to be heard; NotImplemented from a backend that
  // cannot tell.
  tl::expected<bool, error::Error> begun() const;
  // Whether the last text handed over still waits inside the library for the engine to take it.
  tl::expected<bool, error::Error> pending() const;
  tl::expected<void, error::Error> set_rate(float rate) const;
  tl::expected<void, error::Error> set_volume(float volume) const;
  tl::expected<void, error::Error> set_voice(std::uint64_t index) const;
  tl::expected<std::uint64_t, error::Error> current_voice() const;
  // The language spoken while no voice was chosen through the library (a speech server's own).
  tl::expected<std::string, error::Error> language() const;
  tl::expected<float, error::Error> rate() const;

private:
  PrismBackend* raw_;
};

// A backend that its holder frees with prism_backend_free when the holder ends.
class OwnedBackend {
public:
  explicit OwnedBackend(PrismBackend* raw) : backend_(raw) {}
  OwnedBackend(OwnedBackend&& other) noexcept : backend_(other.release()) {}
  OwnedBackend& operator=(OwnedBackend&& other) noexcept;
  OwnedBackend(const OwnedBackend&) = delete;
  OwnedBackend& operator=(const OwnedBackend&) = delete;
  ~OwnedBackend();

  const Backend& operator*() const { return backend_; }
  const Backend* operator->() const { return &backend_; }

private:
  PrismBackend* release();
  Backend backend_;
};

}  // namespace sorvel::backend
