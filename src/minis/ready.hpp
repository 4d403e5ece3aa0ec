#pragma once
// The two-second timing game: a beep starts a clock and the player presses Space as near as
// possible to two seconds later, over five turns; points, combos, and a bonus turn for a press
// within six milliseconds of the mark.

#include "minis/common.hpp"

#include <cstdint>

namespace kelmoran::minis::ready {

enum class Call { Exact, Ok, Early, Late };

struct Judged {
  Call call = Call::Late;
  // The turn's points before any combo.
  std::int64_t points = 0;
};

// A press `t` milliseconds after the clock started, `t` already at the grain of `millis`.
Judged judge(double t);
// The milliseconds from the start `t0` to a press at `pressed` (game-clock seconds), rounded as
// every compared time is, and never below 0.
double press_ms(double pressed, double t0);

Task<void> play(Script s);

}  // namespace kelmoran::minis::ready
