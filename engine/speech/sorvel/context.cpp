/*
 * Wraps the speech library's context. Builder::build copies each option that was set into a
 * library config and boxes the availability callback so the library can hold a stable pointer to
 * it. It then starts the context and releases the registry whether or not the start succeeded.
 * Prism owns the resulting handle and the box, and a move hands both over, leaving a null handle
 * behind. reset shuts the library down before freeing the box. create_best and create_better wrap
 * each raw backend in an OwnedBackend, or give nothing when the library returns null.
 */
#include "speech/sorvel/context.hpp"

#include "base/utf8.hpp"

#include <cstring>
#include <utility>

namespace sorvel::context {

Prism::Prism(PrismContext* handle, std::unique_ptr<AvailabilityCallback> callback)
    : handle_(handle), callback_(std::move(callback)) {}

Prism::Prism(Prism&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), callback_(std::move(other.callback_)) {}

Prism& Prism::operator=(Prism&& other) noexcept {
  if (this != &other) {
    // This object's own context is shut down before the other's is taken, so the old handle is not
    // left running.
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
    callback_ = std::move(other.callback_);
  }
  return *this;
}

Prism::~Prism() { reset(); }

void Prism::reset() {
  if (handle_ != nullptr) prism_shutdown(handle_);
  handle_ = nullptr;
  callback_.reset();
}

std::optional<backend::OwnedBackend> Prism::create_best() const {
  PrismBackend* raw = prism_registry_create_best(handle_);
  if (raw == nullptr) return std::nullopt;
  return backend::OwnedBackend(raw);
}

std::optional<backend::OwnedBackend> Prism::create_better(const backend::Backend* current) const {
  // A null current is passed to the library as null.
  PrismBackend* raw = prism_registry_create_better(handle_, current != nullptr ? current->raw() : nullptr);
  if (raw == nullptr) return std::nullopt;
  return backend::OwnedBackend(raw);
}

tl::expected<Prism, error::Error> Builder::build() {
  PrismConfig config = prism_config_init();
  // Taking the registry out leaves null behind, so a second build passes no registry and does not
  // release this one again.
  PrismRegistry* reg = std::exchange(registry, nullptr);
  std::unique_ptr<AvailabilityCallback> boxed;
  // The box's address stays fixed when the Prism is later moved, so the userdata handed to the
  // library stays valid.
  if (availability) boxed = std::make_unique<AvailabilityCallback>(std::move(availability));
  availability = nullptr;
  config.registry = reg;
  if (boxed) {
    config.availability_callback = availability_trampoline;
    config.availability_userdata = boxed.get();
  }
  if (call_timeout_ms) config.call_timeout_ms = *call_timeout_ms;
  if (open_timeout_ms) config.open_timeout_ms = *open_timeout_ms;
  if (audio_chunk_ms) config.audio_chunk_ms = *audio_chunk_ms;
  if (allow_autospawn) config.allow_autospawn = *allow_autospawn;
  // The pointer refers to the builder's own string, which outlives prism_init here.
  if (client_name) config.client_name = client_name->c_str();
  if (voice_list_timeout_ms) config.voice_list_timeout_ms = *voice_list_timeout_ms;
  if (voice_list_hold_ms) config.voice_list_hold_ms = *voice_list_hold_ms;
  if (stall_limit_ms) config.stall_limit_ms = *stall_limit_ms;
  if (seek_interval_ms) config.seek_interval_ms = *seek_interval_ms;
  PrismContext* handle = prism_init(&config);
  if (reg != nullptr) prism_registry_release(reg);
  // On failure the boxed callback is freed as build returns; the builder's callback was already
  // cleared.
  if (handle == nullptr) return tl::unexpected(error::Error(error::Kind::Internal));
  return Prism(handle, std::move(boxed));
}

void availability_trampoline(void* userdata, std::int32_t value, const char* name, std::int32_t value2) noexcept {
  if (userdata == nullptr) return;
  try {
    std::string text;
    if (name != nullptr && quorvane::base::is_valid_utf8(std::string_view(name, std::strlen(name))))
      text = name;
    (*static_cast<AvailabilityCallback*>(userdata))(value, std::move(text), value2);
  } catch (...) {
    // Nothing may unwind into the library.
  }
}

}  // namespace sorvel::context
