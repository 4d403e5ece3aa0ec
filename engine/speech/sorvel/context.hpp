#pragma once
// The speech library's context: started from a builder, shut down when the owning record ends.

#include "speech/sorvel/backend.hpp"
#include "speech/sorvel/error.hpp"
#include "speech/prism/prism.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sorvel::context {

// Told the library's availability reports: a value, a backend's name, a second value.
using AvailabilityCallback = std::function<void(std::int32_t, std::string, std::int32_t)>;

// Owns the library context and the boxed availability callback, if any.
class Prism {
public:
  Prism(PrismContext* handle, std::unique_ptr<AvailabilityCallback> callback);
  Prism(Prism&& other) noexcept;
  Prism& operator=(Prism&& other) noexcept;
  Prism(const Prism&) = delete;
  Prism& operator=(const Prism&) = delete;
  ~Prism();  // shuts the library down, then releases the callback

  PrismContext* handle() const { return handle_; }
  // The first backend in the context's order that can be heard (prism_registry_create_best).
  std::optional<backend::OwnedBackend> create_best() const;
  // A better backend than `current` (none: any) that has come up since; never waits
  // (prism_registry_create_better).
  std::optional<backend::OwnedBackend> create_better(const backend::Backend* current) const;

private:
  void reset();
  PrismContext* handle_ = nullptr;
  std::unique_ptr<AvailabilityCallback> callback_;
};

// Optional start-up settings; every one left unset keeps the library's default.
struct Builder {
  PrismRegistry* registry = nullptr;  // released once the context was created (or failed to be)
  AvailabilityCallback availability;
  std::optional<std::uint32_t> call_timeout_ms;
  std::optional<std::uint32_t> open_timeout_ms;
  std::optional<std::uint32_t> audio_chunk_ms;
  std::optional<bool> allow_autospawn;
  std::optional<std::string> client_name;  // the name a speech server is told
  std::optional<std::uint32_t> voice_list_timeout_ms;
  std::optional<std::uint32_t> voice_list_hold_ms;
  std::optional<std::uint32_t> stall_limit_ms;
  std::optional<std::uint32_t> seek_interval_ms;

  // Takes the registry and the callback out of the builder.
  tl::expected<Prism, error::Error> build();
};

// Handed to the library in place of the boxed callback: turns the name into text (empty when
// null or not UTF-8) and calls the callback; lets no exception escape.
void availability_trampoline(void* userdata, std::int32_t value, const char* name, std::int32_t value2) noexcept;

}  // namespace sorvel::context
