#include "audio/decode.hpp"

#include "audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

namespace {

using namespace audio_fixtures;
using quorvane::audio::decode_file;
using quorvane::audio::decode_memory;

constexpr int kRate = 48000;
constexpr int kFrames = 24000;

// Root-mean-square difference between two interleaved signals, the decoded one shifted by `lag`
// frames, over frames [from, to) of the reference (both clipped to what the decoded one holds).
double rms_at(const std::vector<float>& want, const std::vector<float>& got, int channels, std::size_t lag,
              std::size_t from, std::size_t to) {
  const auto ch = static_cast<std::size_t>(channels);
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = from; i < to && (i + lag) < got.size() / ch; ++i) {
    for (std::size_t c = 0; c < ch; ++c) {
      const double d = want[i * ch + c] - got[(i + lag) * ch + c];
      sum += d * d;
      ++n;
    }
  }
  return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 1e9;
}

// The smallest such difference over lags 0..max_lag (lossy encoders may add a little silence in
// front), skipping the codec's ramp at both ends. The lag is chosen on a window of a few periods
// of the reference, then the whole signal is compared at it.
double best_rms(const std::vector<float>& want, const std::vector<float>& got, int channels, int max_lag) {
  const std::size_t frames = want.size() / static_cast<std::size_t>(channels);
  constexpr std::size_t kFrom = 2000, kWindow = 1000;
  std::size_t best_lag = 0;
  double best = 1e9;
  for (std::size_t lag = 0; lag <= static_cast<std::size_t>(max_lag); ++lag) {
    const double r = rms_at(want, got, channels, lag, kFrom, kFrom + kWindow);
    if (r < best) {
      best = r;
      best_lag = lag;
    }
  }
  return rms_at(want, got, channels, best_lag, kFrom, frames - 2000);
}

TEST(Decode, EachFormatMatchesItsReference) {
  TempDir dir;
  const auto ref = reference(kFrames, 2, kRate);
  struct Case {
    const char* file;
    int format;
    double tolerance;  // RMS; 0 means sample-exact
    int max_lag;
  } cases[] = {
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0},
      {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.01, 0},
      {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.02, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(write_sound(dir / c.file, c.format, 2, kRate, ref));
    auto sound = decode_file(dir / c.file);
    ASSERT_TRUE(sound) << sound.error().message;
    EXPECT_EQ(sound->channels, 2u);
    EXPECT_EQ(sound->rate, static_cast<std::uint32_t>(kRate));
    if (c.tolerance == 0) {
      EXPECT_EQ(sound->samples, ref);
    } else {
      EXPECT_LT(best_rms(ref, sound->samples, 2, c.max_lag), c.tolerance);
      EXPECT_NEAR(static_cast<double>(sound->frames()), kFrames, 3000.0);
    }
  }
}

TEST(Decode, IntegerFormatsScaleByTheirFullRange) {
  TempDir dir;
  const std::vector<short> pcm = {0, 1, -1, 32767, -32768, 16384, -16384, 12345};
  for (const auto* name : {"pcm16.wav", "pcm16.flac"}) {
    SCOPED_TRACE(name);
    const int format = std::string(name).ends_with("wav") ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                                                         : SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    ASSERT_TRUE(write_pcm16(dir / name, format, 1, 22050, pcm));
    auto sound = decode_file(dir / name);
    ASSERT_TRUE(sound) << sound.error().message;
    EXPECT_EQ(sound->channels, 1u);
    EXPECT_EQ(sound->rate, 22050u);
    ASSERT_EQ(sound->samples.size(), pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) EXPECT_EQ(sound->samples[i], pcm[i] / 32768.0f) << i;
  }

  // Mono 8-bit WAV stores unsigned bytes: (x - 128) / 128.
  std::vector<short> eight = {-32768, 0, 256, 32512};  // bytes 0, 128, 129, 255
  ASSERT_TRUE(write_pcm16(dir / "u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, eight));
  auto sound = decode_file(dir / "u8.wav");
  ASSERT_TRUE(sound) << sound.error().message;
  EXPECT_EQ(sound->samples, (std::vector<float>{-1.0f, 0.0f, 1.0f / 128, 127.0f / 128}));
}

TEST(Decode, FailuresNameThePath) {
  TempDir dir;
  write_text(dir / "notes.wav", "these are words, not sound");
  const auto missing = decode_file(dir / "missing.ogg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, (dir / "missing.ogg").string() + ": No such file or directory");

  const auto text = decode_file(dir / "notes.wav");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message.rfind((dir / "notes.wav").string() + ": ", 0), 0u) << text.error().message;

  const auto folder = decode_file(dir.path());
  ASSERT_FALSE(folder);

  // A fifo named like a sound must not block the caller waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe.ogg").c_str(), 0600), 0);
  EXPECT_FALSE(decode_file(dir / "pipe.ogg"));
}

TEST(Decode, TruncatedFilesGiveWhatTheyHoldWithoutTrustingTheHeader) {
  TempDir dir;
  // Long enough that half an Ogg still holds whole pages of audio after its headers.
  const int frames = 5 * kRate;
  const auto ref = reference(frames, 2, kRate);
  ASSERT_TRUE(write_sound(dir / "full.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, kRate, ref));
  ASSERT_TRUE(write_sound(dir / "full.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, kRate, ref));
  for (const auto* name : {"full.ogg", "full.wav"}) {
    SCOPED_TRACE(name);
    auto bytes = read_bytes(dir / name);
    bytes.resize(bytes.size() / 2);
    auto half = decode_memory(bytes, name);
    ASSERT_TRUE(half) << half.error().message;
    EXPECT_GT(half->frames(), 0u);
    EXPECT_LT(half->frames(), static_cast<std::size_t>(frames));
  }

  // A WAV header announcing about four billion bytes of data over a few real ones.
  auto wav = read_bytes(dir / "full.wav");
  wav.resize(200);
  for (std::size_t i = 0; i + 8 <= wav.size(); ++i) {
    if (wav[i] == 'd' && wav[i + 1] == 'a' && wav[i + 2] == 't' && wav[i + 3] == 'a') {
      for (int k = 4; k < 8; ++k) wav[i + k] = 0xFF;
    }
  }
  auto lying = decode_memory(wav, "lying.wav");
  if (lying) EXPECT_LT(lying->samples.size(), 200u);

  // The size cap the fuzzer uses refuses an oversized result instead of growing without end.
  auto capped = decode_memory(read_bytes(dir / "full.wav"), "full.wav", 1000);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message, "full.wav: too long");
}

}  // namespace
