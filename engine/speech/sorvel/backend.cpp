#include "speech/sorvel/backend.hpp"

#include <cstring>

namespace sorvel {

std::string text_from(const char* s) {
  if (s == nullptr) return {};
  const std::string_view in(s, std::strlen(s));
  std::string out;
  out.reserve(in.size());
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = byte(i);
    std::size_t len = 0;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    // A maximal valid prefix of a sequence is replaced by one U+FFFD, as the Unicode standard
    // recommends; a byte that cannot start a sequence is replaced alone.
    std::size_t good = 1;
    bool ok = len != 0;
    if (ok) {
      for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= in.size()) {
          ok = false;
          break;
        }
        const unsigned char b = byte(i + k);
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1) {
          if (c == 0xE0) lo = 0xA0;
          else if (c == 0xED) hi = 0x9F;
          else if (c == 0xF0) lo = 0x90;
          else if (c == 0xF4) hi = 0x8F;
        }
        if (b < lo || b > hi) {
          ok = false;
          break;
        }
        good = k + 1;
      }
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += good;
    }
  }
  return out;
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
