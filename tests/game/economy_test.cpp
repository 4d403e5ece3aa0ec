// The economy: cash, safeguards, counters, achievements and free plays, as tables of the record
// before and after, what the player hears and when, and what the save file holds afterwards.
#include "economy/rewards.hpp"
#include "state/economy.hpp"

#include "game/economy_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <regex>

namespace {

using economy_fixture::Stage;
using kelmoran::player::Player;
using kelmoran::script::Script;
namespace economy = kelmoran::economy;

// Both ends of the int64 range, used to show that cash, counters and safeguards saturate.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The row works out the result as balance + gain − cost, saturated, unless `keep_balance` is set.
// For "a loss": 100 + 50 − 80 = 70, spoken as losing 30, and totalCash stays 7. A zero change
// still creates an absent totalCash counter as 0, while a net loss leaves an absent counter
// absent.
struct CashCase {
  const char* name;
  std::int64_t balance;                   // before
  std::optional<std::int64_t> total_cash;  // "totalCash" before (absent: no counter)
  std::int64_t gain;
  std::int64_t cost;
  bool keep_balance;
  std::int64_t balance_after;
  std::optional<std::int64_t> total_cash_after;
  bool lost;                  // lastLost stamped
  const char* said;           // "" when nothing is said
  const char* sound;          // "" when nothing plays
};

// The ends of the range are spoken exactly.
const CashCase kCashCases[] = {
    {"zero change is saved, not announced", 10, std::nullopt, 0, 0, false, 10, 0, false, "", ""},
    {"a loss", 100, 7, 50, 80, false, 70, 7, true, "You lose 30 kelmcoins. You now have 70.", "lesscash"},
    {"a win counts as cash won", 0, std::nullopt, 100000, 0, false, 100000, 100000, false,
     "You win 100000 kelmcoins! You now have 100000.", "morecash"},
    {"balance may go negative", 5, std::nullopt, 0, 20, false, -15, std::nullopt, true,
     "You lose 20 kelmcoins. You now have -15.", "lesscash"},
    {"kept balance: recorded and announced only", 40, std::nullopt, 0, 25, true, 40, std::nullopt, true,
     "You lose 25 kelmcoins. You now have 40.", "lesscash"},
    {"balance and counter saturate at the top", kMax - 5, kMax - 1, 100, 0, false, kMax, kMax, false,
     "You win 100 kelmcoins! You now have 9223372036854775807.", "morecash"},
    {"a change beyond the range saturates", 0, std::nullopt, kMax, -5, false, kMax, kMax, false,
     "You win 9223372036854775807 kelmcoins! You now have 9223372036854775807.", "morecash"},
    {"a loss at the bottom saturates", kMin + 3, std::nullopt, 0, kMax, false, kMin, std::nullopt, true,
     "You lose 9223372036854775807 kelmcoins. You now have -9223372036854775808.", "lesscash"},
};

class CashTable : public ::testing::TestWithParam<CashCase> {};

TEST_P(CashTable, ChangesSavesAndAnnounces) {
  const CashCase& c = GetParam();
  Stage stage;
  stage.player().kelmcoins = c.balance;
  // The counter is set only when the row gives one, so rows with no counter check whether the
  // operation creates it.
  if (c.total_cash) stage.player().stats["totalCash"] = *c.total_cash;
  // This is taken before the operation starts, so any lastLost stamp must compare at or after it.
  const auto before = std::chrono::system_clock::now();
  // The row is captured by value. `run_op` keeps the callable alive for as long as the operation
  // runs.
  stage.start([c](Script s) { return economy::add_cash(s, c.gain, c.cost, c.keep_balance); });
  ASSERT_TRUE(stage.run());

  const Player& p = stage.player();
  EXPECT_EQ(p.kelmcoins, c.balance_after);
  const auto counter = p.stats.find("totalCash");
  // An absent counter is compared as nullopt.
  EXPECT_EQ(counter == p.stats.end() ? std::nullopt : std::optional(counter->second), c.total_cash_after);
  EXPECT_EQ(p.lastLost.has_value(), c.lost);
  if (c.lost) {
    EXPECT_TRUE(std::regex_match(*p.lastLost, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << *p.lastLost;
    // A plain string comparison orders these stamps correctly because both are the same
    // fixed-width UTC format.
    EXPECT_GE(*p.lastLost, economy::rfc3339_millis(before));
  }
  // Saved before anything is said.
  auto saved = stage.saved();
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, p);

  if (*c.said == '\0') {
    EXPECT_TRUE(stage.events.empty());
    // A silent change ends within a few frames: 0.05 s is 12 frames at 1/240 s.
    EXPECT_LT(stage.elapsed(), 0.05);
    return;
  }
  EXPECT_EQ(stage.said(), std::vector<std::string>{c.said});
  EXPECT_EQ(stage.sounds(), std::vector<std::string>{c.sound});
  // The words come in the operation's first frame, at time 0.
  EXPECT_EQ(stage.when("say", c.said), 0.0);
  // The sound follows 0.6 s after the words, and the operation ends 1.5 s after that.
  const double sound_at = *stage.when("sound", c.sound);
  // The sound may come up to two frames late. The 1e-9 allows for rounding in the sum of frame
  // steps.
  EXPECT_GE(sound_at, economy::kCashSoundDelay - 1e-9);
  EXPECT_LT(sound_at, economy::kCashSoundDelay + 2 * stage.dt);
  EXPECT_GE(stage.elapsed(), economy::kCashSoundDelay + economy::kCashAfterSound - 1e-9);
  EXPECT_LT(stage.elapsed(), economy::kCashSoundDelay + economy::kCashAfterSound + 4 * stage.dt);
}

// Rows are named by index because their descriptions contain spaces, which test names cannot hold.
INSTANTIATE_TEST_SUITE_P(Economy, CashTable, ::testing::ValuesIn(kCashCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Economy, LossTimeIsUtcWithMilliseconds) {
  using namespace std::chrono;
  EXPECT_EQ(economy::rfc3339_millis(system_clock::time_point(milliseconds(1796902676123))),
            "2026-12-10T11:37:56.123Z");
  EXPECT_EQ(economy::rfc3339_millis(system_clock::time_point(milliseconds(0))), "1970-01-01T00:00:00.000Z");
  // One millisecond before the epoch becomes .999 of the previous second and day, so negative
  // times round down rather than toward zero.
  EXPECT_EQ(economy::rfc3339_millis(system_clock::time_point(milliseconds(-1))), "1969-12-31T23:59:59.999Z");
}

TEST(Economy, SafeguardsGrantedAndRead) {
  struct Case {
    std::int64_t before;
    std::int64_t count;
    std::int64_t after;
    std::vector<std::string> said;
  };
  // A count of 0 or below changes nothing and says nothing. A count of 1 uses the singular
  // sentence and any larger count the plural one. kMax − 1 + 5 saturates to kMax.
  const Case cases[] = {
      {2, 0, 2, {}},
      {2, -2, 2, {}},
      {2, 1, 3, {"You got a safeguard! It saves you from one wrong or missed answer."}},
      {0, 3, 3, {"You got 3 safeguards! Each saves you from one wrong or missed answer."}},
      {kMax - 1, 5, kMax, {"You got 5 safeguards! Each saves you from one wrong or missed answer."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Stage stage;
    stage.player().safeguards = c.before;
    stage.start([n = c.count](Script s) { return economy::safeget(s, n); });
    ASSERT_TRUE(stage.run());
    EXPECT_EQ(stage.player().safeguards, c.after);
    EXPECT_EQ(stage.said(), c.said);
    EXPECT_TRUE(stage.sounds().empty());
    // Nothing granted: nothing written either.
    EXPECT_EQ(stage.saved().has_value(), c.count >= 1);
    if (c.count >= 1) EXPECT_EQ(stage.saved()->safeguards, c.after);
  }
}

// kMax − 2 + 10 saturates to kMax. The absent totalLevels counter starts from 3 and then adds 4 to
// make 7. Neither step is spoken or played.
TEST(Economy, CountersAddSilentlyAndSaturate) {
  Stage stage;
  stage.player().stats["totalTaps"] = kMax - 2;
  stage.start([](Script s) -> kelmoran::script::Task<void> {
    co_await economy::increase(s, "totalTaps", 10);
    co_await economy::increase(s, "totalLevels", 3);
    co_await economy::increase(s, "totalLevels", 4);
  });
  ASSERT_TRUE(stage.run());
  EXPECT_LT(stage.elapsed(), 0.05) << "counters take no time";
  EXPECT_TRUE(stage.events.empty());
  const auto saved = stage.saved();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->stats.at("totalTaps"), kMax);
  EXPECT_EQ(saved->stats.at("totalLevels"), 7);
}

TEST(Economy, AchievementsAreEarnedOnceInOrder) {
  Stage stage;
  stage.player().ach["intro"] = "intro";
  std::vector<bool> answers;
  // `get_ach` answers true when it announces something. That happens for an unearned id, or for an
  // earned one when the third argument asks for a reread; otherwise it answers false.
  stage.start([&answers](Script s) -> kelmoran::script::Task<void> {
    answers.push_back(co_await economy::get_ach(s, "w1", false));
    answers.push_back(co_await economy::get_ach(s, "w1", false));
    answers.push_back(co_await economy::get_ach(s, "intro", false));
    answers.push_back(co_await economy::get_ach(s, "intro", true));
  });
  ASSERT_TRUE(stage.run());
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false, true}));
  // The new one: its name, then its text; the reread: its text alone.
  EXPECT_EQ(stage.said(), (std::vector<std::string>{
                              "New achievement: First victory!",
                              "You completed your first pack. Save and quit is now available while playing.",
                              "You started Kelmoran for the first time. Listen, press, and keep the beat.",
                          }));
  // `sounds()` leaves out the reader's ui/text sounds, so they are counted here directly. The
  // fixture presses Enter on each reader so that the operation finishes.
  EXPECT_EQ(stage.count_sound("ui/textOpen"), 3u) << "each text is read with the line reader";
  const auto saved = stage.saved();
  ASSERT_TRUE(saved);
  // Each earned achievement is stored as id → id. The dump lists the keys in sorted order.
  EXPECT_EQ(saved->ach.dump(), R"({"intro":"intro","w1":"w1"})");
}

TEST(Economy, AlreadyEarnedWithoutRereadIsSilent) {
  Stage stage;
  stage.player().ach["fw"] = "fw";
  bool answer = true;
  stage.start([&answer](Script s) -> kelmoran::script::Task<void> { answer = co_await economy::get_ach(s, "fw", false); });
  ASSERT_TRUE(stage.run());
  EXPECT_FALSE(answer);
  EXPECT_TRUE(stage.events.empty());
  EXPECT_FALSE(stage.saved().has_value()) << "nothing changed, nothing written";
}

TEST(Economy, OneFreePlayPerUnlockedMiniGameAcrossRestarts) {
  Stage stage;
  Player& p = stage.player();
  p.minis = {{"slot", true}, {"dice", false}};
  // A free play is granted only for a mini-game present in `minis` with true, and only once,
  // because the grant is recorded in `freeplayUsed`.
  EXPECT_FALSE(economy::claim_free_play(*stage.ctx, "dice")) << "locked";
  EXPECT_FALSE(economy::claim_free_play(*stage.ctx, "memory")) << "not unlocked at all";
  EXPECT_TRUE(economy::claim_free_play(*stage.ctx, "slot"));
  EXPECT_FALSE(economy::claim_free_play(*stage.ctx, "slot"));

  // The flag is in the save, so a restart gives no second free play.
  auto reloaded = stage.saved();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->freeplayUsed, (std::map<std::string, bool>{{"slot", true}}));
  // The same check works on a decoded record, so the flag that was saved is enough to refuse a
  // second free play.
  EXPECT_FALSE(economy::claim_free_play(*reloaded, "slot"));
  // Refused claims leave no entry behind.
  EXPECT_TRUE(reloaded->freeplayUsed.count("dice") == 0);
}

TEST(Economy, TogetherNameReadAndStored) {
  Stage stage;
  // A fresh record has an empty name. Setting one also writes the save.
  EXPECT_EQ(economy::together_name(*stage.ctx), "");
  economy::set_together_name(*stage.ctx, "Ana");
  EXPECT_EQ(economy::together_name(*stage.ctx), "Ana");
  ASSERT_TRUE(stage.saved());
  EXPECT_EQ(stage.saved()->togetherName, "Ana");
}

}  // namespace
