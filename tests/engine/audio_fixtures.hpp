#pragma once
// Helpers for the sound library and output tests: a scratch folder, reference signals written in
// any format libsndfile can write, and a log capture.

#include "log/log.hpp"
#include "support/temp_dir.hpp"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace audio_fixtures {

namespace fs = std::filesystem;

using test_support::TempDir;

// A stereo reference: a 440 Hz sine on the left, 660 Hz at half level on the right.
inline std::vector<float> reference(int frames, int channels, int rate) {
  std::vector<float> out(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double f = c == 0 ? 440.0 : 660.0;
      const double a = c == 0 ? 0.5 : 0.25;
      out[static_cast<std::size_t>(i * channels + c)] =
          static_cast<float>(a * std::sin(2.0 * M_PI * f * i / rate));
    }
  }
  return out;
}

// Writes interleaved samples (float, or 16-bit integers written exactly with no float rounding on
// the way in) with libsndfile in `format`; false when libsndfile refuses.
template <typename Sample>
inline bool write_samples(const fs::path& path, int format, int channels, int rate, const std::vector<Sample>& samples) {
  fs::create_directories(path.parent_path());
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
  if constexpr (std::is_same_v<Sample, float>) {
    sf_writef_float(f, samples.data(), frames);
  } else {
    static_assert(std::is_same_v<Sample, short>, "libsndfile writes float or 16-bit samples here");
    sf_writef_short(f, samples.data(), frames);
  }
  sf_close(f);
  return true;
}

inline bool write_sound(const fs::path& path, int format, int channels, int rate, const std::vector<float>& samples) {
  return write_samples(path, format, channels, rate, samples);
}

inline bool write_pcm16(const fs::path& path, int format, int channels, int rate, const std::vector<short>& samples) {
  return write_samples(path, format, channels, rate, samples);
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects log records while alive (debug and up).
class LogCapture {
public:
  LogCapture() {
    quorvane::log::set_filter(quorvane::log::Filter::parse("debug"));
    quorvane::log::set_sink([this](const quorvane::log::Record& r) {
      const std::lock_guard lock(mutex_);
      records_.push_back(r);
    });
  }
  ~LogCapture() {
    quorvane::log::set_sink(nullptr);
    quorvane::log::set_filter(quorvane::log::Filter::parse("info"));
  }
  std::vector<quorvane::log::Record> records() const {
    const std::lock_guard lock(mutex_);
    return records_;
  }
  // Messages at `level` whose text starts with `prefix`.
  std::vector<std::string> messages(quorvane::log::Level level, const std::string& prefix = "") const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.level == level && r.message.rfind(prefix, 0) == 0) out.push_back(r.message);
    }
    return out;
  }

private:
  mutable std::mutex mutex_;
  std::vector<quorvane::log::Record> records_;
};

}  // namespace audio_fixtures
