// The reaction game and the two-second timing game on a game clock the test holds: presses are
// placed at exact times, so the boundaries are checked at the millisecond the rules name.
#include "minis/minis.hpp"
#include "minis/react.hpp"
#include "minis/ready.hpp"

#include "game/minis_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using kelmoran::script::Script;
using minis_fixture::Minis;
using quorvane::input::KeyCode;
namespace minis = kelmoran::minis;
namespace ready = kelmoran::minis::ready;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

auto play(std::string key) {
  return [key](Script s) { return minis::play(s, key); };
}

// The game clock in the test's hand: it stands still until the test moves it, so the start of a
// turn or a cue is read from a known value. It starts at an awkward time, whose doubles do not
// add up exactly.
class HeldClock {
public:
  explicit HeldClock(Minis& m) : m_(m) {
    minis::Services services = minis::services(*m.stage.ctx);
    services.clock = minis::GameClock([this] { return now; });
    m.stage.ctx->insert_state(std::move(services));
  }
  // The key goes down at exactly `at` on the game clock: stamped after the frame began, the press
  // has no age, so the snapshot dates it at its own time.
  void press_at(KeyCode key, double at) {
    now = at;
    m_.stage.ctx->input.key_down(key, false, std::chrono::steady_clock::now() + std::chrono::hours(1));
    m_.stage.frame();
    m_.stage.ctx->input.key_up(key);
  }

  double now = 86399.123456789;

private:
  Minis& m_;
};

// ---- Two seconds ----

TEST(TwoSeconds, JudgesEachPressByItsMillisecond) {
  struct Case {
    double ms;
    ready::Call call;
    std::int64_t points;
  };
  const Case cases[] = {
      {0.0, ready::Call::Early, 0},      {1980.0, ready::Call::Early, 0},   {1980.001, ready::Call::Ok, 640},
      {1990.0, ready::Call::Ok, 720},    {1999.999, ready::Call::Ok, 800},  {2000.0, ready::Call::Exact, 2000},
      {2003.0, ready::Call::Exact, 2000}, {2005.999, ready::Call::Exact, 2000}, {2006.0, ready::Call::Ok, 752},
      {2010.0, ready::Call::Ok, 720},    {2019.5, ready::Call::Ok, 648},    {2024.999, ready::Call::Ok, 600},
      {2025.0, ready::Call::Late, 0},    {9000.0, ready::Call::Late, 0},
  };
  // Starts whose sums with the press times are not exact doubles.
  for (const double t0 : {0.0, 0.1 + 0.025, 86399.123456789, 1.0e6 / 3.0}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.ms) + " ms after " + std::to_string(t0));
      const double t = ready::press_ms(t0 + c.ms / 1000.0, t0);
      const ready::Judged judged = ready::judge(t);
      EXPECT_EQ(judged.call, c.call);
      EXPECT_EQ(judged.points, c.points);
    }
  }
  // A press the snapshot dates before the start counts as 0 ms: early.
  EXPECT_EQ(ready::press_ms(10.0, 10.5), 0.0);
}

struct TurnsCase {
  const char* name;
  std::vector<double> presses;  // ms after each turn's start; a negative value: no press
  std::vector<std::string> said;
  std::int64_t paid;
};

const TurnsCase kTurnsCases[] = {
    {"five good presses build a combo",
     {1990, 1990, 1990, 1990, 1990},
     {"1.990 seconds: 720 points. 4 turns left.", "Combo of 2! 1440 bonus points.", "Combo of 5! 3600 bonus points.",
      "You scored 13680 points in 5 turns."},
     6840},
    {"an exact press gives a sixth turn; a late one ends the combo",
     {2003, 2010, -1, 1970, 2024, 2010},
     {"Exact! 2000 points and an extra turn.", "Combo of 2! 1440 bonus points.", "Too late! 3 turns left.",
      "Too early: 1.970 seconds. 2 turns left.", "2.024 seconds: 608 points. 1 turn left.",
      "Combo of 2! 1440 bonus points.", "You scored 6928 points in 6 turns."},
     3464},
    {"nothing but misses pays nothing", {1980, 2025, 0, -1, 3000}, {"You scored 0 points in 5 turns."}, 0},
};

TEST(TwoSeconds, TurnsCombosAndPayment) {
  for (const auto& c : kTurnsCases) {
    SCOPED_TRACE(c.name);
    Minis m;
    HeldClock clock(m);
    m.player().kelmcoins = 1;
    m.start(play("gogame"));
    std::size_t beeps = 0;
    for (double ms : c.presses) {
      // A turn starts with its beep; the clock stands still, so no second beep comes yet.
      ASSERT_TRUE(m.until("sound", "go_count", ++beeps));
      const double t0 = clock.now + 0.025;
      if (ms < 0) {
        // No press: the turn ends itself at 2025 ms, after the second, faster beep.
        clock.now = t0 + 0.975;
        m.stage.frame();
        ASSERT_TRUE(m.until("sound", "go_count", ++beeps));
        clock.now = t0 + 2.025;
        m.stage.frame();
      } else {
        clock.press_at(KeyCode::Space, t0 + ms / 1000.0);
      }
    }
    ASSERT_TRUE(m.stage.run(60));
    std::size_t at = 0;
    const auto said = m.stage.said();
    for (const auto& line : c.said) {
      while (at < said.size() && said[at].find(line) == std::string::npos) ++at;
      EXPECT_LT(at, said.size()) << "not said in order: " << line;
    }
    EXPECT_EQ(m.heard("sound", "go_shoot"), static_cast<std::size_t>(std::count_if(
                                                 c.presses.begin(), c.presses.end(), [](double p) { return p >= 0; })));
    EXPECT_EQ(m.player().kelmcoins, 1 + c.paid);
  }
}

// ---- Reaction ----

TEST(Reaction, PaysSixtyAHitLessSeventyAMissNeverBelowZero) {
  struct Case {
    std::int64_t hits, misses, paid;
  };
  const Case cases[] = {{30, 2, 1660}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {kMax, 0, kMax}, {kMax / 60, kMax, 0}};
  for (const auto& c : cases) EXPECT_EQ(minis::react::payout(c.hits, c.misses), c.paid) << c.hits << " " << c.misses;
}

// Whether a key at `offset` seconds after a cue's start still answers it: the window of the
// first cue is 2.1 s, and the second cue's is 2.07 s after one hit.
TEST(Reaction, AKeyAtOrAfterTheWindowEndsTheGame) {
  struct Case {
    const char* name;
    double first;   // seconds after the first cue's start: the right key
    double second;  // and after the second cue's start
    std::int64_t hits;
  };
  const Case cases[] = {
      {"both inside their windows", 2.099999, 2.069999, 2},
      {"the second at its narrowed window", 1.0, 2.07, 1},
      {"the first at the window", 2.1, 0.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Minis m({2, 3}, 3);
    HeldClock clock(m);
    m.player().kelmcoins = 0;
    m.start(play("react"));
    ASSERT_TRUE(m.until("pack", "a2"));
    // The half-window repeat is not played while the clock stands still; the press comes first.
    clock.press_at(KeyCode::Space, clock.now + 0.025 + c.first);
    if (c.hits > 0) {
      ASSERT_TRUE(m.until("pack", "a3"));
      clock.press_at(KeyCode::Tab, clock.now + 0.025 + c.second);
    }
    if (c.hits == 2) {
      // A third cue (with the action the game draws) is never answered.
      m.random->values.push_back(2);
      ASSERT_TRUE(m.until("pack", "a2", 2));
      clock.now += 5.0;
    }
    ASSERT_TRUE(m.stage.run(60));
    EXPECT_TRUE(m.said("Game over! " + std::to_string(c.hits) + " hit")) << c.hits;
    EXPECT_EQ(m.player().kelmcoins, 60 * c.hits);
    EXPECT_EQ(m.player().stats["totalTaps"], c.hits);
  }
}

TEST(Reaction, WrongKeysMissAndTheRightKeyMovesOn) {
  // Cues 2, 3, 2: a hit, a wrong key then the right one, then no answer.
  Minis m({2, 3, 2}, 3);
  m.player().kelmcoins = 0;
  m.start(play("react"));
  ASSERT_TRUE(m.until("pack", "a2"));
  m.stage.keys({KeyCode::Space});
  ASSERT_TRUE(m.until("pack", "a3"));
  m.stage.keys({KeyCode::Space});
  m.stage.keys({KeyCode::Tab});
  ASSERT_TRUE(m.until("pack", "a2", 2));
  ASSERT_TRUE(m.stage.run(60));
  EXPECT_EQ(m.heard("sound", "pong_bell"), 2u);
  EXPECT_EQ(m.heard("sound", "pong_fail"), 1u);
  EXPECT_TRUE(m.said("Game over! 2 hits and 1 miss."));
  EXPECT_TRUE(m.said("You win 50 kelmcoins"));
  m.expect_draws_used();
  // The unanswered cue was played again, a little faster, half a window in.
  std::vector<std::string> cues;
  for (const auto& e : m.stage.events)
    if (e.kind == "pack") cues.push_back(e.what);
  EXPECT_EQ(cues, (std::vector<std::string>{"a2", "a3", "a2", "a2"}));
}

TEST(Reaction, SilenceEndsTheGameAfterTheWindowAndItsGrace) {
  Minis m({4}, 5);
  m.player().kelmcoins = 10;
  m.start(play("react"));
  ASSERT_TRUE(m.until("pack", "a4"));
  const double cue = m.stage.events.back().at;
  ASSERT_TRUE(m.until("sound", "pong_end"));
  // The cue counts from 25 ms after its sound; the window of 2.1 s and 45 ms of grace follow.
  EXPECT_NEAR(*m.stage.when("sound", "pong_end") - cue, 0.025 + 2.1 + 0.045, 2.0 / 240.0);
  ASSERT_TRUE(m.stage.run(60));
  EXPECT_TRUE(m.said("Game over! 0 hits and 0 misses."));
  EXPECT_TRUE(m.player().ach.empty());
  EXPECT_EQ(m.player().kelmcoins, 10);
}

TEST(Reaction, AchievementsForNoHitAndForMoreThanTwentyFive) {
  struct Case {
    const char* name;
    int hits;
    bool miss;
    const char* achievement;
  };
  const Case cases[] = {{"one miss and no hit", 0, true, "pongfail"}, {"twenty-six hits", 26, false, "pongfire"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> draws(static_cast<std::size_t>(c.hits) + 1, 2);
    Minis m(draws, 2);
    m.start(play("react"));
    for (int i = 1; i <= c.hits; ++i) {
      ASSERT_TRUE(m.until("pack", "a2", static_cast<std::size_t>(i)));
      m.stage.keys({KeyCode::Space});
    }
    ASSERT_TRUE(m.until("pack", "a2", static_cast<std::size_t>(c.hits) + 1));
    if (c.miss) m.stage.keys({KeyCode::Tab});
    ASSERT_TRUE(m.stage.run(60));
    EXPECT_EQ(m.player().ach.size(), 1u);
    EXPECT_TRUE(m.player().ach.contains(c.achievement));
    m.expect_draws_used();
  }
}

}  // namespace
