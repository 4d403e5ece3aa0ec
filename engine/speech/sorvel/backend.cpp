/*
 * Wraps the C speech library's backend calls in typed C++ results. Each Backend method passes its
 * borrowed handle to one prism_backend_* call and turns a nonzero status into an error::Error,
 * either through error::check or through Error::from_status. Any returned C string is copied
 * through text_from. voices() makes one count call, then calls voice_name and voice_language once
 * per index. OwnedBackend calls prism_backend_free from its destructor and move assignment, and
 * moves hand the pointer over through release so that only one holder frees a given handle.
 */
#include "speech/sorvel/backend.hpp"

#include "base/utf8.hpp"

#include <cstring>

namespace sorvel {

// A null pointer gives an empty string without touching the library. Otherwise strlen fixes the
// length, so only the bytes before the first NUL are converted.
std::string text_from(const char* s) {
  if (s == nullptr) return {};
  return quorvane::base::utf8_lossy(std::string_view(s, std::strlen(s)));
}

}  // namespace sorvel

namespace sorvel::backend {

tl::expected<void, error::Error> Backend::speak(std::string_view text, bool interrupt) const {
  // The library takes a C string, which would end at an inner NUL and silently drop the rest. For
  // example, "ab\0cd" fails here instead of speaking only "ab".
  if (text.find('\0') != std::string_view::npos) return tl::unexpected(error::Error(error::Kind::InvalidParam));
  // A string_view need not end in NUL, so the text is copied to get a terminated c_str for the
  // call.
  const std::string buffer(text);
  return error::check(prism_backend_speak(raw_, buffer.c_str(), interrupt));
}

tl::expected<std::string, error::Error> Backend::voice_name(std::uint64_t index) const {
  const char* s = nullptr;
  const std::int32_t status = prism_backend_get_voice_name(raw_, index, &s);
  // s is read only when the status is 0; a failed lookup returns before text_from sees it.
  if (status != 0) return tl::unexpected(error::Error::from_status(status));
  return text_from(s);
}

tl::expected<std::string, error::Error> Backend::voice_language(std::uint64_t index) const {
  const char* s = nullptr;
  const std::int32_t status = prism_backend_get_voice_language(raw_, index, &s);
  if (status != 0) return tl::unexpected(error::Error::from_status(status));
  return text_from(s);
}

tl::expected<std::vector<Voice>, error::Error> Backend::voices() const {
  std::uint64_t count = 0;
  const std::int32_t status = prism_backend_count_voices(raw_, &count);
  if (status != 0) return tl::unexpected(error::Error::from_status(status));
  std::vector<Voice> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto name = voice_name(i);
    // One unreadable name discards every voice gathered so far and returns that name's error.
    if (!name) return tl::unexpected(name.error());
    Voice v;
    v.name = std::move(*name);
    // A failed language lookup's error is dropped, leaving language as nullopt, and the voice is
    // still listed.
    if (auto lang = voice_language(i)) v.language = std::move(*lang);
    v.index = i;
    out.push_back(std::move(v));
  }
  return out;
}

std::string Backend::name() const { return text_from(prism_backend_name(raw_)); }

bool Backend::supports(std::uint64_t features) const {
  // Every requested bit must be set. For example, asking 0b101 of a feature word 0b111 gives true,
  // but of 0b100 gives false. Asking 0 always gives true.
  return (prism_backend_get_features(raw_) & features) == features;
}

// Only a status of exactly 0 counts as healthy, so a busy backend also reads as false here.
bool Backend::healthy() const { return prism_backend_health(raw_) == 0; }

Backend::Health Backend::health() const {
  switch (prism_backend_health(raw_)) {
    case PRISM_OK: return Health::Answering;
    case PRISM_ERROR_BACKEND_BUSY: return Health::Busy;
    // Every status other than the two listed, including unexpected ones, is reported as Lost.
    default: return Health::Lost;
  }
}

tl::expected<void, error::Error> Backend::request_voices() const {
  return error::check(prism_backend_request_voices(raw_));
}

tl::expected<void, error::Error> Backend::set_language(const std::string& code) const {
  if (code.find('\0') != std::string::npos) return tl::unexpected(error::Error(error::Kind::InvalidParam));
  return error::check(prism_backend_set_language(raw_, code.c_str()));
}

tl::expected<void, error::Error> Backend::set_voice_by_name(const std::string& name) const {
  if (name.find('\0') != std::string::npos) return tl::unexpected(error::Error(error::Kind::InvalidParam));
  return error::check(prism_backend_set_voice_by_name(raw_, name.c_str()));
}

std::vector<Backend::Unsaid> Backend::take_unsaid() const {
  std::vector<Unsaid> out;
  // The lambda captures nothing, so it converts to a plain function pointer. The vector reaches it
  // through userdata, and texts are appended in the order the library reports them.
  prism_backend_take_unsaid(
      raw_,
      [](void* userdata, const char* text, bool interrupt) {
        static_cast<std::vector<Unsaid>*>(userdata)->push_back(Unsaid{text_from(text), interrupt});
      },
      &out);
  return out;
}

tl::expected<void, error::Error> Backend::stop() const { return error::check(prism_backend_stop(raw_)); }

tl::expected<bool, error::Error> Backend::speaking() const {
  bool speaking = false;
  const std::int32_t status = prism_backend_is_speaking(raw_, &speaking);
  if (status != 0) return tl::unexpected(error::Error::from_status(status));
  return speaking;
}

tl::expected<bool, error::Error> Backend::begun() const {
  bool begun = false;
  const std::int32_t status = prism_backend_has_begun(raw_, &begun);
  if (status != 0) return tl::unexpected(error::Error::from_status(status));
  return begun;
}

tl::expected<bool, error::Error> Backend::pending() const {
  bool pending = false;
  const std::int32_t status = prism_backend_is_pending(raw_, &pending);
  if (status != 0) return tl::unexpected(error::Error::from_status(status));
  return pending;
}

tl::expected<void, error::Error> Backend::set_rate(float rate) const {
  return error::check(prism_backend_set_rate(raw_, rate));
}

tl::expected<void, error::Error> Backend::set_volume(float volume) const {
  return error::check(prism_backend_set_volume(raw_, volume));
}

tl::expected<void, error::Error> Backend::set_voice(std::uint64_t index) const {
  return error::check(prism_backend_set_voice(raw_, index));
}

tl::expected<std::uint64_t, error::Error> Backend::current_voice() const {
  std::uint64_t index = 0;
  const std::int32_t status = prism_backend_get_voice(raw_, &index);
  if (status != 0) return tl::unexpected(error::Error::from_status(status));
  return index;
}

tl::expected<std::string, error::Error> Backend::language() const {
  const char* s = nullptr;
  const std::int32_t status = prism_backend_get_language(raw_, &s);
  if (status != 0) return tl::unexpected(error::Error::from_status(status));
  return text_from(s);
}

tl::expected<float, error::Error> Backend::rate() const {
  float rate = 0.0f;
  const std::int32_t status = prism_backend_get_rate(raw_, &rate);
  if (status != 0) return tl::unexpected(error::Error::from_status(status));
  return rate;
}

OwnedBackend& OwnedBackend::operator=(OwnedBackend&& other) noexcept {
  if (this != &other) {
    // Frees the handle held now before adopting the other one. The self-assignment check above
    // keeps a handle from being freed and then adopted.
    if (backend_.raw() != nullptr) prism_backend_free(backend_.raw());
    // release leaves other holding null, so its destructor frees nothing.
    backend_ = Backend(other.release());
  }
  return *this;
}

OwnedBackend::~OwnedBackend() {
  if (backend_.raw() != nullptr) prism_backend_free(backend_.raw());
}

PrismBackend* OwnedBackend::release() {
  // Hands the handle to the caller, who must free it. This holder keeps a null Backend, which
  // later frees are guarded against.
  PrismBackend* raw = backend_.raw();
  backend_ = Backend(nullptr);
  return raw;
}

}  // namespace sorvel::backend
