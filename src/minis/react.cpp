/*
 * Runs the reaction game one frame at a time. With no cue pending, it picks a random action, plays
 * that action's sound and waits a frame. After that, each frame checks the pressed keys against
 * the window, replays the cue once at the halfway mark and ends the game on a timeout. When the
 * loop ends, the sounds stop, the score is read out and payout decides the cash.
 */
#include "minis/react.hpp"

#include "base/saturating.hpp"
#include "economy/rewards.hpp"
#include "game/game_screen.hpp"
#include "ui/ops.hpp"

#include <algorithm>

namespace kelmoran::minis::react {
namespace {

using quorvane::audio::PlayOpts;
using quorvane::audio::VoiceHandle;
using text::tr;
namespace ops = ui::ops;
namespace sat = quorvane::base;

// Given in seconds; every comparison is made after both sides pass through millis.
constexpr double kFirstWindow = 2.1;
// A hit narrows the window more than a miss: the better the player, the sooner it ends.
constexpr double kHitNarrows = 0.03;
constexpr double kMissNarrows = 0.025;
// A cue counts from just after its sound starts, and a silent player gets a little grace.
constexpr double kCueDelay = 0.025;
constexpr double kGrace = 0.045;
constexpr float kMusicGain = 0.8f;
constexpr float kRepeatRate = 1.07f;

struct Cue {
  std::uint64_t action = 0;
  std::optional<VoiceHandle> voice;
  double start = 0.0;
  bool repeated = false;
};

void stop(const std::optional<VoiceHandle>& voice) {
  if (voice) voice->stop();
}

}  // namespace

// Example: 10 hits and 5 misses give 600 - 350 = 250, while 3 hits and 4 misses give 180 - 280,
// which is clamped to 0.
std::int64_t payout(std::int64_t hits, std::int64_t misses) {
  return std::max<std::int64_t>(0, sat::saturating_sub(sat::saturating_mul<std::int64_t>(60, hits),
                                                       sat::saturating_mul<std::int64_t>(70, misses)));
}

Task<void> play(Script s) {
  for (int i = 0; i < 3; ++i) {
    co_await ops::play(s, "pong_beep");
    co_await s.sleep(0.5);
  }
  const bool second = co_await second_layout(s);
  PlayOpts music_opts;
  music_opts.gain = kMusicGain;
  music_opts.looping = true;
  const std::optional<VoiceHandle> music = co_await ops::play_opts(s, "pong_music", music_opts);
  const std::optional<common::PackInfo> found = co_await common::action_pack(s, music);
  if (!found) co_return;
  const common::PackInfo pack = *found;
  const Services svc = co_await services(s);

  double window = kFirstWindow;
  std::int64_t hits = 0;
  std::int64_t misses = 0;
  float rate = 1.0f;
  std::optional<Cue> cue;
  for (;;) {
    const script::Keys keys = s.keys();
    const double now = svc.clock.now(keys);
    if (!cue) {
      const auto action = static_cast<std::uint64_t>(svc.random->between(2, pack.actions));
      cue = Cue{action, co_await common::pack_sound(s, pack.dir, "a" + std::to_string(action)), now + kCueDelay};
      // The cue's start lies 25 ms ahead, so its keys are judged from the next frame on.
      co_await s.next_frame();
      continue;
    }
    bool over = false;
    // Every key of the frame counts, in key-code order: a stray key is a miss, not ignored.
    for (const KeyCode key : keys.pressed) {
      // A key pressed at or after the window's end, counted from the cue's start, ends the game at
      // once.
      if (!(millis(svc.clock.pressed_at(keys, key) - cue->start) < millis(window))) {
        over = true;
        break;
      }
      // After a hit the remaining keys of the frame are skipped. Wrong keys met before the hit
      // each count as a miss.
      if (game::action_of_key(key, second) == cue->action) {
        co_await ops::play(s, "pong_bell");
        window -= kHitNarrows;
        co_await economy::increase(s, "totalTaps", 1);
        stop(cue->voice);
        // Example: after 10 hits the music plays at rate 1.10.
        rate += 0.01f;
        if (music) music->set_rate(rate, 0.0f);
        hits = sat::saturating_add<std::int64_t>(hits, 1);
        cue.reset();
        break;
      }
      co_await ops::play(s, "pong_fail");
      misses = sat::saturating_add<std::int64_t>(misses, 1);
      window -= kMissNarrows;
    }
    if (over) break;
    if (cue) {
      const double elapsed = millis(now - cue->start);
      // Example: with the first window of 2.1 s, the cue is replayed once at 1.05 s, at rate 1.07.
      if (!cue->repeated && !(elapsed < millis(window / 2))) {
        if (cue->voice) cue->voice->stop_fade(0.005f);
        PlayOpts again;
        again.rate = kRepeatRate;
        cue->voice = co_await ui::ops::play_file(s, pack.dir, "a" + std::to_string(cue->action), again);
        cue->repeated = true;
      }
      // Misses keep the same cue, so with no right key it times out at window plus grace: 2.145 s
      // at first.
      if (!(elapsed < millis(window + kGrace))) break;
    }
    co_await s.next_frame();
  }

  if (cue) stop(cue->voice);
  if (music) music->stop_fade(0.3f);
  co_await ops::play(s, "pong_end");
  co_await ops::play_wait(s, "pong_endbgm");
  co_await ops::read(s, tr("pongend").arg("hits", hits).arg("misses", misses));
  if (hits == 0 && misses > 0) co_await economy::get_ach(s, "pongfail", false);
  if (hits > 25) co_await economy::get_ach(s, "pongfire", false);
  co_await economy::add_cash(s, payout(hits, misses), 0);
}

}  // namespace kelmoran::minis::react
