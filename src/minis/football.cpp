/*
 * Runs a penalty shoot-out told through sound. play draws two distinct teams, loops a crowd clip,
 * and alternates the player's shots and dives until a side has five goals, saying the score after
 * each goal. Every clip goes through clip, which resolves the name against the match's variant, so
 * a missing recording yields no handle. say waits for its clip, while at only starts one panned by
 * direction. shot stages one penalty as a save, a wide ball or a goal.
 */
#include "minis/football.hpp"

#include "app/ctx.hpp"
#include "economy/rewards.hpp"
#include "state/economy.hpp"
#include "ui/ops.hpp"

#include <algorithm>

namespace kelmoran::minis::football {
namespace {

using quorvane::Ctx;
using quorvane::audio::PlayOpts;
using quorvane::audio::VoiceHandle;
namespace ops = ui::ops;

constexpr std::uint32_t kGoalsToWin = 5;
constexpr float kCrowdGain = 0.7f;
constexpr float kRamp = 0.05f;

// A clip name with a number drawn from 1 to `count`: one of the commentator's several takes.
std::string take(const Match& m, const std::string& stem, std::int64_t count) {
  return stem + std::to_string(m.services.random->between(1, count));
}

std::string team(std::int64_t t, int reading) {
  // Builds a team clip name: team 7 with reading 2 gives bw_team_7_2; the match uses readings 1
  // and 2 at different places in its sentences.
  return "bw_team_" + std::to_string(t) + "_" + std::to_string(reading);
}

void crowd_gain(const Match& m, float gain) {
  // The crowd handle is empty when no variant has bw_background, and every gain change is then
  // skipped.
  if (m.crowd) m.crowd->set_gain(gain, kRamp);
}

}  // namespace

float pan(Direction d) {
  if (d <= 1) return -0.8f;
  if (d >= 3) return 0.8f;
  return 0.0f;
}

Task<std::optional<VoiceHandle>> clip(Script s, Match m, std::string name, PlayOpts opts) {
  const std::optional<std::string> picked = co_await voiced_clip(s, std::move(name), m.variant);
  // No clip in this variant: callers get no handle, and say passes that empty optional on to
  // wait_voice.
  if (!picked) co_return std::nullopt;
  co_return co_await ops::play_opts(s, *picked, std::move(opts));
}

Task<void> say(Script s, Match m, std::string name) {
  std::optional<VoiceHandle> voice = co_await clip(s, m, std::move(name), PlayOpts{});
  co_await ops::wait_voice(s, std::move(voice));
}

Task<void> at(Script s, Match m, std::string name, Direction d) {
  PlayOpts opts;
  opts.pan = pan(d);
  (void)co_await clip(s, std::move(m), std::move(name), std::move(opts));
}

Task<std::optional<Direction>> choose_direction(Script s, Match m) {
  static const char* const kNames[] = {"bw_left", "bw_center", "bw_right"};
  // Starts centred; each arrow press moves one step, clamped to 1..3, and announces the new side
  // panned there, so Left at 1 repeats bw_left.
  Direction d = 2;
  for (;;) {
    const script::Keys keys = s.keys();
    if (keys.is_pressed(KeyCode::Enter)) co_return d;
    // Escape gives no direction, which makes play return mid-match with no achievement, though
    // safeguards already earned stay.
    if (keys.is_pressed(KeyCode::Escape)) co_return std::nullopt;
    const bool left = keys.is_pressed(KeyCode::ArrowLeft);
    if (left || keys.is_pressed(KeyCode::ArrowRight)) {
      d = left ? std::max(d - 1, 1) : std::min(d + 1, 3);
      co_await at(s, m, kNames[d - 1], d);
    }
    co_await s.next_frame();
  }
}

// The crowd's answer to a save or a miss under the commentator's words, both heard out; then the
// crowd comes back up and the match pauses.
static Task<void> crowd_and_words(Script s, Match m, std::string crowd, std::string words, double pause) {
  // The crowd clip is started, not awaited, so it plays under the words; waiting on it after the
  // words makes the pause begin once both are done.
  std::optional<VoiceHandle> voice = co_await clip(s, m, std::move(crowd), PlayOpts{});
  co_await say(s, m, std::move(words));
  co_await ops::wait_voice(s, std::move(voice));
  crowd_gain(m, kCrowdGain);
  co_await s.sleep(pause);
}

Task<Result> shot(Script s, Match m, Direction shooter, Direction keeper, Direction player) {
  crowd_gain(m, 0.3f);
  co_await at(s, m, take(m, "bw_chuta", 4), shooter);
  co_await s.sleep(0.22);
  // Equal directions mean a save before any draw; otherwise a draw of 1 from 1..4 sends the ball
  // wide, and any other draw is a goal.
  if (shooter == keeper) {
    co_await at(s, m, take(m, "bw_parar", 3), keeper);
    co_await s.sleep(0.3);
    std::string cheer = take(m, "bw_paradon", 3);
    std::string words = take(m, "bw_mal", 3);
    co_await crowd_and_words(s, m, std::move(cheer), std::move(words), 0.7);
    co_return Result::Saved;
  }
  co_await at(s, m, take(m, "bw_portero", 2), keeper);
  co_await s.sleep(0.2);
  if (m.services.random->between(1, 4) == 1) {
    // The ball goes wide on the side the player chose, whoever shot it.
    co_await at(s, m, take(m, "bw_falta", 7), player);
    co_await s.sleep(0.4);
    std::string groan = take(m, "bw_falton", 4);
    std::string words = take(m, "bw_cfalta", 3);
    co_await crowd_and_words(s, m, std::move(groan), std::move(words), 0.4);
    co_return Result::Missed;
  }
  std::optional<VoiceHandle> roar = co_await clip(s, m, take(m, "bw_sgol", 7), PlayOpts{});
  co_await say(s, m, take(m, "bw_gol", 6));
  co_await ops::wait_voice(s, std::move(roar));
  co_return Result::Goal;
}

Task<void> scoreline(Script s, Match m, std::uint32_t a, std::uint32_t b, std::int64_t t1, std::int64_t t2) {
  // Example: player 3, computer 1, teams 4 and 9 says a bw_marc take, bw_team_4_2, bw_3_1,
  // bw_team_9_1, bw_1_2.
  co_await say(s, m, take(m, "bw_marc", 3));
  co_await say(s, m, team(t1, 2));
  co_await say(s, m, "bw_" + std::to_string(a) + "_1");
  co_await say(s, m, team(t2, 1));
  co_await say(s, m, "bw_" + std::to_string(b) + "_2");
}

Task<void> play(Script s) {
  Match m;
  m.variant = co_await clip_variant(s);
  m.services = co_await services(s);
  PlayOpts crowd;
  crowd.gain = kCrowdGain;
  crowd.looping = true;
  m.crowd = co_await clip(s, m, "bw_background", crowd);
  Random& random = *m.services.random;
  const std::int64_t t1 = random.between(1, 10);
  // Redrawn until it differs, so the two teams are always distinct.
  std::int64_t t2 = random.between(1, 10);
  while (t2 == t1) t2 = random.between(1, 10);

  co_await say(s, m, take(m, "bw_intro", 3));
  co_await say(s, m, team(t1, 1));
  co_await say(s, m, "bw_vs");
  co_await say(s, m, team(t2, 2));

  std::uint32_t ours = 0;
  std::uint32_t theirs = 0;
  bool player_shoots = true;
  // The player shoots first and the turn passes after every penalty, saved or missed too, so only
  // a side reaching five ends the loop.
  while (ours < kGoalsToWin && theirs < kGoalsToWin) {
    co_await say(s, m, "bw_turn");
    co_await say(s, m, team(player_shoots ? t1 : t2, 2));
    if (player_shoots) {
      co_await say(s, m, "bw_where");
      const std::optional<Direction> d = co_await choose_direction(s, m);
      if (!d) co_return;
      const auto keeper = static_cast<Direction>(random.between(1, 3));
      if (co_await shot(s, m, *d, keeper, *d) == Result::Goal) {
        ++ours;
        crowd_gain(m, 0.6f);
        co_await scoreline(s, m, ours, theirs, t1, t2);
      }
    } else {
      co_await say(s, m, "bw_dwhere");
      const std::optional<Direction> d = co_await choose_direction(s, m);
      if (!d) co_return;
      co_await say(s, m, take(m, "bw_prepara", 4));
      co_await s.sleep(drawn_seconds(*m.services.random, 2000, 3800));
      const auto shooter = static_cast<Direction>(random.between(1, 3));
      const Result result = co_await shot(s, m, shooter, *d, *d);
      if (result == Result::Saved) {
        // Each save as keeper adds one safeguard at once, kept even if the player later leaves
        // with Escape.
        co_await s.with([](Ctx& ctx) { economy::add_safeguards(ctx, 1); });
      } else if (result == Result::Goal) {
        ++theirs;
        crowd_gain(m, kCrowdGain);
        co_await scoreline(s, m, ours, theirs, t1, t2);
      }
    }
    player_shoots = !player_shoots;
  }

  crowd_gain(m, 0.3f);
  co_await say(s, m, "bw_ganador");
  co_await s.sleep(drawn_seconds(*m.services.random, 500, 1200));
  // The loop ends only when a side has exactly five, so ours below five means the computer's team
  // won.
  const std::int64_t winner = ours == kGoalsToWin ? t1 : t2;
  co_await say(s, m, team(winner, 2));
  PlayOpts party;
  party.gain = 0.4f;
  party.looping = true;
  const std::optional<VoiceHandle> celebration = co_await clip(s, m, "bw_ganar", party);
  if (m.crowd) m.crowd->stop();
  co_await say(s, m, "bw_himno" + std::to_string(winner));
  if (celebration) celebration->stop();
  if (theirs == kGoalsToWin) co_await economy::get_ach(s, "fl", false);
  if (ours == kGoalsToWin) co_await economy::get_ach(s, "fw", false);
}

}  // namespace kelmoran::minis::football
