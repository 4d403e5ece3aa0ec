#include "game/beat_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

using kelmoran::game::BeatClock;
using kelmoran::game::delay_to_next_boundary;
using kelmoran::game::MusicPosition;

// Frames of 1/240 s with a little jitter (up to 3 ms late): beat k fires in the first frame at or
// after origin + k * period, and its planned time never drifts from that grid.
TEST(BeatClock, NoDriftOverTenThousandBeats) {
  for (const double period : {0.37, 0.5, 0.123456789, 1.0 / 3.0}) {
    BeatClock clock;
    const double origin = 12.625;
    clock.start(origin, period);
    double now = origin;
    std::uint32_t fired = 0;
    unsigned step = 0;
    while (fired < 10000) {
      now += 1.0 / 240.0 + static_cast<double>(step++ % 7) * 0.0005;
      const auto due = clock.next_beat();
      ASSERT_TRUE(due);
      if (clock.poll(now)) {
        ++fired;
        ASSERT_GE(now, origin + period * fired) << "beat " << fired << " fired early";
        ASSERT_LT(now - (origin + period * fired), 1.0 / 240.0 + 0.0031) << "beat " << fired << " fired late";
        ASSERT_EQ(*clock.next_beat(), origin + period * (fired + 1.0)) << "drift at beat " << fired;
      }
    }
    EXPECT_EQ(clock.beat_number(), 10000u);
  }
}

// A frame that arrives several beats late fires only one beat; the missed beats follow one per
// frame, each still planned from the origin.
TEST(BeatClock, OneBeatPerFrameHoweverLate) {
  BeatClock clock;
  clock.start(1.0, 0.25);
  const double late = 1.0 + 0.25 * 5.5;
  EXPECT_TRUE(clock.poll(late));
  EXPECT_EQ(clock.beat_number(), 1u);
  EXPECT_EQ(*clock.next_beat(), 1.5);
  EXPECT_TRUE(clock.poll(late));
  EXPECT_TRUE(clock.poll(late));
  EXPECT_TRUE(clock.poll(late));
  EXPECT_TRUE(clock.poll(late));
  EXPECT_FALSE(clock.poll(late)) << "beat 6 is not due yet";
  EXPECT_EQ(clock.beat_number(), 5u);
  EXPECT_EQ(*clock.next_beat(), 2.5);
}

TEST(BeatClock, StoppedAndRestarted) {
  BeatClock clock;
  EXPECT_FALSE(clock.poll(1e9)) << "nothing due before a start";
  clock.start(0.0, 0.5);
  EXPECT_FALSE(clock.poll(0.499));
  EXPECT_TRUE(clock.poll(0.5)) << "due exactly at its time";
  clock.stop();
  EXPECT_FALSE(clock.poll(100.0));
  clock.start(10.0, 0.5);
  EXPECT_EQ(clock.beat_number(), 0u);
  EXPECT_FALSE(clock.poll(10.25));
  EXPECT_TRUE(clock.poll(10.5));
  EXPECT_FALSE(clock.poll(std::nan("")));
}

// The pause path: music played at rate 1, slowed to 0.1 over 0.5 s, stopped, sped up to 1 over
// 0.5 s; the beats restart on the music's next beat boundary. Times are multiples of 1/1024 s.
TEST(MusicPosition, PauseAndResumeRealignToTheMusic) {
  struct Case {
    double played;  // seconds at rate 1 before the pause
    double period;
    double expected_pos;
    double expected_delay;
  };
  const std::vector<Case> cases = {
      // 1.25 + 0.275 (slowing) + 0.275 (speeding up) = 1.8; 1.8 mod 0.5 = 0.3 -> 0.2 to go.
      {1.25, 0.5, 1.8, 0.2},
      // 0.7 + 0.55 = 1.25: a quarter beat to go.
      {0.7, 0.5, 1.25, 0.25},
      // 2.0 + 0.55 = 2.55 with 0.25 beats: 0.05 into a beat -> 0.2.
      {2.0, 0.25, 2.55, 0.2},
  };
  for (const auto& c : cases) {
    MusicPosition m;
    const double start = 100.0;
    m.clock = start;
    m.rate = 1.0;
    const double pause_at = start + c.played;
    const double stop_t = m.ramp(pause_at, 0.1, true);
    EXPECT_EQ(stop_t, pause_at + 0.5);
    m.update(stop_t, true);
    m.rate = 0.0;
    // Time passes in the pause menu; the stopped music does not advance.
    const double resume_at = stop_t + 37.0;
    m.update(resume_at, true);
    m.clock = resume_at;
    m.rate = 0.1;
    const double restart_t = m.ramp(resume_at, 1.0, true);
    m.update(restart_t, true);
    EXPECT_NEAR(m.pos, c.expected_pos, 1e-12) << c.played;
    EXPECT_NEAR(delay_to_next_boundary(m.pos, c.period), c.expected_delay, 1e-9) << c.played;
  }
}

TEST(MusicPosition, WithoutMusicOnlyTheClockMoves) {
  MusicPosition m;
  EXPECT_EQ(m.ramp(3.0, 0.1, false), 3.5);
  EXPECT_EQ(m.pos, 0.0);
  EXPECT_EQ(m.rate, 0.1);
  EXPECT_EQ(*m.clock, 3.5);
  m.update(10.0, false);
  EXPECT_EQ(m.pos, 0.0);
}

TEST(MusicPosition, DelayIsWithinOnePeriod) {
  EXPECT_EQ(delay_to_next_boundary(0.0, 0.5), 0.5);
  EXPECT_EQ(delay_to_next_boundary(-1.0, 0.5), 0.5);
  EXPECT_EQ(delay_to_next_boundary(0.125, 0.5), 0.375);
  EXPECT_EQ(delay_to_next_boundary(std::nan(""), 0.5), 0.5) << "NaN is not > 0: a whole period";
  EXPECT_EQ(delay_to_next_boundary(1.0, 0.5), 0.5) << "on a boundary: a whole period";
}

// Two clocks 9 s apart (the game clock ahead), read by a thread that a busy machine may preempt
// between readings: each case scripts what the two clocks give at each reading, as true time runs
// on. The offset kept is the true one, or within half a gap when every pair was split.
TEST(ClockOffset, APreemptedReadingDoesNotMoveTheOffset) {
  struct Case {
    const char* name;
    std::vector<double> stamps;  // the stamp clock at each of its readings
    std::vector<double> games;   // the game clock at each of its readings
    double expected;
    double tolerance;
  };
  const Case cases[] = {
      {"left alone", {1.0, 1.0}, {10.0}, 9.0, 0.0},
      // 20 ms pass between the first game reading and the stamp reading after it.
      {"preempted once", {1.0, 1.02, 1.02, 1.02}, {10.0, 10.02}, 9.0, 0.0},
      // Preempted right after the first stamp reading, as the old single pair was read.
      {"preempted before the game reading", {1.0, 1.02, 1.02, 1.02}, {10.02, 10.02}, 9.0, 0.0},
      // Every pair is split by a millisecond: the error is at most half of it.
      {"always split",
       {1.000, 1.001, 1.002, 1.003, 1.004, 1.005, 1.006, 1.007, 1.008, 1.009},
       {10.000, 10.002, 10.004, 10.006, 10.008},
       9.0,
       0.0005},
  };
  for (const Case& c : cases) {
    std::size_t s = 0, g = 0;
    const double offset = kelmoran::game::clock_offset([&] { return c.stamps.at(s++); }, [&] { return c.games.at(g++); });
    EXPECT_NEAR(offset, c.expected, c.tolerance + 1e-12) << c.name;
  }
}

}  // namespace
