/*
 * Runs the two-second timing game over five turns, with one more turn for each exact press. Each
 * turn plays a beep, sets t0 25 ms later and checks every frame until Space is pressed or 2025 ms
 * have passed. The press is judged, a running combo can multiply the points and the points go into
 * the score. The cash paid is half the score, rounded up.
 */
#include "minis/ready.hpp"

#include "base/saturating.hpp"
#include "economy/rewards.hpp"
#include "ui/ops.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kelmoran::minis::ready {
namespace {

using quorvane::audio::PlayOpts;
using text::Text;
using text::tr;
namespace ops = ui::ops;
namespace sat = quorvane::base;

constexpr std::int64_t kTurns = 5;
constexpr std::int64_t kExactPoints = 2000;
constexpr double kStartDelay = 0.025;
// A faster second beep at 975 ms helps the player keep the tempo.
constexpr double kSecondBeep = 975.0;
constexpr double kLate = 2025.0;

// The time the player hears for a press: how long after the beep it came, the number the rules
// ask to be two (a second more would tell a press at 1.99 s that it came at 2.99 s).
Text seconds(double t) { return Text::raw(fmt::format("{:.3f}", t / 1000.0)); }

}  // namespace

Judged judge(double t) {
  // Example: t = 1990 or t = 2010 falls to the last line and gives 8 x round(100 - 10) = 720,
  // while t = 2024 gives 608.
  if (t >= 2000.0 && t < 2006.0) return {Call::Exact, kExactPoints};
  if (t <= 1980.0) return {Call::Early, 0};
  if (t >= kLate) return {Call::Late, 0};
  return {Call::Ok, sat::saturating_mul<std::int64_t>(8, sat::saturating_round<std::int64_t>(100.0 - std::fabs(t - 2000.0)))};
}

// A press that lands inside the start delay before t0 counts as 0 ms, which is judged early.
double press_ms(double pressed, double t0) { return std::fmax(0.0, millis(pressed - t0)); }

Task<void> play(Script s) {
  co_await ops::read(s, tr("go-intro"));
  const Services svc = co_await services(s);
  std::int64_t left = kTurns;
  std::int64_t total = kTurns;
  std::int64_t combo = 0;
  std::int64_t score = 0;
  while (left > 0) {
    co_await ops::play(s, "go_count");
    const double t0 = svc.clock.now(s.keys()) + kStartDelay;
    bool second_beep = false;
    std::int64_t points = 0;
    for (;;) {
      const script::Keys keys = s.keys();
      if (keys.is_pressed(KeyCode::Space)) {
        const double t = press_ms(svc.clock.pressed_at(keys, KeyCode::Space), t0);
        co_await ops::play(s, "go_shoot");
        const Judged judged = judge(t);
        points = judged.points;
        switch (judged.call) {
          case Call::Exact:
            co_await ops::play(s, "go_exact");
            // Raising left and total together makes the loop run one more turn and puts that turn
            // in the final count.
            left = sat::saturating_add<std::int64_t>(left, 1);
            total = sat::saturating_add<std::int64_t>(total, 1);
            ++combo;
            co_await ops::read(s, tr("go-exact"));
            break;
          case Call::Early:
            co_await ops::play(s, "go_early");
            combo = 0;
            // left - 1 is passed because left only drops at the end of the turn.
            co_await ops::read(s, tr("go-early").arg("seconds", seconds(t)).arg("turns", left - 1));
            break;
          case Call::Late:
            co_await ops::play(s, "go_late");
            combo = 0;
            co_await ops::read(s, tr("go-late").arg("turns", left - 1));
            break;
          case Call::Ok:
            co_await ops::play(s, "go_ok");
            ++combo;
            co_await ops::read(
                s, tr("go-ok").arg("seconds", seconds(t)).arg("points", points).arg("turns", left - 1));
            break;
        }
        break;
      }
      const double elapsed = millis(svc.clock.now(keys) - t0);
      if (!second_beep && !(elapsed < kSecondBeep)) {
        PlayOpts faster;
        faster.rate = 1.4f;
        co_await ops::play_opts(s, "go_count", faster);
        second_beep = true;
      }
      // No press by 2025 ms is handled just like a late press.
      if (!(elapsed < kLate)) {
        points = 0;
        co_await ops::play(s, "go_late");
        combo = 0;
        co_await ops::read(s, tr("go-late").arg("turns", left - 1));
        break;
      }
      co_await s.next_frame();
    }
    if (points >= 1 && combo >= 2) {
      co_await ops::play(s, "go_combo");
      // The amount read out is the bonus alone. For example, a combo of 2 with 720 points
      // announces 1440, and the score gains 720 x 3 = 2160.
      co_await ops::read(s, tr("combo").arg("combo", combo).arg("points", sat::saturating_mul(points, combo)));
      points = sat::saturating_mul(points, combo + 1);
    }
    score = sat::saturating_add(score, points);
    --left;
  }
  co_await ops::read(s, tr("go-over").arg("score", score).arg("turns", total));
  // The score is never negative, so this rounds half up: a score of 2161 pays 1081.
  co_await economy::add_cash(s, score / 2 + score % 2, 0);
}

}  // namespace kelmoran::minis::ready
