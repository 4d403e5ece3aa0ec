/*
 * Plays a sound-memory game on the player's action pack. Each round appends one random action from
 * 2 to the pack's action count and plays the whole sequence; repeat then waits for the matching
 * action keys in order. A wrong key or four seconds of silence ends the game, which pays 150 per
 * sound of the last completed sequence and records that count in the player's stats.
 */
#include "minis/memory.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "economy/rewards.hpp"
#include "game/game_screen.hpp"
#include "state/beat.hpp"
#include "ui/ops.hpp"

#include <algorithm>

namespace kelmoran::minis::memory {
namespace {

using quorvane::Ctx;
using text::tr;
namespace ops = ui::ops;

constexpr double kSilence = 4.0;
constexpr std::int64_t kPerSound = 150;

// The action of this frame's keys the player answered with: the lowest of 2..k whose key in the
// player's layout went down.
std::optional<std::uint64_t> answered(const script::Keys& keys, bool second, std::uint32_t actions) {
  std::optional<std::uint64_t> best;
  // Several keys in one frame give one answer, the lowest action; keys with no action, or above
  // the pack's count, are ignored.
  for (const KeyCode key : keys.pressed) {
    const auto a = game::action_of_key(key, second);
    if (a && *a <= actions && (!best || *a < *best)) best = a;
  }
  return best;
}

// One answer phase: true when the whole sequence was repeated.
Task<bool> repeat(Script s, Services svc, std::vector<std::uint64_t> sequence, bool second, common::PackInfo pack) {
  std::size_t position = 0;
  double last = svc.clock.now(s.keys());
  for (;;) {
    const script::Keys keys = s.keys();
    const double now = svc.clock.now(keys);
    // The four seconds restart at each right answer, so they limit the gap between answers, not
    // the whole phase.
    if (!(now - last < kSilence)) co_return false;
    if (const auto a = answered(keys, second, pack.actions)) {
      if (*a != sequence[position]) co_return false;
      (void)co_await common::pack_sound(s, pack.dir, "o" + std::to_string(*a));
      co_await ops::play(s, "pong_bell");
      last = now;
      if (++position == sequence.size()) co_return true;
    }
    co_await s.next_frame();
  }
}

}  // namespace

Task<void> play(Script s) {
  const std::optional<common::PackInfo> found = co_await common::action_pack(s);
  if (!found) co_return;
  const common::PackInfo pack = *found;
  const bool second = co_await second_layout(s);
  co_await ops::read(s, tr("tut-memory"));
  const Services svc = co_await services(s);

  std::optional<quorvane::audio::VoiceHandle> count = co_await ops::play(s, "go_count");
  co_await s.sleep(0.7);
  if (count) count->stop();
  co_await ops::play(s, "go_count");
  co_await s.sleep(0.3);

  std::vector<std::uint64_t> sequence;
  for (;;) {
    co_await s.sleep(0.4);
    // With fewer than two actions the range collapses to 2..2, so every step is action 2.
    sequence.push_back(static_cast<std::uint64_t>(svc.random->between(2, std::max<std::uint32_t>(pack.actions, 2))));
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      if (i > 0) co_await s.sleep(0.5);
      (void)co_await common::pack_sound(s, pack.dir, "a" + std::to_string(sequence[i]));
    }
    if (!co_await repeat(s, svc, sequence, second, pack)) break;
  }

  std::optional<quorvane::audio::VoiceHandle> fail = co_await common::pack_sound(s, pack.dir, "fail");
  co_await ops::wait_voice(s, std::move(fail));
  // The last sequence was failed, so it counts one less: failing on a five-sound sequence pays 4
  // times 150, 600.
  const auto remembered = static_cast<std::int64_t>(sequence.size() - 1);
  co_await ops::read(s, tr("memory-sounds").arg("count", remembered));
  // The counter holds the last game's result, not the best one; it is saved with the payout.
  co_await economy::add_cash(s, quorvane::base::saturating_mul<std::int64_t>(remembered, kPerSound), 0, false,
                             [remembered](Ctx& ctx) {
                               ctx.state_mut<state::Beat>().player.stats["numberOfSounds"] = remembered;
                             });
}

}  // namespace kelmoran::minis::memory
