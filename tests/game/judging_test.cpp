#include "game/judging.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace kelmoran::game;

// Press times against a beat's reference point, in multiples of 1/1024 s so every time is exact.
TEST(Judging, PressAgesAgainstTheBeat) {
  struct Case {
    double period;
    double after_reference;  // seconds from the reference point to the press
    std::uint64_t accuracy;
    std::int64_t points;
  };
  const std::vector<Case> cases = {
      {0.5, 0.25, 100, 700},          // half a beat after the reference: the best answer
      {0.5, 0.0, 0, 0},               // at the reference point
      {0.5, 0.5, 0, 0},               // one whole beat after it
      {0.5, 0.75, 0, 0},              // 1.5 beats after: below 0, clamped
      {0.5, 0.125, 50, 350},          // a quarter beat: half way
      {0.5, 0.375, 50, 350},          // three quarters: half way on the other side
      {0.25, 0.125, 100, 1400},       // faster beats earn more
      {0.5, 0.25 - 1.0 / 1024, 100, 700},  // 0.98 ms early still rounds up to 100
      {0.5, 1.0 / 1024, 1, 7},        // just after the reference: ceil(0.39) = 1
      {1.0, 0.5, 100, 350},
  };
  // The reference point itself is chosen exact; the beat lies 0.025 s before it.
  const double cue = 64.0;
  const double beat = cue - kCueDelay;
  for (const auto& c : cases) {
    const double press = cue + c.after_reference;
    const double l = answer_offset_ms(press, cue, std::nullopt, beat, c.period);
    const auto acc = accuracy(l, c.period * 1000.0);
    EXPECT_EQ(acc, c.accuracy) << "period " << c.period << " after " << c.after_reference;
    EXPECT_EQ(answer_points(acc, c.period * 1000.0), c.points) << "period " << c.period;
  }
}

// Presses outside the beat's window fall back to the time since the beat started (or since the
// pause began), and without a reference point at all likewise.
TEST(Judging, OffsetFallsBackOutsideTheWindow) {
  const double beat = 10.0;
  const double cue = beat + kCueDelay;
  // 2.5 beats after the reference: more than two beats, so measured from the beat's start.
  EXPECT_DOUBLE_EQ(answer_offset_ms(cue + 1.25, cue, std::nullopt, beat, 0.5), 1275.0);
  // Before the reference point (L < 0).
  EXPECT_DOUBLE_EQ(answer_offset_ms(beat + 0.0078125, cue, std::nullopt, beat, 0.5), 7.8125);
  // Paused: measured up to the pause.
  EXPECT_DOUBLE_EQ(answer_offset_ms(cue + 5.0, cue, beat + 0.25, beat, 0.5), 250.0);
  // No reference point yet.
  EXPECT_DOUBLE_EQ(answer_offset_ms(beat + 0.5, std::nullopt, std::nullopt, beat, 0.5), 500.0);
  // Exactly two beats after the reference is still inside.
  EXPECT_DOUBLE_EQ(answer_offset_ms(cue + 1.0, cue, std::nullopt, beat, 0.5), 1000.0);
}

TEST(Judging, NonFiniteInputsScoreNothing) {
  EXPECT_EQ(accuracy(std::nan(""), 500.0), 0u);
  EXPECT_EQ(accuracy(250.0, 0.0), 0u);
  EXPECT_EQ(accuracy(std::numeric_limits<double>::infinity(), 500.0), 0u);
  EXPECT_EQ(answer_points(100, 0.0), std::numeric_limits<std::int64_t>::max()) << "saturates";
  EXPECT_EQ(answer_points(0, 0.0), 0) << "0/0 is NaN, which gives 0";
}

TEST(Judging, BeatPeriodOfALevel) {
  const double nan = std::nan("");
  const std::vector<double> bpms = {1000.0, 500.0, 250.0, 0.5, 60001.0, 1.0, 60000.0, nan, -3.0};
  struct Case {
    std::uint64_t level;
    double period;
  };
  const std::vector<Case> cases = {
      {1, 0.5},  {2, 0.25}, {3, 0.5} /* below 1 ms */, {4, 0.5} /* above 60 s */,
      {5, 0.001}, {6, 60.0}, {7, 0.5}, {8, 0.5}, {9, 0.5} /* past the list */, {~0ull, 0.5},
  };
  for (const auto& c : cases) EXPECT_EQ(beat_period(bpms, c.level), c.period) << "level " << c.level;
}

TEST(Judging, LevelBonus) {
  // Level 2 completed with 8 answers of 100 at 500 ms, level 3 about to start.
  const std::vector<std::uint64_t> acc(8, 100);
  const std::vector<std::int64_t> pts(8, 700);
  auto b = level_bonus(acc, pts, 3);
  EXPECT_EQ(b.bonus, 2667);
  EXPECT_EQ(b.mean_accuracy, 100u);
  EXPECT_EQ(b.trend_step, 1);

  // No answers: 100 x the next level + 500, and the trend goes down.
  b = level_bonus({}, {}, 4);
  EXPECT_EQ(b.bonus, 900);
  EXPECT_EQ(b.trend_step, -1);

  // A floored mean of exactly 90 leaves the trend; 89 lowers it.
  const std::vector<std::uint64_t> ninety = {90, 91};
  const std::vector<std::int64_t> p2 = {10, 11};
  b = level_bonus(ninety, p2, 2);
  EXPECT_EQ(b.trend_step, 0);
  EXPECT_EQ(b.mean_accuracy, 90u);
  // 200 + round(2 * 90 * 10 / 300 = 6) + 500
  EXPECT_EQ(b.bonus, 706);
  const std::vector<std::uint64_t> low = {89, 90};
  EXPECT_EQ(level_bonus(low, p2, 2).trend_step, -1);

  // round(n*A*P/300) rounds halves away from zero: 1 * 3 * 50 / 300 = 0.5 -> 1.
  const std::vector<std::uint64_t> one = {3};
  const std::vector<std::int64_t> fifty = {50};
  EXPECT_EQ(level_bonus(one, fifty, 2).bonus, 701);
}

TEST(Judging, HugeValuesSaturate) {
  const std::vector<std::uint64_t> acc(4, 100);
  const std::vector<std::int64_t> pts(4, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(level_bonus(acc, pts, 2).bonus, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(level_bonus({}, {}, ~0ull).bonus, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(level_length_max(~0ull), ~0ull);
  EXPECT_EQ(level_length_min(1), 7u);
  EXPECT_EQ(level_length_max(1), 7u);
  EXPECT_EQ(level_length_min(10), 16u);
  EXPECT_EQ(level_length_max(10), 25u);
}

TEST(Judging, SafeguardSoundRisesAsTheyRunOut) {
  EXPECT_FLOAT_EQ(safeguard_rate(0, 3), 1.6f);
  EXPECT_FLOAT_EQ(safeguard_rate(3, 3), static_cast<float>(1.6 - 0.7 * 3.0 / 4.0));
  EXPECT_GT(safeguard_rate(1, 5), safeguard_rate(4, 5));
  EXPECT_FLOAT_EQ(cling_rate(0), 1.0f);
  EXPECT_FLOAT_EQ(cling_rate(100), 1.0f + 100.0f / 101.0f);
}

}  // namespace
