#pragma once
// A speech backend of the library, and its voices. The handle does not own the backend: whoever
// received it from the library frees it with prism_backend_free.

#include "speech/sorvel/error.hpp"
#include "speech/speechlib/prism.hpp"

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

private:
  PrismBackend* raw_;
};

}  // namespace sorvel::backend
