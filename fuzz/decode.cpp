// Sound files come from packs that players download and build themselves.
#include "audio/decode.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

// libsndfile leaves libvorbis' header state behind when it refuses a damaged Ogg stream.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few seconds of stereo at most: a tiny input that claims hours of audio is refused, not grown.
  constexpr std::size_t kMaxSamples = 8u << 20;
  auto sound = quorvane::audio::decode_memory(std::span(data, size), "fuzz", kMaxSamples);
  if (sound && sound->channels == 0) __builtin_trap();
  return 0;
}
