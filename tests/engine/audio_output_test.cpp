#include "audio/output.hpp"

#include "audio_fixtures.hpp"

#include <SDL2/SDL.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace {

using namespace quorvane::audio;
using namespace quorvane::audio::backend;
using audio_fixtures::LogCapture;
using quorvane::log::Level;

TEST(OutputConfig, ChoosesFloatThenStereoThenTheRateNearest48k) {
  const ConfigRange dflt{2, 44100, 44100, SampleFormat::I16};
  struct Case {
    const char* what;
    std::vector<ConfigRange> ranges;
    std::uint16_t channels;
    std::uint32_t rate;
    SampleFormat format;
  } cases[] = {
      {"a wide float range opens at 48000", {{2, 44100, 96000, SampleFormat::F32}}, 2, 48000, SampleFormat::F32},
      {"float mono beats integer stereo",
       {{2, 48000, 48000, SampleFormat::I16}, {1, 48000, 48000, SampleFormat::F32}}, 1, 48000, SampleFormat::F32},
      {"float at 44100 beats integer at 48000",
       {{2, 48000, 48000, SampleFormat::I16}, {2, 44100, 44100, SampleFormat::F32}}, 2, 44100, SampleFormat::F32},
      {"equal scores: the first listed wins",
       {{2, 44100, 44100, SampleFormat::F32}, {2, 52100, 52100, SampleFormat::F32}}, 2, 44100, SampleFormat::F32},
      {"a range above 48000 gives its lowest rate", {{2, 88200, 192000, SampleFormat::F32}}, 2, 88200,
       SampleFormat::F32},
      {"a range below 48000 gives its highest rate", {{2, 8000, 22050, SampleFormat::F32}}, 2, 22050,
       SampleFormat::F32},
      {"ranges without channels are skipped",
       {{0, 48000, 48000, SampleFormat::F32}, {6, 48000, 48000, SampleFormat::I32}}, 6, 48000, SampleFormat::I32},
      {"nothing usable: the default configuration", {{0, 48000, 48000, SampleFormat::F32}}, 2, 44100,
       SampleFormat::I16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = choose_config(DeviceDescription{"card", dflt, c.ranges});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, "card");
    EXPECT_EQ(got->config.channels, c.channels);
    EXPECT_EQ(got->config.rate, c.rate);
    EXPECT_EQ(got->format, c.format);
  }
  // An unreadable list means the default configuration; an unreadable default means no device.
  const auto no_list = choose_config(DeviceDescription{"", dflt, std::nullopt});
  ASSERT_TRUE(no_list);
  EXPECT_EQ(no_list->config.rate, 44100u);
  EXPECT_EQ(no_list->format, SampleFormat::I16);
  EXPECT_FALSE(choose_config(DeviceDescription{"", std::nullopt, std::vector<ConfigRange>{{}}}));
}

TEST(OutputConfig, SixteenBitConversionLimitsAndSilencesNaN) {
  struct Case {
    float in;
    std::int16_t i16;
    std::uint16_t u16;
  } cases[] = {
      {1.5f, 32767, 65535}, {1.0f, 32767, 65535}, {0.5f, 16383, 49151}, {0.0f, 0, 32767},
      {-1.0f, -32767, 0},   {-2.0f, -32767, 0},   {NAN, 0, 32767},      {INFINITY, 32767, 65535},
      {-INFINITY, -32767, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_i16(c.in), c.i16) << c.in;
    EXPECT_EQ(to_u16(c.in), c.u16) << c.in;
  }
}

std::unique_ptr<Mixer> make_mixer(std::uint32_t rate, std::shared_ptr<MixerClock>& clock, CommandSender& sender) {
  auto [tx, rx] = engine::channel();
  sender = std::move(tx);
  clock = std::make_shared<MixerClock>(rate);
  return std::make_unique<Mixer>(rate, std::move(rx), clock);
}

std::shared_ptr<const DecodedSound> constant(float value, std::size_t frames) {
  auto s = std::make_shared<DecodedSound>();
  s->channels = 1;
  s->rate = 48000;
  s->samples.assign(frames, value);
  return s;
}

void play(const CommandSender& sender, std::shared_ptr<const DecodedSound> sound, std::uint64_t id,
          std::shared_ptr<VoiceStatus> status = std::make_shared<VoiceStatus>()) {
  auto spec = std::make_unique<VoiceSpec>();
  spec->source = engine::Sample{std::move(sound)};
  spec->id = id;
  spec->status = std::move(status);
  sender.send(engine::cmd::Play{std::move(spec)});
}

TEST(OutputHeadless, AdvanceRendersExactlyTheFramesOfTheTimeStep) {
  std::shared_ptr<MixerClock> clock;
  CommandSender sender;
  Headless out(make_mixer(48000, clock, sender), false);
  out.advance(0.0);
  out.advance(-1.0);
  out.advance(NAN);
  EXPECT_EQ(clock->frames.load(), 0u);
  EXPECT_EQ(out.advance_capture(1.0 / 60).size(), 1600u);  // 800 stereo frames
  EXPECT_EQ(out.advance_capture(0.5 / 48000).size(), 2u);  // half a frame rounds away from zero
  EXPECT_EQ(out.advance_capture(0.4 / 48000).size(), 0u);

  // Capturing: advance keeps what it renders, and the sound is there.
  play(sender, constant(0.5f, 4800), 1);
  out.set_capture(true);
  out.advance(0.05);
  out.advance(0.05);
  const auto captured = out.take_capture();
  ASSERT_EQ(captured.size(), 2u * 4800);
  float peak = 0;
  for (float s : captured) peak = std::fmax(peak, std::fabs(s));
  EXPECT_GT(peak, 0.1f);
  out.set_capture(false);
  out.advance(0.05);
  EXPECT_TRUE(out.take_capture().empty());
}

TEST(OutputHeadless, PacedThreadKeepsRoughlyRealTimeAndStopsWhenDropped) {
  std::shared_ptr<MixerClock> clock;
  CommandSender sender;
  std::weak_ptr<SharedMixer> shared;
  {
    Headless out(make_mixer(48000, clock, sender), true);
    ASSERT_TRUE(out.paced());
    shared = out.mixer();
    const auto start = std::chrono::steady_clock::now();
    // It advances by itself; how fast depends on how busy the machine is, so wait for the event.
    const auto give_up = start + std::chrono::seconds(60);
    while (clock->seconds() < 0.2 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double t = clock->seconds();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(t, 0.2) << "the paced thread did not advance";
    // Paced, not free-running: never more than its small lead ahead of the wall clock, which a
    // slow machine can only shrink.
    EXPECT_LT(t, wall + 0.5);
  }
  // The thread has let go of the mixer: nothing touches it any more.
  EXPECT_TRUE(shared.expired());
  const auto frames = clock->frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(clock->frames.load(), frames);
}

// The device path, on SDL's "dummy" driver (set for every test by CTest).
class OutputDevice : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << "no SDL audio driver: " << SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  template <typename Pred>
  static bool eventually(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

TEST_F(OutputDevice, StreamsInEachFormatTheEngineOpens) {
  for (auto format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
    SCOPED_TRACE(format_name(format));
    std::shared_ptr<MixerClock> clock;
    CommandSender sender;
    auto stream = start_device(ProbedOutput{"", {2, 48000}, format}, [&](std::uint32_t rate) {
      return make_mixer(rate, clock, sender);
    });
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(clock->rate, 48000u);
    const auto status = std::make_shared<VoiceStatus>();
    play(sender, constant(0.25f, 480), 1, status);
    EXPECT_TRUE(eventually([&] { return status->finished(); }));
  }
}

TEST_F(OutputDevice, UnsupportedFormatsAreRefusedBeforeAnyMixerIsMade) {
  bool made = false;
  auto stream = start_device(ProbedOutput{"", {2, 48000}, SampleFormat::I24}, [&](std::uint32_t) {
    made = true;
    return std::unique_ptr<Mixer>();
  });
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "unsupported sample format I24");
  EXPECT_FALSE(made);
}

TEST_F(OutputDevice, AStreamThatStopsMovesTheMixerToThePacedOutput) {
  std::shared_ptr<MixerClock> clock;
  CommandSender sender;
  auto stream = start_device(ProbedOutput{"", {2, 48000}, SampleFormat::F32}, [&](std::uint32_t rate) {
    return make_mixer(rate, clock, sender);
  });
  ASSERT_TRUE(stream) << stream.error();
  LogCapture log;
  // The device layer stops calling back (as when the device is unplugged or paused under us).
  SDL_PauseAudioDevice((*stream)->device_id(), 1);
  ASSERT_TRUE(eventually([&] { return (*stream)->failed(); }));
  const auto errors = log.messages(Level::Error, "audio: stream error: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "audio: stream error: the output stream was paused");

  // Time goes on and commands still arrive: a voice started now ends.
  const auto status = std::make_shared<VoiceStatus>();
  play(sender, constant(0.25f, 480), 7, status);
  EXPECT_TRUE(eventually([&] { return status->finished(); }));
  (*stream)->fail("again");  // a second failure changes nothing
  EXPECT_EQ(log.messages(Level::Error, "audio: stream error: ").size(), 1u);
}

// The audio thread asks for real-time scheduling unless SDL's hint says no, and what it got, read
// on the thread itself, is logged once; a refusal leaves the stream playing as before.
TEST_F(OutputDevice, TheAudioThreadsSchedulingIsAskedForAndLogged) {
  struct Case {
    const char* hint;  // SDL_THREAD_FORCE_REALTIME_TIME_CRITICAL in the environment, or none
    bool asked;
  };
  for (const Case c : {Case{nullptr, true}, Case{"0", false}}) {
    SCOPED_TRACE(c.hint != nullptr ? c.hint : "unset");
    if (c.hint != nullptr) ::setenv("SDL_THREAD_FORCE_REALTIME_TIME_CRITICAL", c.hint, 1);
    rlimit rttime_before{};
    ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &rttime_before), 0);
    LogCapture log;
    std::shared_ptr<MixerClock> clock;
    CommandSender sender;
    auto stream = start_device(ProbedOutput{"", {2, 48000}, SampleFormat::F32}, [&](std::uint32_t rate) {
      return make_mixer(rate, clock, sender);
    });
    ASSERT_TRUE(stream) << stream.error();
    const std::string prefix = "audio: audio thread scheduling: ";
    ASSERT_TRUE(eventually([&] { return !log.messages(Level::Info, prefix).empty(); }));
    // Only now has SDL's new audio thread read the hint: unset before, the variable could go
    // while that thread reads the environment (unsetenv racing getenv can crash), or be missed.
    ::unsetenv("SDL_THREAD_FORCE_REALTIME_TIME_CRITICAL");
    const std::string got = log.messages(Level::Info, prefix)[0].substr(prefix.size());
    const bool realtime = got.rfind("SCHED_RR priority ", 0) == 0 || got.rfind("SCHED_FIFO priority ", 0) == 0;
    if (c.asked) {
      // Granted, or refused with the reason and the thread left on an ordinary policy.
      EXPECT_TRUE(realtime || got.find("(real-time scheduling refused: ") != std::string::npos) << got;
      // Taken on the thread's own privilege, SDL's request through rtkit is not made: it would first
      // lower the real-time CPU allowance (hard limit included) to a few hundred milliseconds,
      // past which the program is ended, and a process may not be able to raise it back.
      if (realtime && got.find("(given by the device layer)") == std::string::npos) {
        rlimit rttime{};
        ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &rttime), 0);
        EXPECT_EQ(rttime.rlim_cur, rttime_before.rlim_cur);
        EXPECT_EQ(rttime.rlim_max, rttime_before.rlim_max);
      }
    } else {
      // SDL's own request without the hint is a nice value, granted or not.
      EXPECT_EQ(got.rfind("SCHED_OTHER nice ", 0), 0u) << got;
      EXPECT_NE(got.find("(real-time scheduling not asked for)"), std::string::npos) << got;
    }
    // Sound goes on either way.
    const auto status = std::make_shared<VoiceStatus>();
    play(sender, constant(0.25f, 480), 3, status);
    EXPECT_TRUE(eventually([&] { return status->finished(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(log.messages(Level::Info, prefix).size(), 1u);
  }
}

// Stamps as an output gives them: blocks rendered in bursts at each wake-up (several blocks
// stamped at one moment), each wake-up a little late by chance, while the device plays `skew`
// seconds of sound a second. Over five minutes the fitted line's time of each frame stays within
// 1 ms of when the device plays it (less a constant: the output's latency), and a sound asked for
// at any moment is never placed into a block already rendered.
TEST(MixerClockFit, FollowsAnOutputThatRunsFastOrSlow) {
  struct Case {
    const char* name;
    double skew;
    int burst;      // blocks rendered at each wake-up
    double late;    // the most a wake-up is late (s)
  };
  const Case cases[] = {
      {"1% fast, bursts of 8", 1.01, 8, 0.004},
      {"1% slow, bursts of 8", 0.99, 8, 0.004},
      {"0.5% fast, 4 blocks a callback", 1.005, 4, 0.002},
      {"0.5% slow, one block a callback", 0.995, 1, 0.001},
  };
  static double now = 0.0;
  for (const auto& c : cases) {
    MixerClock clock(48000);
    clock.stamp_clock = [] { return now; };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> late(0.0, c.late);
    // The device plays frame f at 100 + f / (48000 x skew); the output renders each burst 50 ms
    // before the device needs its first frame.
    auto played = [&](double f) { return 100.0 + f / (48000.0 * c.skew); };
    double lo = 1e9, hi = -1e9;
    std::uint64_t rendered = 0;
    while (played(static_cast<double>(rendered)) < 100.0 + 310.0) {
      now = played(static_cast<double>(rendered)) - 0.05 + late(rng);
      for (int b = 0; b < c.burst; ++b) {
        rendered += 256;
        clock.stamp(rendered);
      }
      ASSERT_GE(clock.mixer_time_at(now) * 48000.0, static_cast<double>(rendered) - 0.5) << c.name << " at " << now;
      if (now < 110.0) continue;  // a few seconds to settle, as before any level
      const double m = static_cast<double>(rendered) / 48000.0 + 0.1;  // a sound placed just ahead
      const double offset = clock.heard_at(m) - played(m * 48000.0);
      lo = std::fmin(lo, offset);
      hi = std::fmax(hi, offset);
    }
    EXPECT_LE(hi - lo, 0.001) << c.name;
    EXPECT_NEAR(clock.frames_per_second() / (48000.0 * c.skew), 1.0, 1e-4) << c.name;
  }
}

// An output with a schedule of its own (the paced output) stamps each block with its due time
// while rendering it up to 90 ms early, in bursts, at wake-ups late by chance: the line is the
// schedule itself, and a sound asked for at any moment still lands after what is rendered.
TEST(MixerClockFit, StampsOfAScheduleGiveItsLineAndKeepSoundsAheadOfRendering) {
  static double now = 0.0;
  MixerClock clock(48000);
  clock.stamp_clock = [] { return now; };
  const double skew = 1.01;
  const double block = 256.0 / 48000.0;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> late(0.0, 0.03);
  std::uint64_t count = 0;
  for (double wake = 50.0; wake < 80.0; wake += 0.04 + late(rng)) {
    now = wake;
    while (static_cast<double>(count) * block < (wake - 50.0) * skew + 0.05) {
      clock.stamp((count + 1) * 256, 50.0 + static_cast<double>(count) * block / skew);
      ++count;
    }
    ASSERT_GE(clock.mixer_time_at(now) * 48000.0, static_cast<double>(count * 256) - 0.5) << "at " << now;
  }
  EXPECT_NEAR(clock.frames_per_second() / (48000.0 * skew), 1.0, 1e-6);
  EXPECT_NEAR(clock.heard_at(1000.0 * block), 50.0 + 999.0 * block / skew, 1e-6);
}

// An output that stalls and catches up, or is replaced by another, jumps off the line: the fit
// starts again from there rather than averaging the jump in for seconds.
TEST(MixerClockFit, AJumpStartsTheFitAgain) {
  static double now = 0.0;
  MixerClock clock(48000);
  clock.stamp_clock = [] { return now; };
  std::uint64_t rendered = 0;
  for (int i = 0; i < 2000; ++i) {
    now = 5.0 + static_cast<double>(rendered) / 48000.0;
    rendered += 256;
    clock.stamp(rendered);
  }
  // Two seconds of sound rendered at once, as after a stall.
  now += 0.01;
  rendered += 96000;
  clock.stamp(rendered);
  EXPECT_NEAR(clock.mixer_time_at(now) * 48000.0, static_cast<double>(rendered), 1.0);
  EXPECT_NEAR(clock.heard_at(static_cast<double>(rendered) / 48000.0 + 1.0), now + 1.0, 1e-3);
}

// A busy machine stalls the rendering thread now and then: its stamps come late, then a burst
// catches up. The device plays on at its own pace, so the line must stay where it was; only when
// the stamps stay off (the device itself moved on, as after an underrun) does the fit follow.
TEST(MixerClockFit, AStallLeavesTheLineButADeviceThatMovesOnIsFollowed) {
  struct Case {
    const char* name;
    double stall;  // how long the rendering thread is held up (s)
    double moved;  // how much later the device plays everything after it (s)
    double settle;  // from how long after it the line must be right again (s)
  };
  // A device that moved on is told from a stall after a third of a second of stamps that stay
  // off, and the fit started afresh then is close again within half a second.
  const Case cases[] = {
      {"a 150 ms stall", 0.15, 0.0, 0.0},
      {"a 30 ms stall", 0.03, 0.0, 0.0},
      {"an 80 ms underrun", 0.08, 0.08, 1.2},
  };
  static double now = 0.0;
  for (const auto& c : cases) {
    MixerClock clock(48000);
    clock.stamp_clock = [] { return now; };
    now = 0.0;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> late(0.0, 0.0005);
    double shift = 0.0;
    // Blocks asked for in twos, 20 ms before the device plays them at 1.01 times real time.
    auto played = [&](double f) { return 100.0 + shift + f / (48000.0 * 1.01); };
    std::uint64_t rendered = 0;
    auto render_until = [&](double end) {
      while (played(static_cast<double>(rendered)) < end) {
        now = std::fmax(now, played(static_cast<double>(rendered)) - 0.02 + late(rng));
        for (int b = 0; b < 2; ++b) {
          rendered += 256;
          clock.stamp(rendered);
        }
      }
    };
    render_until(130.0);
    // How far the line's time of a sound placed just ahead is from when the device plays it.
    auto offset = [&] {
      const double m = static_cast<double>(rendered) / 48000.0 + 0.05;
      return clock.heard_at(m) - played(m * 48000.0);
    };
    const double before = offset();
    now += c.stall;  // held up; then whatever is due is rendered at once
    shift = c.moved;
    render_until(130.0 + c.stall);
    double worst = 0.0;
    while (played(static_cast<double>(rendered)) < 140.0) {
      render_until(played(static_cast<double>(rendered)) + 0.01);
      if (played(static_cast<double>(rendered)) > 130.0 + c.stall + c.settle) {
        worst = std::fmax(worst, std::fabs(offset() - before));
      }
    }
    EXPECT_LE(worst, 0.0005) << c.name;
  }
}

// The paced output at a skew stamps each block with the time it is due on its own schedule, so
// the mixer clock's fit sees exactly that skew, however late a busy machine wakes the thread.
TEST(OutputHeadless, PacedOutputAtASkewGivesTheClockExactlyThatPace) {
  for (const double skew : {1.01, 0.99}) {
    std::shared_ptr<MixerClock> clock;
    CommandSender sender;
    Headless out(make_mixer(48000, clock, sender), true, skew);
    // Two seconds of stamps, however long the machine takes to render them.
    while (clock->frames.load() < 2u * 48000u) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NEAR(clock->frames_per_second() / (48000.0 * skew), 1.0, 1e-5) << skew;
  }
}

// A sound queued ahead of what the output has rendered starts on the exact frame it was placed at,
// with the paced output 1 % fast; one placed on a frame already rendered starts at the next block
// instead, and the mixer counts it as late.
TEST(OutputHeadless, ASoundQueuedAheadStartsOnItsFrameAndALateOneIsCounted) {
  std::shared_ptr<MixerClock> clock;
  CommandSender sender;
  Headless out(make_mixer(48000, clock, sender), true, 1.01);
  while (clock->frames.load() < 4800u) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  struct Case {
    const char* name;
    double lead;  // seconds after (or before) the earliest mixer time that can still start
    bool late;
  };
  const Case cases[] = {{"a block ahead", 256.0 / 48000.0, false}, {"long rendered", -0.2, true}};
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    const std::uint64_t late_before = clock->late_starts.load();
    auto status = std::make_shared<VoiceStatus>(-1.0);
    double at = 0.0;
    {
      // The paced thread renders nothing between the placing and the sending, however long a
      // busy machine holds this thread up in between.
      const std::lock_guard hold(out.mixer()->lock);
      at = clock->mixer_time_at(steady_seconds()) + c.lead;
      auto spec = std::make_unique<VoiceSpec>();
      spec->source = engine::Sample{constant(0.5f, 48000)};
      spec->id = id++;
      spec->status = status;
      spec->start_at = at;
      sender.send(engine::cmd::Play{std::move(spec)});
    }
    // The mixer has taken the command once it has set the voice's start.
    while (status->start.load() < 0.0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (c.late) {
      EXPECT_GT(status->start.load(), at) << c.name;
      EXPECT_NEAR(std::remainder(status->start.load() * 48000.0, 256.0), 0.0, 1e-6) << c.name << ": on a block";
      EXPECT_EQ(clock->late_starts.load(), late_before + 1) << c.name;
    } else {
      EXPECT_EQ(status->start.load(), at) << c.name;
      EXPECT_EQ(clock->late_starts.load(), late_before) << c.name;
    }
  }
}

}  // namespace
