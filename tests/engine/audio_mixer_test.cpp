/*
 * Drives the mixer through the Rig fixture: commands go in through the sender, blocks of 256
 * frames are rendered, and the interleaved stereo output or voice state is read back. The tests
 * cover when voices start and end, loops, resampling and pitch, fades, voice stealing and refusal,
 * pausing and panning. They also cover bus gains, mutes and ducks, master gain and limiting, fill
 * layouts, and non-finite input. The last tests compare the block render paths against the
 * one-frame reference paths. Most tests call unity first, so output levels equal voice levels.
 */
#include "audio_mixer_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace mixtest;

namespace {
// Injected into gains, pans, rates, fades and filters in the safety test.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Seconds per 256-frame block at 48 kHz, about 5.33 ms, used to turn times into block counts and
// fade steps.
constexpr double kBlock = 256.0 / 48000.0;
}  // namespace

// One block is rendered before each play, so the clock already stands at frame 256. A 1 ms delay
// adds 0.001 × 48000 = 48 frames to that, and a start_at of 1000/48000 s lands on frame 1000 in
// the fourth block. A start_at of 0 is already past, so it falls back to 256.
TEST(MixerVoices, StartOnTheirFrame) {
  struct Case {
    const char* name;
    std::optional<double> start_at;
    float delay;
    long frame;  // first audible frame, counting from the mixer's start
  };
  const Case cases[] = {
      {"delay of 1 ms starts 48 frames into the next block", std::nullopt, 0.001f, 256 + 48},
      {"start_at inside a later block", 1000.0 / 48000.0, 0.0f, 1000},
      {"start_at in the past starts at the next block", 0.0, 0.0f, 256},
      {"no start time starts at the next block", std::nullopt, 0.0f, 256},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.unity();
    rig.render();  // the clock is now at frame 256
    auto spec = Rig::sample(1, constant(48000, 0.5f));
    spec.start_at = c.start_at;
    spec.delay = c.delay;
    auto status = rig.play(std::move(spec));
    rig.render(4);
    EXPECT_EQ(rig.first_sound(), c.frame) << c.name;
    // The reported start time is the first audible frame in seconds, for example 304 / 48000 for
    // the delayed case.
    EXPECT_NEAR(status->start.load(), static_cast<double>(c.frame) / 48000.0, 1e-7) << c.name;
    EXPECT_EQ(status->state.load(), qa::VoiceState::Live) << c.name;
    // Index 2 × frame is that frame's left sample in the interleaved output.
    EXPECT_NEAR(rig.out[2 * static_cast<std::size_t>(c.frame)], 0.5f, 1e-6f) << c.name;
  }
}

// 30 blocks (7680 frames) of looped output are compared with an ideal sine, and a jump at the wrap
// would exceed the tolerance. The second case loops frames 100 to 1100, ten whole 100-frame
// cycles, so the phase is continuous across the wrap.
TEST(MixerVoices, LoopWrapsWithoutAClick) {
  struct Case {
    const char* name;
    std::size_t frames;
    float loop_start, loop_end;
    std::size_t lead;  // frames before the loop start in the sound
  };
  // A sine of period 100 frames; the loop holds whole cycles, so the output is one endless sine.
  const Case cases[] = {
      {"whole sound", 1000, 0.0f, 0.0f, 0},
      {"loop points inside the sound", 1300, 100.0f / 48000.0f, 1100.0f / 48000.0f, 0},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.unity();
    auto spec = Rig::sample(1, sine(c.frames, 100.0));
    spec.looping = true;
    spec.loop_start = c.loop_start;
    spec.loop_end = c.loop_end;
    rig.play(std::move(spec));
    rig.render(30);
    const auto left = rig.channel(0);
    float worst = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i) {
      const float ideal = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * double(i) / 100.0));
      worst = std::fmax(worst, std::fabs(left[i] - ideal));
    }
    EXPECT_LT(worst, 2e-3f) << c.name;
  }
}

// A 100-frame cycle at 44.1 kHz lasts 100 × 48000 / 44100 ≈ 108.8 output frames. Plus 12 semitones
// halves the period to 50, and minus 7 multiplies it by 2^(7/12) ≈ 1.498, giving about 149.8.
// Stereo sources carry the same sine on both channels, so both outputs must match.
TEST(MixerVoices, ResampledAndPitchedSoundsKeepTheirShape) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::size_t channels;
    float pitch;
    double period;  // expected output period in frames
  };
  const Case cases[] = {
      {"44.1 kHz mono", 44100, 1, 0.0f, 100.0 * 48000.0 / 44100.0},
      {"44.1 kHz stereo", 44100, 2, 0.0f, 100.0 * 48000.0 / 44100.0},
      {"an octave up", 48000, 1, 12.0f, 50.0},
      {"a fifth down, stereo", 48000, 2, -7.0f, 100.0 * std::pow(2.0, 7.0 / 12.0)},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.unity();
    auto spec = Rig::sample(1, sine(1000, 100.0, c.channels, c.rate));
    spec.looping = true;
    spec.pitch = c.pitch;
    rig.play(std::move(spec));
    rig.render(20);
    for (int ch = 0; ch < 2; ++ch) {
      const auto v = rig.channel(ch);
      float worst = 0.0f;
      for (std::size_t i = 0; i < v.size(); ++i) {
        const float ideal = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * double(i) / c.period));
        worst = std::fmax(worst, std::fabs(v[i] - ideal));
      }
      EXPECT_LT(worst, 5e-3f) << c.name << " channel " << ch;
    }
  }
}

// The block bounds follow from the fade. 0.05 s is 2400 frames, about 9.4 blocks, so it must
// finish within 11; 0.2 s is 9600 frames, 37.5 blocks, within 39. A zero fade must end the voice
// in the next block.
TEST(MixerVoices, FadesEndAtSilenceAndFinishTheVoice) {
  struct Case {
    float fade;
    int max_blocks;  // blocks after the stop until the voice is finished
  };
  for (const auto& c : {Case{0.0f, 1}, Case{0.05f, 11}, Case{0.2f, 39}}) {
    Rig rig;
    rig.unity();
    auto spec = Rig::tone(1, 1000.0f);
    spec.looping = true;
    auto status = rig.play(std::move(spec));
    rig.render(4);
    // Cleared so the tail check and left[10] see only frames rendered after the stop.
    rig.out.clear();
    rig.send(qe::cmd::Stop{1, c.fade});
    int blocks = 0;
    while (!status->finished() && blocks < 100) {
      rig.render();
      ++blocks;
    }
    EXPECT_TRUE(status->finished()) << c.fade;
    EXPECT_LE(blocks, c.max_blocks) << c.fade;
    EXPECT_EQ(rig.mixer->voice_count(), 0u);
    // The last frames before the end are (nearly) silent: no cut-off click.
    for (std::size_t i = rig.out.size() - 16; i < rig.out.size(); ++i) EXPECT_LT(std::fabs(rig.out[i]), 2e-3f);
    // A stop with a fade renders the fade: the level falls block by block.
    if (c.fade > 0.0f) {
      const auto left = rig.channel(0);
      // Ten frames into a fade the level is still well above silence, which rules out an instant
      // cut.
      EXPECT_GT(std::fabs(left[10]), 0.1f);
    }
  }
}

// 128 tones fill the mixer, and all but ids 3 and 5 loop. A 129th play must steal the first
// non-looping voice in play order, id 3, while id 5 keeps playing.
TEST(MixerVoices, StealingTakesTheFirstVoiceThatDoesNotLoop) {
  Rig rig;
  std::vector<std::shared_ptr<qa::VoiceStatus>> statuses;
  for (std::uint64_t id = 1; id <= 128; ++id) {
    auto spec = Rig::tone(id);
    spec.looping = id != 3 && id != 5;
    statuses.push_back(rig.play(std::move(spec)));
  }
  rig.render();
  ASSERT_EQ(rig.mixer->voice_count(), 128u);
  auto next = rig.play(Rig::tone(129));
  rig.render();
  EXPECT_TRUE(statuses[2]->finished());  // id 3: the first that does not loop
  EXPECT_FALSE(statuses[4]->finished());
  EXPECT_FALSE(next->finished());
  EXPECT_NE(rig.mixer->find_voice(129), nullptr);
  EXPECT_EQ(rig.mixer->find_voice(3), nullptr);
}

// With no non-looping voice to steal, the new play is refused: its status is finished and the
// count stays at 128.
TEST(MixerVoices, WhenEveryVoiceLoopsANewOneIsRefused) {
  Rig rig;
  for (std::uint64_t id = 1; id <= 128; ++id) {
    auto spec = Rig::tone(id);
    spec.looping = true;
    rig.play(std::move(spec));
  }
  auto refused = rig.play(Rig::tone(500));
  rig.render();
  EXPECT_TRUE(refused->finished());
  EXPECT_EQ(rig.mixer->voice_count(), 128u);
  EXPECT_EQ(rig.mixer->find_voice(500), nullptr);
}

// A voice scheduled two seconds out is stopped before it starts. It stays counted until the block
// holding its start frame, then leaves in that block without producing a sample.
TEST(MixerVoices, ScheduledVoiceStoppedEarlyLeavesInItsStartBlockWithoutSound) {
  Rig rig;
  auto spec = Rig::tone(1);
  spec.start_at = 2.0;
  auto status = rig.play(std::move(spec));
  rig.send(qe::cmd::Stop{1, 0.5f});
  rig.send(qe::cmd::Stop{1, 0.0f});  // a second stop changes nothing
  const int start_block = static_cast<int>(2.0 / kBlock);  // the block holding frame 96000
  rig.render(start_block);
  EXPECT_EQ(rig.mixer->voice_count(), 1u);
  EXPECT_FALSE(status->finished());
  rig.render();
  EXPECT_EQ(rig.mixer->voice_count(), 0u);
  EXPECT_TRUE(status->finished());
  EXPECT_EQ(rig.first_sound(), -1);
}

// A pause queued with the play still lets the first block sound. The following blocks are silent
// with the position held at 256, and unpausing resumes from there.
TEST(MixerVoices, PausedBeforeTheFirstBlockStillRendersIt) {
  Rig rig;
  rig.unity();
  auto spec = Rig::sample(1, constant(48000, 0.5f));
  rig.play(std::move(spec));
  rig.send(qe::cmd::SetPaused{1, true});
  rig.render();
  EXPECT_NEAR(rig.out[0], 0.5f, 1e-6f);
  rig.out.clear();
  rig.render(3);
  EXPECT_EQ(rig.first_sound(), -1);
  // The position counts source frames read, and one block at the same rate reads exactly 256.
  EXPECT_DOUBLE_EQ(rig.mixer->find_voice(1)->position, 256.0);
  rig.send(qe::cmd::SetPaused{1, false});
  rig.render();
  EXPECT_NEAR(rig.out.back(), 0.5f, 1e-6f);
}

TEST(MixerVoices, EndsAndDurations) {
  struct Case {
    const char* name;
    qe::VoiceSpec spec;
    int finished_after;  // blocks
  };
  auto tone = Rig::tone(1);
  tone.duration = 0.1f;  // 4800 frames: 19 whole blocks
  auto past_end = Rig::sample(1, constant(1000, 0.5f));
  // One second is 48000 frames into a 1000-frame sound, past its end, so the voice finishes in its
  // first block.
  past_end.start_offset = 1.0f;
  // 600 frames fall between frames 512 and 768, in the third block.
  auto short_sample = Rig::sample(1, constant(600, 0.5f));  // ends in the third block
  auto noise = qe::VoiceSpec{};
  noise.id = 1;
  noise.source = qe::NoiseSource{quorvane::audio::dsp::NoiseColor::Pink};
  // 960 frames are 3.75 blocks, so the noise voice finishes in the fourth.
  noise.duration = 0.02f;  // 960 frames: 4 blocks
  auto looped = Rig::sample(1, constant(600, 0.5f));
  looped.looping = true;
  looped.duration = 1000.0f / 48000.0f;  // the loop can never run past the sound's end
  Case cases[] = {
      {"tone with a duration", std::move(tone), 19},
      {"sample started past its end", std::move(past_end), 1},
      {"sample that ends inside a block", std::move(short_sample), 3},
      {"noise with a duration", std::move(noise), 4},
  };
  // Each voice must still run after one block fewer than its count and be finished after that
  // block, so its end falls in exactly that block.
  for (auto& c : cases) {
    Rig rig;
    auto status = rig.play(std::move(c.spec));
    rig.render(c.finished_after - 1);
    EXPECT_FALSE(status->finished()) << c.name;
    rig.render();
    EXPECT_TRUE(status->finished()) << c.name;
  }
  Rig rig;
  auto status = rig.play(std::move(looped));
  rig.render(40);
  // Still playing after 40 blocks (10240 frames), far beyond the 1000-frame duration.
  EXPECT_FALSE(status->finished());
}

// A 300-frame sound ends 44 frames into the second block; every later sample must be exactly zero.
TEST(MixerVoices, SampleEndingInsideABlockLeavesTheRestSilent) {
  Rig rig;
  rig.unity();
  rig.play(Rig::sample(1, constant(300, 0.5f)));
  rig.render(2);
  const auto left = rig.channel(0);
  EXPECT_NEAR(left[299], 0.5f, 1e-6f);
  for (std::size_t i = 300; i < left.size(); ++i) ASSERT_EQ(left[i], 0.0f) << i;
}

// Mono without pan feeds both sides at full level. A pan value switches to equal power, so centre
// gives 0.5 × cos 45° ≈ 0.354 per side, and pan is clamped to [−1, 1]. A linear pan of +0.5 keeps
// the right side at 0.5 and halves the left to 0.25, and a stereo source panned +0.5 gives the
// same.
TEST(MixerPlacement, PanRules) {
  struct Case {
    const char* name;
    std::size_t channels;
    std::optional<float> pan;
    bool linear;
    float left, right;
  };
  const float c45 = std::cos(std::numbers::pi_v<float> / 4.0f);
  const Case cases[] = {
      {"mono without pan", 1, std::nullopt, false, 0.5f, 0.5f},
      {"mono centre, equal power", 1, 0.0f, false, 0.5f * c45, 0.5f * c45},
      {"mono hard left", 1, -1.0f, false, 0.5f, 0.0f},
      {"mono past hard right is clamped", 1, 3.0f, false, 0.0f, 0.5f},
      {"mono linear balance", 1, 0.5f, true, 0.25f, 0.5f},
      {"stereo without pan", 2, std::nullopt, false, 0.5f, 0.5f},
      {"stereo pan right", 2, 0.5f, false, 0.25f, 0.5f},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.unity();
    auto spec = Rig::sample(1, constant(4800, 0.5f, c.channels));
    spec.pan = c.pan;
    spec.linear_pan = c.linear;
    rig.play(std::move(spec));
    rig.render(2);
    // Index 600 is the left sample of frame 300, in the second block.
    EXPECT_NEAR(rig.out[600], c.left, 1e-5f) << c.name;
    EXPECT_NEAR(rig.out[601], c.right, 1e-5f) << c.name;
  }
}

TEST(MixerBuses, GainsMutesAndDucks) {
  Rig rig;
  const auto sfx = rig.mixer->bus("sfx");
  auto effective = [&] { return rig.mixer->bus_state(sfx).effective.target; };
  rig.send(qe::cmd::SetBusGain{"sfx", 5.0f, 0.0f});
  rig.render();
  EXPECT_EQ(rig.mixer->bus_state(sfx).gain, 4.0f);
  EXPECT_EQ(effective(), 4.0f);

  rig.send(qe::cmd::SetBusGain{"sfx", 0.8f, 0.0f});
  rig.send(qe::cmd::SetBusMuted{"sfx", true, 0.0f});
  rig.send(qe::cmd::SetBusMuted{"sfx", true, 0.0f});  // muting twice keeps the first saved gain
  rig.render();
  EXPECT_EQ(effective(), 0.0f);
  rig.send(qe::cmd::SetBusMuted{"sfx", false, 0.0f});
  rig.render();
  EXPECT_FLOAT_EQ(effective(), 0.8f);

  rig.send(qe::cmd::SetBusMuted{"sfx", true, 0.0f});
  rig.send(qe::cmd::SetBusGain{"sfx", 0.5f, 0.0f});
  rig.send(qe::cmd::SetBusMuted{"sfx", false, 0.0f});
  rig.render();
  EXPECT_FLOAT_EQ(effective(), 0.5f);

  rig.send(qe::cmd::DuckBus{"sfx", 7, 0.2f, 0.0f});
  rig.send(qe::cmd::DuckBus{"sfx", 9, 0.5f, 0.0f});
  rig.render();
  EXPECT_FLOAT_EQ(effective(), 0.5f * 0.2f);
  rig.send(qe::cmd::UnduckBus{"sfx", 7, 0.0f});
  rig.render();
  EXPECT_FLOAT_EQ(effective(), 0.5f * 0.5f);
  rig.send(qe::cmd::UnduckBus{"sfx", 9, 0.0f});
  rig.render();
  EXPECT_FLOAT_EQ(effective(), 0.5f);
}

// sfx and voice already sit at indexes 0 and 3. A play on an unknown name creates the next bus, 4,
// and a name differing only in case gets its own bus. Once kMaxBuses exist, bus() returns kNoBus,
// a play on a new name is refused, and a gain for an unknown name is dropped, so every bus keeps
// gain 1.
TEST(MixerBuses, UnknownNamesCreateBusesUntilTheReservedRoomIsFull) {
  Rig rig;
  EXPECT_EQ(rig.mixer->bus("sfx"), 0u);
  EXPECT_EQ(rig.mixer->bus("voice"), 3u);
  auto status = rig.play([] {
    auto s = Rig::tone(1);
    s.bus = "Music";  // names are case-sensitive
    return s;
  }());
  rig.render();
  EXPECT_EQ(rig.mixer->bus("Music"), 4u);
  EXPECT_FALSE(status->finished());
  // Fills the remaining slots so the next new name has no room.
  for (std::size_t i = rig.mixer->bus_count(); i < qe::kMaxBuses; ++i) rig.mixer->bus("bus" + std::to_string(i));
  EXPECT_EQ(rig.mixer->bus("one too many"), qe::kNoBus);
  auto refused = rig.play([] {
    auto s = Rig::tone(2);
    s.bus = "another";
    return s;
  }());
  rig.send(qe::cmd::SetBusGain{"yet another", 0.5f, 0.0f});  // ignored, not applied to some other bus
  rig.render();
  EXPECT_TRUE(refused->finished());
  for (std::size_t i = 0; i < rig.mixer->bus_count(); ++i) EXPECT_EQ(rig.mixer->bus_state(i).gain, 1.0f);
}

// StopAll with a bus name stops only that bus's voices, and with no name it stops all of them; the
// second tone stays on the default bus.
TEST(MixerBuses, StopAllOnOneBusLeavesTheOthers) {
  Rig rig;
  auto a = Rig::tone(1);
  a.bus = "music";
  auto b = Rig::tone(2);
  auto sa = rig.play(std::move(a));
  auto sb = rig.play(std::move(b));
  rig.render();
  rig.send(qe::cmd::StopAll{std::string("music"), 0.0f});
  rig.render();
  EXPECT_TRUE(sa->finished());
  EXPECT_FALSE(sb->finished());
  rig.send(qe::cmd::StopAll{std::nullopt, 0.0f});
  rig.render();
  EXPECT_TRUE(sb->finished());
}

// A gain change with zero fade still ramps linearly across the next block. Sample i of that block
// is 0.5 × (1 − 0.5 × i / 256), and the next block holds at 0.25. Master gain is clamped to 4.
TEST(MixerMaster, GainWithoutFadeMovesLinearlyAcrossOneBlock) {
  Rig rig;
  rig.unity();
  rig.play(Rig::sample(1, constant(48000, 0.5f)));
  rig.render();
  rig.out.clear();
  rig.send(qe::cmd::SetMasterGain{0.5f, 0.0f});
  rig.render(2);
  const auto left = rig.channel(0);
  for (std::size_t i = 0; i < 256; i += 32) EXPECT_NEAR(left[i], 0.5f * (1.0f - 0.5f * i / 256.0f), 1e-5f) << i;
  EXPECT_NEAR(left[300], 0.25f, 1e-6f);
  rig.send(qe::cmd::SetMasterGain{9.0f, 0.0f});
  rig.render(2);
  EXPECT_EQ(rig.mixer->master_gain(), 4.0f);
}

// 32 voices at gain 2 on full-scale samples sum far above 1. Under the default dynamics every
// sample must stay within full scale while the level remains above 0.9.
TEST(MixerMaster, LimiterHoldsALoudMixUnderFullScale) {
  Rig rig;  // default dynamics
  for (std::uint64_t id = 1; id <= 32; ++id) {
    auto s = Rig::sample(id, constant(48000, 1.0f));
    s.gain = 2.0f;
    rig.play(std::move(s));
  }
  rig.render(50);
  for (float s : rig.out) ASSERT_LE(std::fabs(s), 1.0f);
  EXPECT_GT(std::fabs(rig.out.back()), 0.9f);
}

// fill maps the stereo mix to other layouts. Mono gets the average of left and right, (0.5 + 0) /
// 2 = 0.25, and six channels get left and right first with zeros in the rest.
TEST(MixerFill, ChannelLayouts) {
  Rig rig;
  rig.unity();
  auto spec = Rig::sample(1, constant(48000, 0.5f));
  spec.pan = -1.0f;  // left 0.5, right 0
  rig.play(std::move(spec));

  std::vector<float> mono(10, -9.0f);
  rig.mixer->fill(mono, 1);
  for (float s : mono) EXPECT_NEAR(s, 0.25f, 1e-6f);

  std::vector<float> six(12, -9.0f);
  rig.mixer->fill(six, 6);
  for (std::size_t f = 0; f < 2; ++f) {
    EXPECT_NEAR(six[f * 6], 0.5f, 1e-6f);
    EXPECT_NEAR(six[f * 6 + 1], 0.0f, 1e-6f);
    for (std::size_t c = 2; c < 6; ++c) EXPECT_EQ(six[f * 6 + c], 0.0f);
  }

  // With 3 channels, 100 samples hold 33 whole frames (99 samples), so index 99 is untouched and
  // frame 32 starts at index 96.
  std::vector<float> odd(100, -9.0f);
  rig.mixer->fill(odd, 3);
  EXPECT_EQ(odd[99], -9.0f);
  EXPECT_NEAR(odd[96], 0.5f, 1e-6f);

  std::vector<float> tiny(2, -9.0f);
  rig.mixer->fill(tiny, 3);  // fewer samples than channels: nothing written
  EXPECT_EQ(tiny[0], -9.0f);
}

// fill renders whole 256-frame blocks and keeps the leftover. 300 frames need two blocks (clock
// 512), leaving 212; the 212-frame request uses only that leftover. One more frame then needs a
// third block (clock 768).
TEST(MixerFill, RequestsThatAreNotWholeBlocksCarryOver) {
  Rig rig;
  std::vector<float> buf(300 * 2);
  rig.mixer->fill(buf, 2);
  EXPECT_EQ(rig.clock->frames.load(), 512u);
  std::vector<float> rest(212 * 2);
  rig.mixer->fill(rest, 2);
  EXPECT_EQ(rig.clock->frames.load(), 512u);
  rig.mixer->fill(std::span<float>(rest.data(), 2), 2);
  EXPECT_EQ(rig.clock->frames.load(), 768u);
}

// Each case poisons a normal mix of a looping positioned tone and a panned tone. Every output
// sample and the limiter envelope must stay finite. A fresh tone must then still carry energy,
// except in the cases marked silences.
TEST(MixerSafety, BadNumbersLeaveTheOutputFinite) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> poison;
    bool silences = false;  // a NaN volume clamps to 0; an infinite voice drowns its bus
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"NaN voice gain", [](Rig& r) { auto s = Rig::tone(9); s.gain = kNaN; r.play(std::move(s)); }},
      {"infinite voice gain", [&](Rig& r) { auto s = Rig::tone(9); s.gain = inf; r.play(std::move(s)); }, true},
      {"NaN gain change", [](Rig& r) { r.send(qe::cmd::SetGain{1, kNaN, 0.1f}); }},
      {"NaN pan", [](Rig& r) { r.send(qe::cmd::SetPan{1, kNaN, 0.1f}); }},
      {"NaN pitch", [](Rig& r) { r.send(qe::cmd::SetPitch{1, kNaN, 0.0f}); }},
      {"huge pitch", [](Rig& r) { r.send(qe::cmd::SetPitch{1, 1e9f, 0.0f}); }},
      {"NaN rate", [](Rig& r) { r.send(qe::cmd::SetRate{1, kNaN, 0.0f}); }},
      {"NaN fade", [](Rig& r) { r.send(qe::cmd::SetGain{1, 0.3f, kNaN}); }},
      {"NaN tremolo", [](Rig& r) { r.send(qe::cmd::SetTremolo{1, kNaN, kNaN, kNaN}); }},
      {"NaN filter", [](Rig& r) { r.send(qe::cmd::SetFilter{1, {quorvane::audio::dsp::FilterKind::Peak, kNaN, kNaN, kNaN}}); }},
      {"NaN bus gain", [](Rig& r) { r.send(qe::cmd::SetBusGain{"sfx", kNaN, kNaN}); }, true},
      {"NaN master gain", [](Rig& r) { r.send(qe::cmd::SetMasterGain{kNaN, kNaN}); }, true},
      {"absurd dynamics", [](Rig& r) { r.send(qe::cmd::SetDynamics{{1.0f, -1e30f, 0.003f, 0.1f, 12.0f, 12.0f}}); }, true},
      {"NaN dynamics", [](Rig& r) { r.send(qe::cmd::SetDynamics{{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}}); }},
      {"NaN start time", [](Rig& r) { auto s = Rig::tone(9); s.start_at = std::nan(""); s.duration = kNaN; r.play(std::move(s)); }},
      {"NaN position", [](Rig& r) { auto s = Rig::tone(9); s.position = {{kNaN, 0.0f, 0.0f}}; r.play(std::move(s)); }},
      {"NaN listener", [](Rig& r) { r.send(qe::cmd::SetListener{kNaN, kNaN, kNaN, kNaN}); }},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto spec = Rig::tone(1, 440.0f);
    spec.looping = true;
    spec.position = {{3.0f, 1.0f, 0.0f}};
    auto plain = Rig::tone(2, 660.0f);
    plain.pan = 0.2f;
    rig.play(std::move(spec));
    rig.play(std::move(plain));
    rig.render(2);
    c.poison(rig);
    // Sent after every poison, so a NaN position is tested alongside each case.
    rig.send(qe::cmd::SetPosition{1, kNaN, 2.0f, 0.0f});
    rig.render(20);
    for (float s : rig.out) ASSERT_TRUE(std::isfinite(s)) << c.name;
    ASSERT_TRUE(std::isfinite(rig.mixer->limiter().envelope)) << c.name;
    // The chain still carries sound afterwards.
    rig.out.clear();
    rig.play(Rig::tone(77, 500.0f));
    rig.render(4);
    // Energy above 1 over four blocks of the 500 Hz tone shows the chain recovered.
    if (!c.silences) EXPECT_GT(energy(rig.channel(0)), 1.0) << c.name;
  }
}

// Commands that do not fit are ignored. These are a stop for an unknown id, a tone frequency on a
// sample voice, and a position for a voice that was not started spatial. That voice stays
// non-spatial at 0.5.
TEST(MixerVoices, CommandsForOtherVoicesOrKindsAreIgnored) {
  Rig rig;
  rig.unity();
  rig.play(Rig::sample(1, constant(48000, 0.5f)));
  rig.send(qe::cmd::Stop{99, 0.0f});
  rig.send(qe::cmd::SetToneFrequency{1, 100.0f, 0.0f});
  rig.send(qe::cmd::SetPosition{1, 1.0f, 1.0f, 1.0f});
  rig.render(2);
  ASSERT_NE(rig.mixer->find_voice(1), nullptr);
  EXPECT_FALSE(rig.mixer->find_voice(1)->spatial);
  EXPECT_NEAR(rig.out.back(), 0.5f, 1e-6f);
}

TEST(MixerVoices, PitchRateAndGainRamps) {
  Rig rig;
  auto spec = Rig::sample(1, constant(48000, 0.5f));
  rig.play(std::move(spec));
  rig.send(qe::cmd::SetPitch{1, 12.0f, 0.0f});
  rig.send(qe::cmd::SetRate{1, 0.5f, 0.0f});
  rig.send(qe::cmd::SetDetune{1, 1200.0f, 0.0f});
  rig.render();
  EXPECT_FLOAT_EQ(rig.mixer->find_voice(1)->step.value, 2.0f);
  rig.send(qe::cmd::SetRate{1, -3.0f, 0.0f});
  rig.render();
  EXPECT_FLOAT_EQ(rig.mixer->find_voice(1)->rate, 0.01f);
  rig.send(qe::cmd::SetGain{1, 0.0f, 0.1f});
  rig.render();
  const float g = rig.mixer->find_voice(1)->gain.value;
  EXPECT_NEAR(g, 1.0f - static_cast<float>(kBlock / 0.1), 1e-5f);
}

namespace {

// A noisy sound (a sine with noise on it): every frame differs from its neighbours, so a wrong
// neighbour or fraction shows in the output.
std::shared_ptr<const qa::DecodedSound> noisy(std::size_t frames, std::size_t channels, std::uint32_t rate) {
  auto s = std::make_shared<qa::DecodedSound>();
  s->channels = channels;
  s->rate = rate;
  s->samples.resize(frames * channels);
  // Fixed seed with a 32-bit xorshift step, so the noise is identical on every run.
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < s->samples.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Integer division gives the frame index, so all channels of a frame share the sine phase
    // while the noise differs per sample.
    const double t = static_cast<double>(i / channels) / rate;
    // A 0.3 sine plus noise uniform in ±0.1 keeps every sample within ±0.4.
    s->samples[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 331.0 * t) +
                                       0.2 * (static_cast<double>(x) / 4294967296.0 - 0.5));
  }
  return s;
}

struct Comparison {
  float worst = 0.0f;    // the largest difference between the two outputs
  std::size_t frame = 0;  // where it is
  std::vector<float> out;  // the block paths' output
};

// Plays `specs` on a mixer rendering through its block paths and on one rendering through its
// one-frame paths, `moves(rig, block)` sent to both before each block.
template <typename Moves>
Comparison against_reference(const std::vector<qe::VoiceSpec>& specs, int blocks, Moves&& moves) {
  // Identical rigs, except that the reference renders through one-frame paths; both get the same
  // voices and per-block commands in the same order.
  Rig fast;
  Rig reference;
  reference.mixer->set_reference_render(true);
  for (Rig* rig : {&fast, &reference}) {
    for (const auto& s : specs) {
      qe::VoiceSpec copy = s;
      // Cleared so play gives each mixer's voice its own fresh status instead of both sharing the
      // one in specs.
      copy.status.reset();
      rig->play(std::move(copy));
    }
  }
  for (int block = 0; block < blocks; ++block) {
    moves(fast, block);
    moves(reference, block);
    fast.render();
    reference.render();
  }
  Comparison c;
  EXPECT_EQ(fast.out.size(), reference.out.size());
  for (std::size_t i = 0; i < std::min(fast.out.size(), reference.out.size()); ++i) {
    const float d = std::fabs(fast.out[i] - reference.out[i]);
    // A NaN difference is stored as infinity, because NaN compares false against worst and would
    // otherwise slip past the tolerance.
    if (d > c.worst || std::isnan(d)) {
      c.worst = std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
      c.frame = i / 2;
    }
  }
  c.out = std::move(fast.out);
  return c;
}

}  // namespace

// The runs that read most frames give what the checked one-frame reader gives, and the ear
// model's block paths what its one-frame paths give, on a busy mix of every kind of voice as
// play has them: sounds at other rates than the mixer's, fractional starts, rates and pitches
// that glide, loops, ends inside a block, every placement.
TEST(MixerVoices, RunsReadWhatTheCheckedReaderReads) {
  // Sources at 44.1, 48 and 22.05 kHz with one to three channels, so resampled reads, direct reads
  // and odd channel counts are all compared.
  const auto mono44 = noisy(30000, 1, 44100);
  const auto stereo44 = noisy(20000, 2, 44100);
  const auto mono48 = noisy(9000, 1, 48000);
  const auto three = noisy(12000, 3, 22050);
  std::vector<qe::VoiceSpec> specs;
  // Ids follow insertion order from 1; the moves lambda addresses voices by these ids.
  auto add = [&](std::shared_ptr<const qa::DecodedSound> sound, auto&& shape) {
    auto spec = Rig::sample(specs.size() + 1, std::move(sound));
    shape(spec);
    specs.push_back(std::move(spec));
  };
  add(mono44, [](qe::VoiceSpec& s) { s.looping = true; s.start_offset = 0.0123f; s.pan = -0.4f; s.gain = 0.3f; });
  add(mono44, [](qe::VoiceSpec& s) { s.rate = 1.3f; s.start_offset = 0.2f; s.linear_pan = true; s.pan = 0.7f; });
  add(stereo44, [](qe::VoiceSpec& s) { s.looping = true; s.loop_start = 0.05f; s.loop_end = 0.3f; s.rate = 0.91f; });
  add(stereo44, [](qe::VoiceSpec& s) { s.pitch = 3.5f; s.pan = 0.25f; s.delay = 0.0031f; s.fade_in = 0.05f; });
  add(mono48, [](qe::VoiceSpec& s) { s.looping = true; s.gain = 0.2f; });  // its own rate: frames as they are
  add(mono48, [](qe::VoiceSpec& s) { s.start_offset = 0.1f; s.detune = -37.0f; s.tremolo = {{5.0f, 0.5f}}; });
  add(three, [](qe::VoiceSpec& s) { s.looping = true; s.rate = 1.77f; s.filter.kind = qa::dsp::FilterKind::LowPass; });
  add(mono44, [](qe::VoiceSpec& s) { s.looping = true; s.position = {{2.0f, 1.0f, 0.0f}}; s.render = qa::SpatialRender::Stereo; });
  add(mono44, [](qe::VoiceSpec& s) { s.looping = true; s.position = {{-3.0f, -1.0f, 0.5f}}; s.render = qa::SpatialRender::Binaural; s.behind_pitch = 300.0f; });
  add(stereo44, [](qe::VoiceSpec& s) { s.looping = true; s.position = {{1.0f, -2.0f, 0.0f}}; s.start_offset = 0.07f; });
  add(mono44, [](qe::VoiceSpec& s) { s.start_offset = 0.6f; s.duration = 0.05f; s.rate = 0.5f; });  // ends mid-block
  // The ear model's voices: one starting inside a block, one without the muffle behind, one
  // fading in under a tremolo; their rates and places move below.
  add(mono44, [](qe::VoiceSpec& s) { s.looping = true; s.position = {{0.5f, 3.0f, 0.0f}}; s.render = qa::SpatialRender::Binaural; s.rate = 1.37f; s.start_offset = 0.0311f; s.delay = 0.0017f; });
  add(mono48, [](qe::VoiceSpec& s) { s.looping = true; s.position = {{-2.0f, 0.001f, 0.0f}}; s.behind_cutoff = qe::BehindCutoff::off(); });
  add(mono44, [](qe::VoiceSpec& s) { s.looping = true; s.position = {{4.0f, -4.0f, 1.0f}}; s.render = qa::SpatialRender::Binaural; s.fade_in = 0.1f; s.tremolo = {{3.0f, 0.4f}}; s.start_offset = 0.2f; });

  // Rates, pitches and places that move while the voices play, as a level's pauses and
  // partners move them.
  auto moves = [](Rig& rig, int block) {
    // Each case fires once at its block. The fades span many blocks, so the ramps cross block
    // boundaries.
    switch (block) {
      case 20: rig.send(qe::cmd::SetRate{1, 0.1f, 0.5f}); break;
      case 25: rig.send(qe::cmd::SetPitch{3, -5.0f, 0.2f}); break;
      case 40: rig.send(qe::cmd::SetRate{7, 0.6f, 0.3f}); break;
      case 60: rig.send(qe::cmd::SetPosition{9, 3.0f, 2.0f, 0.0f}); break;
      case 110: rig.send(qe::cmd::SetRate{1, 1.0f, 0.5f}); break;
      case 130: rig.send(qe::cmd::SetDetune{6, 50.0f, 0.1f}); break;
      case 30: rig.send(qe::cmd::SetRate{12, 0.77f, 0.4f}); break;
      case 90: rig.send(qe::cmd::SetRate{14, 1.9f, 0.2f}); break;
      case 150: rig.send(qe::cmd::SetListener{0.3f, -0.2f, 0.0f, 2.5f}); break;
      default: break;
    }
    // One ear-model voice circles the listener, from one side to the other and back.
    if (block % 8 == 0) {
      // Every eighth block voice 12 moves to angle 0.21 × block on a circle of radius 3, a jump of
      // 1.68 radians each time.
      const float a = 0.21f * static_cast<float>(block);
      rig.send(qe::cmd::SetPosition{12, 3.0f * std::cos(a), 3.0f * std::sin(a), 0.2f});
    }
  };
  // 250 blocks are 64000 frames, long enough for loops to wrap and the short voices to end.
  const Comparison c = against_reference(specs, 250, moves);
  EXPECT_LE(c.worst, 1e-6f) << "at frame " << c.frame;
  EXPECT_GT(energy(c.out), 100.0) << "the mix must be busy for the comparison to mean anything";
}

// Ear-model voices whose samples overflow the filters (a stretch near the largest float) render
// as the one-frame paths render them, with and without the muffle: a block that meets a value
// that is not finite is taken again step by step, every check applied, and the voices sound
// again after the stretch.
TEST(MixerVoices, EarModelBlocksThatOverflowRenderAsTheReference) {
  // Copied so the samples can be changed; frames 9000 to 9599 alternate sign at 3e38.
  auto sound = std::make_shared<qa::DecodedSound>(*noisy(30000, 1, 44100));
  for (std::size_t i = 9000; i < 9600; ++i) sound->samples[i] = i % 2 == 0 ? 3e38f : -3e38f;
  std::vector<qe::VoiceSpec> specs;
  // One voice keeps the default behind cutoff and one turns it off, so both filter chains meet the
  // stretch.
  for (const bool muffled : {true, false}) {
    auto spec = Rig::sample(specs.size() + 1, sound);
    spec.position = {{-2.0f, 1.5f, 0.0f}};
    spec.render = qa::SpatialRender::Binaural;
    spec.rate = 1.13f;
    if (!muffled) spec.behind_cutoff = qe::BehindCutoff::off();
    specs.push_back(std::move(spec));
  }
  // No limiter, whose level would stay up for seconds after such a stretch.
  const Comparison c = against_reference(specs, 100, [](Rig& rig, int block) {
    // Sent from moves at block 0, so both rigs get it before their first render.
    if (block == 0) rig.unity();
  });
  EXPECT_LE(c.worst, 1e-6f) << "at frame " << c.frame;
  // At rate 1.13 the stretch ends near output frame 9600 / 44100 / 1.13 × 48000 ≈ 9250. The
  // measured last 4096 of the 25600 frames start at 21504, well after it.
  EXPECT_GT(energy(c.out, c.out.size() - 2 * 4096), 1.0) << "the voices must sound after the stretch";
}
