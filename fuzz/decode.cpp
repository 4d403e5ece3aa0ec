// Sound files come from packs that players download and build themselves: they are decoded the
// way the game opens them, by path, with a cap on what they may grow to.
#include "audio/decode.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

// libsndfile leaves libvorbis' header state behind when it refuses a damaged Ogg stream.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A file of the input's bytes, in memory; the decoder opens it by its path like any other.
  const int fd = ::memfd_create("fuzz-sound", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // A few seconds of stereo at most: a tiny input that claims hours of audio is refused, not grown.
  constexpr std::size_t kMaxSamples = 8u << 20;
  auto sound = quorvane::audio::decode_file("/proc/self/fd/" + std::to_string(fd), kMaxSamples);
  ::close(fd);
  if (sound && (sound->channels == 0 || sound->samples.size() > kMaxSamples)) __builtin_trap();
  return 0;
}
