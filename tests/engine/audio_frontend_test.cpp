/*
 * Drives the Audio front end the way a game would: it registers sound files from a directory,
 * plays them by name with PlayOpts, and watches the voices through handles. The Front fixture uses
 * Manual mode, where nothing is rendered until the test calls advance, and points the interval
 * limiter at a fake millisecond clock the test moves by hand. Each finished check therefore
 * depends only on how much time the test has advanced. The device tests instead run on real time
 * and cover the fallback to a paced silent output, as well as SDL's disk driver receiving the
 * mixed output.
 */
#include "audio/audio.hpp"

#include "audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace audio_fixtures;
using quorvane::audio::Audio;
using quorvane::audio::AudioMode;
using quorvane::audio::PlayOpts;
using quorvane::log::Level;

// Waits in real time (a device plays on its own thread) for the voice to end; true once it has.
bool finishes_within(const quorvane::audio::VoiceHandle& voice, std::chrono::seconds limit) {
  // Polls every 5 ms and checks again after the deadline, so a voice that ends exactly at the
  // limit still counts as finished.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!voice.finished() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return voice.finished();
}

float peak_of(const float* samples, std::size_t count) {
  float peak = 0;
  for (std::size_t i = 0; i < count; ++i) peak = std::fmax(peak, std::fabs(samples[i]));
  return peak;
}

// A front end on the silent output the test advances, with a few short sounds registered.
class Front : public ::testing::Test {
protected:
  // Sounds are played by their path relative to the registered directory without its extension, so
  // "ui/menuMove.wav" becomes "ui/menuMove".
  void SetUp() override {
    // 0.1 s of a quiet tone, and a long one for looping.
    ASSERT_TRUE(write_sound(dir / "ui/menuMove.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, reference(4800, 1, 48000)));
    ASSERT_TRUE(write_sound(dir / "loop.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, reference(48000, 1, 48000)));
    audio.library.register_dir(dir.path());
    // The min-interval check reads fake_now, so only changes to now_ms move its clock; advance
    // does not.
    audio.set_limit_clock(&fake_now);
    now_ms = 1000;
  }
  void run(double seconds) {
    // Renders in 10 ms steps, about seconds / 0.01 of them.
    for (double t = 0; t < seconds; t += 0.01) audio.advance(0.01);
  }

  // Static, because fake_now is passed as a plain function pointer and so cannot capture the
  // fixture.
  static inline std::int64_t now_ms = 0;
  static std::chrono::steady_clock::time_point fake_now() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms));
  }

  TempDir dir;
  Audio audio = Audio::with_rate(AudioMode::Manual, 48000);
};

TEST_F(Front, UnknownSoundsAreRefusedWithAWarningEachTime) {
  LogCapture log;
  // The name contains a quote, so the warning must show it escaped inside the quoted name. It is
  // also warned about on the second call, with no deduplication.
  EXPECT_FALSE(audio.play("ui/nope\"", {}));
  EXPECT_FALSE(audio.play("ui/nope\"", {}));
  const auto warnings = log.messages(Level::Warn, "audio: no sample named ");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], R"(audio: no sample named "ui/nope\"")");
  // Refusals do not use up voice ids.
  auto first = audio.play("ui/menuMove", {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 1u);
}

TEST_F(Front, AHandleReportsFinishedAfterItsSoundEnds) {
  // menuMove is 4800 frames, 0.1 s at 48 kHz. It is still playing after 0.05 s and over after 0.15
  // s.
  auto voice = audio.play("ui/menuMove", {});
  ASSERT_TRUE(voice);
  EXPECT_FALSE(voice->finished());
  EXPECT_EQ(*voice->name, "ui/menuMove");
  EXPECT_FLOAT_EQ(voice->fade, 0.02f);
  run(0.05);
  EXPECT_FALSE(voice->finished());
  run(0.1);
  EXPECT_TRUE(voice->finished());
}

TEST_F(Front, MinimumIntervalCountsOnlyAcceptedStarts) {
  PlayOpts opts;
  opts.min_interval_ms = 100;
  ASSERT_TRUE(audio.play("ui/menuMove", opts));
  // Trace: an accepted start at 1000 ms; a refusal at 1050 (50 < 100); an accept at 1120 with id
  // 2, because the refusal took no id; a refusal at 620, where 1120 lies in the future; an
  // unlimited start at 1620 that is still recorded; a refusal at 1630.
  now_ms += 50;
  EXPECT_FALSE(audio.play("ui/menuMove", opts));
  now_ms += 70;  // 120 ms after the first start
  auto third = audio.play("ui/menuMove", opts);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id, 2u);
  // A start recorded "in the future" (clock stepped back) counts as 0 ms ago.
  now_ms -= 500;
  EXPECT_FALSE(audio.play("ui/menuMove", opts));
  // Starts without a limit are recorded too.
  now_ms += 1000;
  ASSERT_TRUE(audio.play("ui/menuMove", {}));
  now_ms += 10;
  EXPECT_FALSE(audio.play("ui/menuMove", opts));
}

TEST_F(Front, MaximumInstancesRefusesTheExtraStartUntilOneEnds) {
  PlayOpts opts;
  opts.max_instances = 2;
  auto a = audio.play("ui/menuMove", opts);
  now_ms += 40;
  PlayOpts longer = opts;
  longer.looping = true;
  auto b = audio.play("ui/menuMove", longer);
  // Two live instances of menuMove fill the limit. After 0.15 s the 0.1 s voice a has ended while
  // b loops, which frees exactly one slot.
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(audio.play("ui/menuMove", opts));
  EXPECT_TRUE(audio.play("loop", opts));  // the limit is per name
  run(0.15);
  ASSERT_TRUE(a->finished());
  EXPECT_TRUE(audio.play("ui/menuMove", opts));
  EXPECT_FALSE(audio.play("ui/menuMove", opts));
}

TEST_F(Front, PlannedStartNeverLiesInThePast) {
  run(0.5);
  const double now = audio.time();
  PlayOpts early;
  // A start 0.3 s in the past is moved up to now, while delay is counted from now.
  early.start_at = now - 0.3;
  auto v = audio.play("ui/menuMove", early);
  ASSERT_TRUE(v);
  EXPECT_DOUBLE_EQ(v->status->start.load(), now);
  PlayOpts later;
  later.delay = 0.25f;
  auto w = audio.play("ui/menuMove", later);
  ASSERT_TRUE(w);
  EXPECT_DOUBLE_EQ(w->status->start.load(), now + 0.25);
}

TEST_F(Front, VolumesAreLimitedAndOnlyTheExactNameMasterIsTheMaster) {
  // Gains of 5.0 and −1.0 end up as 4.0 and 0.0. "Master" with a capital letter is only an
  // ordinary bus named that way.
  audio.set_volume("master", 5.0f, 0.0f);
  audio.set_volume("Master", 0.5f, 0.0f);
  audio.set_volume("music", -1.0f, 0.0f);
  run(0.05);
  const auto& mixer = *audio.headless()->mixer()->mixer;
  EXPECT_FLOAT_EQ(mixer.master_gain(), 4.0f);
  bool found = false;
  for (std::size_t i = 0; i < mixer.bus_count(); ++i) {
    const auto& bus = mixer.bus_state(i);
    if (bus.name == "Master") {
      found = true;
      EXPECT_FLOAT_EQ(bus.gain, 0.5f);
    }
    if (bus.name == "music") EXPECT_FLOAT_EQ(bus.gain, 0.0f);
  }
  EXPECT_TRUE(found);
}

TEST_F(Front, DroppedHandlesLeaveALoopPlayingUntilStopped) {
  PlayOpts opts;
  opts.looping = true;
  std::shared_ptr<quorvane::audio::VoiceStatus> status;
  {
    auto v = audio.play("ui/menuMove", opts);
    ASSERT_TRUE(v);
    status = v->status;
  }
  run(1.0);
  EXPECT_FALSE(status->finished());
  audio.stop_named("loop", 0.0f);  // another name: untouched
  run(0.05);
  EXPECT_FALSE(status->finished());
  // stop_named acts only on voices with that exact name, and a zero fade ends them within the next
  // 50 ms.
  audio.stop_named("ui/menuMove", 0.0f);
  run(0.05);
  EXPECT_TRUE(status->finished());

  auto w = audio.play("loop", opts);
  auto x = audio.play("ui/menuMove", opts);
  ASSERT_TRUE(w && x);
  audio.stop_all(0.01f);
  run(0.1);
  EXPECT_TRUE(w->finished());
  EXPECT_TRUE(x->finished());
}

TEST_F(Front, HandlesPauseAndStopTheirOwnVoice) {
  PlayOpts opts;
  opts.looping = true;
  auto a = audio.play("ui/menuMove", opts);
  auto b = audio.play("ui/menuMove", opts);
  ASSERT_TRUE(a && b);
  // Pausing and a gain glide keep voice a alive, while b's own stop ends only b.
  a->set_paused(true);
  a->set_gain(0.5f, 0.1f);
  b->stop();
  run(0.1);
  EXPECT_FALSE(a->finished());
  EXPECT_TRUE(b->finished());
  a->stop_fade(0.0f);
  run(0.02);
  EXPECT_TRUE(a->finished());
}

TEST_F(Front, JitterStaysWithinItsRange) {
  PlayOpts opts;
  opts.pitch = 2.0f;
  opts.pitch_jitter = 1.0f;
  opts.gain_jitter = 0.5f;
  // Pitch 2 with a jitter of 1 must land in [1, 3]. Only pitch is checked against the voices that
  // the mixer kept.
  for (int i = 0; i < 50; ++i) {
    auto v = audio.play("ui/menuMove", opts);
    ASSERT_TRUE(v);
  }
  // The voices reached the mixer with varied pitch and gain inside the ranges.
  run(0.01);
  const auto& mixer = *audio.headless()->mixer()->mixer;
  for (std::uint64_t id = 1; id <= 50; ++id) {
    const auto* voice = mixer.find_voice(id);
    if (voice == nullptr) continue;  // more than the mixer keeps at once is fine
    EXPECT_GE(voice->pitch, 1.0f);
    EXPECT_LE(voice->pitch, 3.0f);
  }
}

TEST_F(Front, SoundIsRenderedIntoTheCapture) {
  audio.headless()->set_capture(true);
  ASSERT_TRUE(audio.play("ui/menuMove", {}));
  audio.advance(0.05);
  const auto samples = audio.headless()->take_capture();
  // 0.05 s of stereo at 48 kHz is 2400 frames × 2 = 4800 samples. The mono reference peaks at 0.5.
  ASSERT_EQ(samples.size(), 4800u);
  EXPECT_GT(peak_of(samples.data(), samples.size()), 0.1f);
}

TEST(FrontDevice, ADeviceThatCannotStartStillPlaysThroughThePacedOutput) {
  TempDir dir;
  ASSERT_TRUE(write_sound(dir / "blip.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, reference(480, 1, 48000)));
  LogCapture log;
  using quorvane::audio::backend::ProbedOutput;
  using quorvane::audio::backend::SampleFormat;
  // The device offers I32 samples, which are refused. The fallback runs at the requested 48000 Hz
  // rather than the device's 44100.
  Audio audio = Audio::with_device(ProbedOutput{"card", {2, 44100}, SampleFormat::I32}, 48000);
  EXPECT_EQ(log.messages(Level::Warn, "audio: unsupported sample format I32; running without a device").size(), 1u);
  EXPECT_FALSE(audio.on_device());
  EXPECT_EQ(audio.clock->rate, 48000u);
  audio.library.register_dir(dir.path());
  auto v = audio.play("blip", {});
  ASSERT_TRUE(v);
  EXPECT_TRUE(finishes_within(*v, std::chrono::seconds(10)));
}

TEST(FrontDevice, NoDeviceMeansThePacedOutput) {
  LogCapture log;
  Audio audio = Audio::with_device(std::nullopt, 48000);
  EXPECT_EQ(log.messages(Level::Warn, "audio: no output device; running without one").size(), 1u);
  // With no device, nothing is exposed for a frame loop to advance, and the paced silent output
  // plays on its own.
  EXPECT_EQ(audio.headless(), nullptr);  // the frame loop has nothing to advance
  ASSERT_NE(audio.silent_output(), nullptr);
  EXPECT_TRUE(audio.silent_output()->paced());
}

TEST(FrontDevice, TheDiskDriverReceivesWhatIsPlayed) {
  TempDir dir;
  ASSERT_TRUE(write_sound(dir / "blip.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, reference(4800, 1, 48000)));
  const auto disk = dir / "out.raw";
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
  ::setenv("SDL_DISKAUDIODELAY", "1", 1);
  {
    LogCapture log;
    // This uses the SDL disk driver from the environment above, which writes the mixed output to
    // out.raw.
    Audio audio = Audio::with_rate(AudioMode::Device, 48000);
    ASSERT_TRUE(audio.on_device());
    EXPECT_EQ(log.messages(Level::Info, "audio: device \"\" at 48000 Hz, 2 ch").size(), 1u);
    audio.library.register_dir(dir.path());
    auto v = audio.play("blip", {});
    ASSERT_TRUE(v);
    EXPECT_TRUE(finishes_within(*v, std::chrono::seconds(10)));
  }
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  const auto bytes = read_bytes(disk);
  // 4800 frames × 2 channels × 4-byte floats = 38400 bytes; the file is read back as 32-bit float
  // samples.
  ASSERT_GE(bytes.size(), 4800u * 8);
  EXPECT_GT(peak_of(reinterpret_cast<const float*>(bytes.data()), bytes.size() / 4), 0.1f);
}

}  // namespace
