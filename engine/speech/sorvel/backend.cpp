#include "speech/sorvel/backend.hpp"

#include "base/utf8.hpp"

#include <cstring>

namespace sorvel {

std::string text_from(const char* s) {
  if (s == nullptr) return {};
  return quorvane::base::utf8_lossy(std::string_view(s, std::strlen(s)));
}

}  // namespace sorvel

namespace sorvel::backend {

tl::expected<void, error::Error> Backend::speak(std::string_view text, bool interrupt) const {
  if (text.find('\0') != std::string_view::npos) return tl::unexpected(error::Error(error::Kind::InvalidParam));
  const std::string buffer(text);
  return error::check(prism_backend_speak(raw_, buffer.c_str(), interrupt));
}

tl::expected<std::string, error::Error> Backend::voice_name(std::uint64_t index) const {
  const char* s = nullptr;
  const std::int32_t status = prism_backend_get_voice_name(raw_, index, &s);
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
    if (!name) return tl::unexpected(name.error());
    Voice v;
    v.name = std::move(*name);
    if (auto lang = voice_language(i)) v.language = std::move(*lang);
    v.index = i;
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace sorvel::backend
