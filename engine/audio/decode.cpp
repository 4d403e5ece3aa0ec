#include "audio/decode.hpp"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace quorvane::audio {
namespace {

// libsndfile reports a failed open through process-wide state, so opens are taken one at a time.
std::mutex& open_mutex() {
  static std::mutex m;
  return m;
}

// The byte source behind libsndfile's virtual I/O.
class Source {
public:
  virtual ~Source() = default;
  virtual sf_count_t length() = 0;
  virtual sf_count_t seek(sf_count_t offset, int whence) = 0;
  virtual sf_count_t read(void* out, sf_count_t count) = 0;
  virtual sf_count_t tell() = 0;
};

class MemorySource final : public Source {
public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  sf_count_t length() override { return static_cast<sf_count_t>(bytes_.size()); }
  sf_count_t seek(sf_count_t offset, int whence) override {
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = pos_;
    if (whence == SEEK_END) base = length();
    // Offsets come from file headers: an absurd one must not overflow.
    if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset)) return -1;
    const sf_count_t target = base + offset;
    if (target < 0) return -1;
    pos_ = target;
    return pos_;
  }
  sf_count_t read(void* out, sf_count_t count) override {
    if (count <= 0 || pos_ >= length()) return 0;
    const sf_count_t n = std::min(count, length() - pos_);
    std::memcpy(out, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
  }
  sf_count_t tell() override { return pos_; }

private:
  std::span<const std::uint8_t> bytes_;
  sf_count_t pos_ = 0;
};

// A buffered regular file.
class FileSource final : public Source {
public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  ~FileSource() override { std::fclose(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  sf_count_t length() override {
    struct stat st {};
    if (::fstat(::fileno(file_), &st) != 0) return -1;
    return static_cast<sf_count_t>(st.st_size);
  }
  sf_count_t seek(sf_count_t offset, int whence) override {
    if (::fseeko(file_, static_cast<off_t>(offset), whence) != 0) return -1;
    return tell();
  }
  sf_count_t read(void* out, sf_count_t count) override {
    if (count <= 0) return 0;
    return static_cast<sf_count_t>(std::fread(out, 1, static_cast<std::size_t>(count), file_));
  }
  sf_count_t tell() override { return static_cast<sf_count_t>(::ftello(file_)); }

private:
  std::FILE* file_;
};

sf_count_t io_length(void* user) { return static_cast<Source*>(user)->length(); }
sf_count_t io_seek(sf_count_t offset, int whence, void* user) {
  return static_cast<Source*>(user)->seek(offset, whence);
}
sf_count_t io_read(void* out, sf_count_t count, void* user) {
  return static_cast<Source*>(user)->read(out, count);
}
sf_count_t io_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t io_tell(void* user) { return static_cast<Source*>(user)->tell(); }

// The most decoded samples one byte of a file is taken to hold when sizing the list: above what
// low-rate Vorbis reaches, so an honest file is sized once and a lying header reserves little.
constexpr std::size_t kMaxSamplesPerByte = 32;

tl::expected<DecodedSound, DecodeError> fail(std::string_view label, std::string_view why) {
  return tl::unexpected(DecodeError{fmt::format("{}: {}", label, why)});
}

tl::expected<DecodedSound, DecodeError> decode(Source& source, std::string_view label,
                                               std::size_t max_samples) {
  SF_VIRTUAL_IO io{io_length, io_seek, io_read, io_write, io_tell};
  SF_INFO info{};
  SNDFILE* file = nullptr;
  std::string open_error;
  {
    const std::lock_guard lock(open_mutex());
    file = sf_open_virtual(&io, SFM_READ, &info, &source);
    if (file == nullptr) open_error = sf_strerror(nullptr);
  }
  if (file == nullptr) return fail(label, open_error);
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{file};

  if (info.channels < 1) return fail(label, "no audio track");
  const auto channels = static_cast<std::size_t>(info.channels);
  const std::uint32_t rate = info.samplerate > 0 ? static_cast<std::uint32_t>(info.samplerate) : 44100;
  // Integer formats scale to -1..1 by their full range (x / 2^(bits-1)); floats pass unchanged.
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

  DecodedSound sound;
  sound.channels = channels;
  sound.rate = rate;
  // The list is sized once from the header's frame count, but the header is not trusted: the
  // reservation never passes the cap nor what a file of this size could hold (a small file can
  // claim hours), and a stream that yields more than it declared still grows past it.
  {
    std::size_t declared = 0;
    if (info.frames > 0) {
      const auto frames = static_cast<std::uint64_t>(info.frames);
      declared = frames > std::numeric_limits<std::size_t>::max() / channels
                     ? std::numeric_limits<std::size_t>::max()
                     : static_cast<std::size_t>(frames) * channels;
    }
    const sf_count_t bytes = source.length();
    const std::size_t by_size =
        bytes > 0 && static_cast<std::uint64_t>(bytes) < std::numeric_limits<std::size_t>::max() / kMaxSamplesPerByte
            ? static_cast<std::size_t>(bytes) * kMaxSamplesPerByte
            : 0;
    sound.samples.reserve(std::min({declared, max_samples, by_size}));
  }
  // Frames are read straight into the reserved list; only a stream that outgrows its reservation
  // goes through a block buffer and lets the list grow.
  constexpr sf_count_t kChunkFrames = 4096;
  const std::size_t chunk_samples = static_cast<std::size_t>(kChunkFrames) * channels;
  std::vector<float> spill;
  auto& samples = sound.samples;
  for (;;) {
    const std::size_t have = samples.size();
    const auto room = static_cast<sf_count_t>(std::min<std::size_t>((samples.capacity() - have) / channels,
                                                                    static_cast<std::size_t>(kChunkFrames)));
    std::size_t count = 0;
    if (room > 0) {
      samples.resize(have + static_cast<std::size_t>(room) * channels);
      const sf_count_t got = sf_readf_float(file, samples.data() + have, room);
      count = got > 0 ? static_cast<std::size_t>(got) * channels : 0;
      samples.resize(have + count);
    } else {
      spill.resize(chunk_samples);
      const sf_count_t got = sf_readf_float(file, spill.data(), kChunkFrames);
      count = got > 0 ? static_cast<std::size_t>(got) * channels : 0;
      if (count > max_samples - std::min(max_samples, have)) return fail(label, "too long");
      samples.insert(samples.end(), spill.begin(), spill.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (count == 0) break;
    if (count > max_samples - std::min(max_samples, have)) return fail(label, "too long");
  }
  // A header that promised more than the stream held leaves no large unused reservation behind.
  if (samples.capacity() - samples.size() > chunk_samples) samples.shrink_to_fit();
  // A damaged stream ends what could be read; it fails only when nothing at all came out of it.
  if (sound.samples.empty() && sf_error(file) != SF_ERR_NO_ERROR) return fail(label, sf_strerror(file));
  return sound;
}

}  // namespace

tl::expected<DecodedSound, DecodeError> decode_file(const std::filesystem::path& path, std::size_t max_samples) {
  const std::string label = path.string();
  // Non-blocking open so that a fifo or device named like a sound cannot hang the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(label, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(label, std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(label, S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(label, std::strerror(err));
  }
  FileSource source(file);
  return decode(source, label, max_samples);
}

tl::expected<DecodedSound, DecodeError> decode_memory(std::span<const std::uint8_t> bytes,
                                                      std::string_view label, std::size_t max_samples) {
  MemorySource source(bytes);
  return decode(source, label, max_samples);
}

}  // namespace quorvane::audio
