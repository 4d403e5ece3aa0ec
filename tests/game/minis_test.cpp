// The mini-games played by keys over scripted draws: each game's payouts as a table, the menu's
// buying, free play and mission credits, and the timed games on a hand-moved game clock.
#include "economy/credits.hpp"
#include "minis/code.hpp"
#include "minis/common.hpp"
#include "minis/dice.hpp"
#include "minis/highlow.hpp"
#include "minis/minis.hpp"

#include "game/minis_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using kelmoran::script::Script;
using minis_fixture::Minis;
using quorvane::input::KeyCode;
namespace minis = kelmoran::minis;

// The saturation cases of dice and double-or-nothing expect exactly this value instead of a
// wrapped negative.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The key is captured by value, so the returned op can run after the caller's string is gone.
auto play(std::string key) {
  return [key](Script s) { return minis::play(s, key); };
}

bool earned(kelmoran::player::Player& p, const std::string& id) { return p.ach.contains(id); }

// ---- Shared services ----

TEST(MiniServices, VoicedClipsFallBackThroughTheLowerLanguages) {
  // Clip names prefixed by a language folder number, as registered in the audio library. Each clip
  // exists in only one folder here.
  const std::set<std::string> library = {"1/doub_intro", "2/doub_winner", "3/doub_loser"};
  const auto has = [&](const std::string& n) { return library.count(n) != 0; };
  struct Case {
    std::optional<std::int64_t> lang;
    const char* clip;
    std::optional<std::string> picked;
  };
  // clip_variant turns the language into a starting folder. pick_clip then looks there and falls
  // back through the lower-numbered folders, but never through higher ones.
  const Case cases[] = {
      {std::nullopt, "doub_intro", "1/doub_intro"},  // no language: English
      {7, "doub_intro", "1/doub_intro"},             // an unknown language: English
      {3, "doub_intro", "1/doub_intro"},             // Portuguese, only the English clip exists
      {3, "doub_winner", "2/doub_winner"},           // Portuguese falls back to Spanish first
      {3, "doub_loser", "3/doub_loser"},
      {1, "doub_winner", std::nullopt},              // English never takes another language's clip
      {2, "missing", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minis::pick_clip(has, c.clip, minis::clip_variant(c.lang)), c.picked)
        << c.clip << " for language " << c.lang.value_or(0);
  }
}

TEST(MiniServices, StakeChooser) {
  struct Case {
    const char* name;
    std::int64_t cash;
    std::vector<KeyCode> keys;  // before the choice
    const char* choice;         // "" when no menu opens
    std::int64_t cash_after;
    const char* said;
  };
  // bet(s, 2500, 500) has a minimum of 2500 and a step of 500. Two steps right from 2500 reach
  // 3500, but with 3000 cash the slider stops at 3000.
  const Case cases[] = {
      {"below the minimum nothing is taken", 2499, {}, "", 2499, "You need at least 2500 kelmcoins"},
      {"exactly the minimum", 2500, {}, "ok", 0, "You lose 2500 kelmcoins"},
      {"two steps up", 10000, {KeyCode::ArrowRight, KeyCode::ArrowRight}, "ok", 6500, "You lose 3500 kelmcoins"},
      {"the slider stops at the cash held", 3000, {KeyCode::ArrowRight, KeyCode::ArrowRight}, "ok", 0,
       "You lose 3000 kelmcoins"},
      {"backing out takes nothing", 10000, {}, "back", 10000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Minis m;
    m.player().kelmcoins = c.cash;
    // The outer optional is set once the task has finished. The inner one holds a stake only when
    // cash was taken.
    std::optional<std::optional<std::int64_t>> result;
    m.start([&result](Script s) -> kelmoran::script::Task<void> { result = co_await minis::bet(s, 2500, 500); });
    // Below the minimum no menu opens, so the test only runs the task to its end.
    if (*c.choice != '\0') {
      ASSERT_NE(m.menu(), nullptr);
      for (auto k : c.keys) m.stage.keys({k});
      ASSERT_TRUE(m.choose(c.choice));
    }
    ASSERT_TRUE(m.stage.run());
    EXPECT_EQ(m.player().kelmcoins, c.cash_after);
    ASSERT_TRUE(result);
    // A stake is reported exactly when the cash changed, so a refusal and a backing-out both yield
    // an empty result.
    EXPECT_EQ(result->has_value(), c.cash != c.cash_after);
    if (*c.said != '\0') {
      EXPECT_TRUE(m.said(c.said));
    }
  }
}

// ---- Slot machine ----

struct SlotCase {
  const char* name;
  std::int64_t cash;
  // The first draw is also the delay between reels, in milliseconds; the check below turns it into
  // seconds.
  std::vector<std::int64_t> draws;  // delay, r1, r2, r3, [symbol], then the settlement's draws
  std::int64_t cash_after;
  // The pack sound each reel played, in reel order, read from the timeline.
  std::vector<std::string> reels;
  const char* sound;
  const char* achievement;
};

// Every case stakes the minimum of 2500. A win of 80 percent adds 2000 and one of 100 percent adds
// 2500. The expected losses fit a base equal to the lower of the stake and the cash left after it.
// With 10000 cash, 7500 remain, the base is 2500, and 20 percent adds 500, so 3000 go and 7000
// stay. With 3500 cash, the base is the 1000 left, and 60 percent gives 600, so 3100 go and 400
// stay.
const SlotCase kSlotCases[] = {
    {"three equal at 80 percent", 10000, {2500, 3, 3, 3, 5, 2, 80}, 12000, {"a3", "a3", "a3"}, "slot_win_2", "slotwin"},
    {"three equal at 100 percent", 10000, {3100, 4, 4, 4, 7, 4, 100}, 12500, {"a4", "a4", "a4"}, "slot_win_4",
     "slotwin"},
    {"the special symbol after a pair", 10000, {2500, 4, 4, 2, 1, 20}, 7000, {"a4", "a4", "a1"}, "slot_lose_3", ""},
    {"a pair without the symbol gives the stake back", 10000, {2500, 5, 5, 2, 2}, 10000, {"a5", "a5", "a2"},
     "slot_lose_1", "frust"},
    {"a pair on the last reel", 10000, {2500, 2, 3, 3}, 10000, {"a2", "a3", "a3"}, "slot_lose_1", "frust"},
    {"all different: the loss is taken on the stake", 10000, {2500, 2, 3, 4, 20}, 7000, {"a2", "a3", "a4"},
     "slot_lose_2", "catslots"},
    {"all different: the cash left is the base when lower", 3500, {2500, 2, 3, 4, 60}, 400, {"a2", "a3", "a4"},
     "slot_lose_2", "catslots"},
};

class SlotTable : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotTable, PaysByTheReels) {
  const SlotCase& c = GetParam();
  Minis m(c.draws);
  m.player().kelmcoins = c.cash;
  m.start(play("slot"));
  // "ok" accepts the stake slider untouched, at its minimum.
  ASSERT_TRUE(m.choose("ok"));
  ASSERT_TRUE(m.stage.run(120));
  EXPECT_EQ(m.player().kelmcoins, c.cash_after);
  EXPECT_EQ(m.pack_sounds(), c.reels);
  EXPECT_EQ(m.heard("sound", c.sound), 1u);
  if (*c.achievement != '\0') {
    EXPECT_TRUE(earned(m.player(), c.achievement));
  }
  // The first draw asked is the reel delay, in the range 2500 to 3100.
  EXPECT_EQ(m.random->asked.front(), (std::pair<std::int64_t, std::int64_t>{2500, 3100}));
  m.expect_draws_used();
  // The reels stop one delay apart, and the wheel turns one more delay after the last.
  const double delay = static_cast<double>(c.draws[0]) / 1000.0;
  const auto wheel = m.stage.when("sound", "slot_wheel");
  const auto settled = m.stage.when("sound", c.sound);
  ASSERT_TRUE(wheel && settled);
  // From the wheel's start to the settlement sound spans four delays: one per reel stop and one
  // more after the last. The tolerance allows for frame steps.
  EXPECT_NEAR(*settled - *wheel, 4 * delay, 0.02);
  // What the save holds is what the player has.
  const auto saved = m.stage.saved();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->kelmcoins, c.cash_after);
}

// Cases are named case0, case1, and so on, by their index in the table.
INSTANTIATE_TEST_SUITE_P(Minis, SlotTable, ::testing::ValuesIn(kSlotCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Slots, TooLittleCashOrBackingOutTakesNothingAndDrawsNothing) {
  // With 2499 the stake chooser refuses. With 9000 the player escapes the stake menu. In both, no
  // cash moves and no random draw is asked for.
  for (const bool back : {false, true}) {
    Minis m;
    m.player().kelmcoins = back ? 9000 : 2499;
    m.start(play("slot"));
    if (back) {
      ASSERT_TRUE(m.menu());
      m.stage.keys({KeyCode::Escape});
    }
    ASSERT_TRUE(m.stage.run());
    EXPECT_EQ(m.player().kelmcoins, back ? 9000 : 2499);
    EXPECT_TRUE(m.random->asked.empty());
    EXPECT_EQ(m.heard("sound", "slot_wheel"), 0u);
  }
}

// ---- Dice ----

struct DiceCase {
  const char* name;
  std::vector<std::int64_t> faces;
  std::int64_t paid;
};

// The pot starts at 5000. A 2 or 4 multiplies it and a 3 or 5 divides it with truncation: 5000 / 3
// = 1666, and 5000 / 125 = 40 after three fives. Six fives reach 5000 / 15625 = 0. Thirty-two
// fours would give 5000 × 4^32, which exceeds int64, so the pot must stop at kMax.
const DiceCase kDiceCases[] = {
    {"a first 6 pays the pot", {6}, 5000},
    {"2 then 6", {2, 6}, 10000},
    {"3 then 6 truncates", {3, 6}, 1666},
    {"5, 5, 5, 6", {5, 5, 5, 6}, 40},
    {"a 1 loses the pot", {2, 4, 1}, 0},
    {"a pot divided down to 0 pays nothing", {5, 5, 5, 5, 5, 5, 6}, 0},
    {"the pot saturates instead of wrapping",
     {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6}, kMax},
};

class DiceTable : public ::testing::TestWithParam<DiceCase> {};

TEST_P(DiceTable, PaysThePotOnASix) {
  const DiceCase& c = GetParam();
  std::vector<std::int64_t> draws;
  for (auto f : c.faces) {
    draws.push_back(f);
    // Each roll asks for a second draw that picks its landing sound. 2 is used throughout so that
    // only the faces matter.
    draws.push_back(2);  // which landing sound
  }
  Minis m(draws);
  m.player().minis["dice"] = true;
  m.start(play("dice"));
  ASSERT_TRUE(m.stage.run(600));
  EXPECT_EQ(m.player().kelmcoins, c.paid);
  // One roll sound per face, whether the last face wins or loses.
  EXPECT_EQ(m.heard("sound", "dice_roll"), c.faces.size());
  EXPECT_EQ(m.heard("sound", c.faces.back() == 6 ? "dice_win" : "dice_lost"), 1u);
  m.expect_draws_used();
}

INSTANTIATE_TEST_SUITE_P(Minis, DiceTable, ::testing::ValuesIn(kDiceCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Dice, EachRollIsSpokenWithTheNewPot) {
  // The draws pair each face with a landing sound: face 2 with dice1, face 3 with dice4, and face
  // 6 with dice3. The pot goes 5000, then 10000, then 10000 / 3 = 3333.
  Minis m({2, 1, 3, 4, 6, 3});
  m.player().minis["dice"] = true;
  m.start(play("dice"));
  ASSERT_TRUE(m.stage.run(120));
  EXPECT_EQ(m.stage.said(), (std::vector<std::string>{
                                "Your first play is free! After this one, each play costs 13 mission credits.",
                                "Dice: the pot starts at 5000 kelmcoins, and you roll until the dice decide.",
                                "A 2 or a 4 multiplies the pot, a 3 or a 5 divides it.",
                                "A 6 pays you the pot. A 1 loses it.",
                                "2!",
                                "The pot is multiplied by 2: it now holds 10000 kelmcoins.",
                                "3!",
                                "The pot is divided by 3: it now holds 3333 kelmcoins.",
                                "6!",
                                "A six! You win the pot of 3333 kelmcoins.",
                                "You win 3333 kelmcoins! You now have 3333.",
                            }));
  // Each roll plays the roll, its landing sound, then the multiply or divide sound. A win ends
  // with the win and cash sounds.
  EXPECT_EQ(m.stage.sounds(), (std::vector<std::string>{"dice_roll", "dice1", "dice_mult2", "dice_roll", "dice4",
                                                         "dice_div3", "dice_roll", "dice3", "dice_win", "morecash"}));
}

// ---- Double or nothing ----

TEST(Double, OneTossForTheWholeCash) {
  struct Case {
    const char* name;
    std::int64_t cash;
    const char* answer;  // "" when no question comes
    // A raw 64-bit draw, queued separately from the ranged draws. Only its lowest bit decides: 0x2
    // (bit 0 clear) wins and 0xFF (bit set) loses.
    std::uint64_t toss;
    std::int64_t cash_after;
    const char* achievement;  // "" when no toss
  };
  const Case cases[] = {
      {"a win doubles exactly 5000", 5000, "yes", 0x2, 10000, "dw"},
      {"only the lowest bit decides: a loss leaves nothing", 5000, "yes", 0xFF, 0, "dl"},
      {"below 5000 is refused", 4999, "", 0, 4999, ""},
      {"no keeps the cash", 8000, "no", 0, 8000, ""},
      {"the double saturates", kMax, "yes", 0, kMax, "dw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Minis m;
    m.player().kelmcoins = c.cash;
    // Queued in every case, so a case that never tosses can show the raw draw still unused.
    m.random->raws.push_back(c.toss);
    m.start(play("double"));
    if (*c.answer != '\0') {
      ASSERT_TRUE(m.choose(c.answer));
    }
    ASSERT_TRUE(m.stage.run(60));
    EXPECT_EQ(m.player().kelmcoins, c.cash_after);
    if (*c.achievement != '\0') {
      EXPECT_TRUE(earned(m.player(), c.achievement));
      EXPECT_TRUE(m.random->raws.empty());
    } else {
      // No toss happened, so the queued raw is untouched and nothing was earned.
      EXPECT_EQ(m.random->raws.size(), 1u);
      EXPECT_TRUE(m.player().ach.empty());
    }
    if (std::string(c.name) == "below 5000 is refused") {
      EXPECT_TRUE(m.said("You need at least 5000 kelmcoins to play double or nothing."));
    }
  }
}

// ---- High-low ----

using minis::highlow::Card;

// The deck's order with these cards first (ranks 1..13, suits 0..3), the rest after them.
std::vector<std::size_t> deck_starting(const std::vector<Card>& first) {
  std::vector<std::size_t> order;
  std::vector<bool> used(52, false);
  for (const auto& c : first) {
    const std::size_t i = static_cast<std::size_t>(c.suit) * 13 + (c.rank - 1u);
    order.push_back(i);
    used[i] = true;
  }
  for (std::size_t i = 0; i < 52; ++i)
    if (!used[i]) order.push_back(i);
  return order;
}

struct HighLowCase {
  const char* name;
  std::vector<Card> cards;
  std::vector<const char*> choices;
  std::vector<std::int64_t> pauses;
  std::int64_t cash_after;  // from 10000, staking 1500
};

// Each case starts at 10000 and stakes 1500. One right guess makes the pot equal to the stake, so
// collecting returns to 10000. Two right guesses double it to 3000, giving 11500. An equal card
// neither grows nor loses the pot, and any wrong guess loses the stake.
const HighLowCase kHighLowCases[] = {
    {"one right guess then collect returns the stake", {{5, 0}, {9, 0}}, {"higher", "collect"}, {1000, 400, 100, 800},
     10000},
    {"a wrong first guess loses the stake", {{5, 0}, {3, 1}}, {"higher"}, {1900, 800, 300}, 8500},
    {"an equal card keeps the pot", {{5, 0}, {9, 0}, {9, 1}}, {"higher", "lower", "collect"},
     {1000, 400, 100, 800, 1000, 400, 100, 1600}, 10000},
    {"two right guesses pay twice the stake", {{13, 2}, {2, 3}, {7, 0}}, {"lower", "higher", "collect"},
     {1000, 400, 100, 800, 1000, 400, 100, 800}, 11500},
    {"a wrong guess after a right one loses the pot", {{2, 0}, {10, 0}, {11, 0}}, {"higher", "lower"},
     {1000, 400, 100, 800, 1000, 400, 100}, 8500},
};

class HighLowTable : public ::testing::TestWithParam<HighLowCase> {};

TEST_P(HighLowTable, BuildsAndPaysThePot) {
  const HighLowCase& c = GetParam();
  Minis m(c.pauses);
  // The queued order decides the deck, so the listed cards are dealt first.
  m.random->orders.push_back(deck_starting(c.cards));
  m.player().kelmcoins = 10000;
  m.start(play("highlow"));
  ASSERT_TRUE(m.choose("ok"));
  for (const char* choice : c.choices) ASSERT_TRUE(m.choose(choice)) << choice;
  ASSERT_TRUE(m.stage.run(60));
  EXPECT_EQ(m.player().kelmcoins, c.cash_after);
  m.expect_draws_used();
}

INSTANTIATE_TEST_SUITE_P(Minis, HighLowTable, ::testing::ValuesIn(kHighLowCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(HighLow, AnAceOffersOnlyHigherAndAKingOnlyLower) {
  // With 1500 cash, the stake takes everything. After one right guess, the pot of 1500 is
  // collected back.
  Minis m({1000, 400, 100, 800});
  m.random->orders.push_back(deck_starting({{1, 0}, {13, 1}}));
  m.player().kelmcoins = 1500;
  m.start(play("highlow"));
  ASSERT_TRUE(m.choose("ok"));
  const auto ids = [&m] {
    std::vector<std::string> out;
    for (const auto& item : m.menu()->menu().items) out.push_back(item.id);
    return out;
  };
  // An ace allows only "higher", and the first turn offers no "collect" because the pot is still
  // 0.
  EXPECT_EQ(ids(), (std::vector<std::string>{"prompt", "higher"}));
  EXPECT_TRUE(m.said("The card is ace of spades. The pot holds 0 kelmcoins."));
  ASSERT_TRUE(m.choose("higher"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"prompt", "lower", "collect"}));
  EXPECT_TRUE(m.said("king of hearts!"));
  // From the second turn on, Escape collects.
  m.stage.keys({KeyCode::Escape});
  ASSERT_TRUE(m.stage.run(60));
  EXPECT_EQ(m.player().kelmcoins, 1500);
}

TEST(HighLow, AFullDeckOfDistinctCards) {
  test_support::ScriptedRandom random;
  // Built with nothing queued in the scripted random. The deck must still hold 52 distinct cards
  // with ranks 1 to 13 and suits 0 to 3.
  const auto cards = minis::highlow::deck(random);
  ASSERT_EQ(cards.size(), 52u);
  std::set<std::pair<int, int>> distinct;
  for (const auto& c : cards) {
    EXPECT_GE(c.rank, 1);
    EXPECT_LE(c.rank, 13);
    EXPECT_LE(c.suit, 3);
    distinct.insert({c.rank, c.suit});
  }
  EXPECT_EQ(distinct.size(), 52u);
}

// ---- Code cracking ----

TEST(Code, MakeCodeHoldsEveryActionAndTheLevelsExtras) {
  test_support::ScriptedRandom random({4, 2});
  random.orders.push_back({4, 3, 2, 1, 0});
  // Level 3 with 4 actions lists each action from 2 to 4, then two extras drawn in [2, 4] (4 and
  // 2). That gives [2, 3, 4, 4, 2], and the queued order {4, 3, 2, 1, 0} reverses it to [2, 4, 4,
  // 3, 2].
  EXPECT_EQ(minis::code::make_code(random, 3, 4), (std::vector<std::uint64_t>{2, 4, 4, 3, 2}));
  EXPECT_EQ(random.asked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 4}, {2, 4}}));
  // With two actions every code is the one action repeated.
  test_support::ScriptedRandom two({2, 2, 2});
  // With two actions, only action 2 exists, so a level-4 code is action 2 plus three extras drawn
  // as 2.
  EXPECT_EQ(minis::code::make_code(two, 4, 2), (std::vector<std::uint64_t>{2, 2, 2, 2}));
  // The time budget for a level, in seconds. The clock test below expects exactly this value.
  EXPECT_DOUBLE_EQ(minis::code::budget(9), 39.5);
}

TEST(Code, CrackedCodesAreCountedAndPaidInSafeguards) {
  // Two actions (Space): the codes are 2, 2-2, 2-2-2; Q at level 4.
  Minis m({800, 2, 800, 2, 2, 800, 2, 2, 2, 1000, 3}, 2);
  m.player().safeguards = 1;
  m.start(play("code"));
  for (std::size_t level = 1; level <= 3; ++level) {
    ASSERT_TRUE(m.until("sound", "codego", level));
    for (std::size_t i = 0; i < level; ++i) m.stage.keys({KeyCode::Space});
    ASSERT_TRUE(m.until("sound", "code_complete", level));
  }
  ASSERT_TRUE(m.until("sound", "codego", 4));
  m.stage.keys({KeyCode::KeyQ});
  ASSERT_TRUE(m.stage.run(60));
  EXPECT_TRUE(m.said("Level 3."));
  EXPECT_TRUE(m.said("The code has 3 actions. Go!"));
  EXPECT_TRUE(m.said("You cracked 3 codes with 2 actions."));
  EXPECT_TRUE(earned(m.player(), "robber"));
  // Starting from 1, three cracked codes leave 4 safeguards.
  EXPECT_EQ(m.player().safeguards, 4);
  EXPECT_EQ(m.player().stats["codes"], 3);
  // Six plays of a2, one for each action of the codes of levels 1 to 3 (1 + 2 + 3).
  EXPECT_EQ(m.heard("pack", "a2"), 6u);
  EXPECT_EQ(m.random->asked.back(), (std::pair<std::int64_t, std::int64_t>{0, 3}));
  m.expect_draws_used();
}

TEST(Code, KeysOfOneFrameAreTakenInKeyCodeOrder) {
  // Space (action 2) has a lower key code than Tab (action 3).
  struct Case {
    const char* name;
    std::vector<std::size_t> order;     // of the code [2, 3]
    std::vector<std::string> sounds;    // of the frame
    bool cracked;
  };
  const Case cases[] = {
      {"in order: both right", {0, 1}, {"code_ok", "code_ok", "code_complete"}, true},
      {"reversed: the first is wrong, the second starts the code", {1, 0}, {"code_wrong", "code_ok"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three actions. The queued order decides whether the code is [2, 3] or [3, 2].
    Minis m({800, 3, 800, 0}, 3);
    m.random->orders.push_back(c.order);
    m.start(play("code"));
    ASSERT_TRUE(m.until("sound", "codego"));
    // The timeline is cleared so that only the sounds of the one frame below are compared.
    m.stage.events.clear();
    // Tab is pressed before Space, yet Space is handled first because keys of one frame are taken
    // by key code.
    m.same_frame({KeyCode::Tab, KeyCode::Space});
    std::vector<std::string> heard;
    for (const auto& s : m.stage.sounds())
      if (s.rfind("code_", 0) == 0) heard.push_back(s);
    EXPECT_EQ(heard, c.sounds);
    // In the reversed case, Tab matched the code's start, so one Space finishes it.
    if (!c.cracked) m.stage.keys({KeyCode::Space});
    ASSERT_TRUE(m.until("sound", "code_complete"));
    ASSERT_TRUE(m.until("sound", "codego"));
    m.stage.keys({KeyCode::KeyQ});
    ASSERT_TRUE(m.stage.run(60));
    EXPECT_EQ(m.player().stats["codes"], 1);
  }
}

TEST(Code, OtherLayoutKeysAreWrongAndOtherKeysIgnored) {
  Minis m({800, 0}, 3);
  // An action limit of 10 selects the second key layout, where D is action 2.
  m.player().actionLimit = 10;  // D E F R I K L J
  m.start(play("code"));
  ASSERT_TRUE(m.until("sound", "codego"));
  m.stage.keys({KeyCode::KeyD});      // action 2, right
  m.stage.keys({KeyCode::KeyA});   // not an action key: ignored
  m.stage.keys({KeyCode::Tab});    // the first layout's action 3: wrong
  EXPECT_EQ(m.heard("sound", "code_ok"), 1u);
  EXPECT_EQ(m.heard("sound", "code_wrong"), 1u);
  m.stage.keys({KeyCode::KeyQ});
  ASSERT_TRUE(m.stage.run(60));
  EXPECT_TRUE(m.said("You cracked 0 codes with 3 actions."));
  m.expect_draws_used();
}

TEST(Code, TheClockRunsOutAfterTheBudget) {
  Minis m({1250, 0}, 9);
  // The frame step is set to 1/60 s, so the tolerance below is one frame.
  m.stage.dt = 1.0 / 60.0;
  m.start(play("code"));
  ASSERT_TRUE(m.until("sound", "fumble", 1, 60));
  const auto go = m.stage.when("sound", "codego");
  const auto fumble = m.stage.when("sound", "fumble");
  ASSERT_TRUE(go && fumble);
  // The fumble comes budget(9) = 39.5 s after the go sound.
  EXPECT_NEAR(*fumble - *go, 39.5, 1.0 / 60.0 + 1e-9);
  // One tick a second, the first at once.
  EXPECT_EQ(m.heard("sound", "codetick"), 40u);
  ASSERT_TRUE(m.stage.run(60));
  EXPECT_EQ(m.player().safeguards, 0);
  EXPECT_TRUE(m.player().ach.empty());
  // The last draw asked for is in [0, 0]: with a run that failed at level 1, that range collapses
  // to one value.
  EXPECT_EQ(m.random->asked.back(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

TEST(TimedGames, NeedTwoActionSounds) {
  for (const char* key : {"code", "memory", "react"}) {
    SCOPED_TRACE(key);
    // One action sound is too few. Each timed game refuses before any draw.
    Minis m({}, 1);
    m.start(play(key));
    ASSERT_TRUE(m.stage.run());
    EXPECT_TRUE(m.said("This game needs a pack with at least two action sounds."));
    EXPECT_TRUE(m.random->asked.empty());
  }
}

// ---- Memory ----

TEST(Memory, PaysTheLongestSequenceRepeated) {
  struct Case {
    const char* name;
    bool second_layout;
    std::vector<std::int64_t> draws;
    std::vector<std::vector<KeyCode>> answers;  // per turn; a turn not answered in full ends by silence
    std::int64_t count;
  };
  const Case cases[] = {
      {"a wrong key in turn 3", false, {3, 2, 3}, {{KeyCode::Tab}, {KeyCode::Tab, KeyCode::Space}, {KeyCode::Space}}, 2},
      {"a wrong first answer", false, {3}, {{KeyCode::Space}}, 0},
      {"four seconds of silence", false, {2}, {{}}, 0},
      {"the second layout", true, {2, 3, 2}, {{KeyCode::KeyD}, {KeyCode::KeyD, KeyCode::KeyE}, {}}, 2},
      {"keys of other actions and layouts are ignored", false, {2, 2}, {{KeyCode::KeyD, KeyCode::ArrowUp, KeyCode::Space}, {KeyCode::Enter}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Minis m(c.draws, 3);
    // 10 selects the second layout and 0 the first. Keys of the other layout do not count as
    // answers.
    m.player().actionLimit = c.second_layout ? 10 : 0;
    // Preset higher than any count. The stat is still overwritten with the latest count, even when
    // it is lower.
    m.player().stats["numberOfSounds"] = 9;
    m.player().kelmcoins = 100;
    m.start(play("memory"));
    std::size_t played = 0;
    for (std::size_t turn = 0; turn < c.answers.size(); ++turn) {
      // Turn n plays n sounds: wait for the last of them before answering.
      played += turn + 1;
      for (int i = 0; i < 4800 && m.sequence_played() < played; ++i) m.stage.frame();
      ASSERT_EQ(m.sequence_played(), played);
      for (auto k : c.answers[turn]) m.stage.keys({k});
    }
    ASSERT_TRUE(m.stage.run(60));
    EXPECT_TRUE(m.said("You remembered " + std::to_string(c.count) + " sound"));
    // Each remembered sound pays 150 kelmcoins.
    EXPECT_EQ(m.player().kelmcoins, 100 + 150 * c.count);
    EXPECT_EQ(m.player().stats["numberOfSounds"], c.count);
    m.expect_draws_used();
    const auto saved = m.stage.saved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->stats.at("numberOfSounds"), c.count);
  }
}

TEST(Memory, EachRightAnswerRingsAndTheSilenceIsTimedFromIt) {
  Minis m({2, 2}, 2);
  m.start(play("memory"));
  // Draws of 2 make turn 1 play a2 once and turn 2 play it twice, for three a2 in all.
  ASSERT_TRUE(m.until("pack", "a2", 1));
  m.stage.keys({KeyCode::Space});
  ASSERT_TRUE(m.until("pack", "a2", 3));
  // Most of the silence allowed, then the first answer of the turn.
  for (int i = 0; i < 3 * 240; ++i) m.stage.frame();
  m.stage.keys({KeyCode::Space});
  // Each right answer plays its answer sound o2 and a bell: two answers give two of each.
  EXPECT_EQ(m.heard("pack", "o2"), 2u);
  EXPECT_EQ(m.heard("sound", "pong_bell"), 2u);
  const auto answered = m.stage.events.back().at;
  ASSERT_TRUE(m.stage.run(60));
  // The second answer never comes: the silence counts from the first answer of the turn.
  const auto result = m.stage.when("say", "You remembered 1 sound.");
  ASSERT_TRUE(result);
  // The result is said 4 s after this answer, not after the earlier one, so each answer restarts
  // the silence window.
  EXPECT_NEAR(*result - answered, 4.0, 2.0 / 240.0);
}

// ---- Menu, buying, free play and credits ----

TEST(MiniMenu, KeepingASavedRunShowsNoGames) {
  Minis m;
  // A saved run at level 3. Answering "no" keeps it, and the game list never opens.
  m.player().save.pack = "default";
  m.player().save.level = 3;
  m.start([](Script s) { return minis::menu(s); });
  ASSERT_TRUE(m.choose("no"));
  ASSERT_TRUE(m.stage.run());
  EXPECT_FALSE(m.said("Mini-games"));
  EXPECT_EQ(m.player().save.pack, "default");
}

TEST(MiniMenu, ListsTheGamesWithTheirPriceOrState) {
  Minis m;
  m.player().minis["memory"] = true;
  m.player().minis["code"] = false;
  m.start([](Script s) { return minis::menu(s); });
  auto* menu = m.menu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> labels;
  for (const auto& item : menu->menu().items) labels.push_back(item.id + " = " + item.label.resolve(m.stage.ctx->i18n));
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "slot = Slot machine, price: 8500",
                        "memory = Memory, unlocked",
                        "code = Code cracking, price: 10000",
                        "highlow = High-low, price: 15000",
                        "double = Double or nothing, price: 10000",
                        "football = Penalty shoot-out, price: 12000",
                        "react = Reaction, price: 14000",
                        "gogame = Two seconds, price: 18000",
                        "gq = Music quiz, price: 35000",
                        "chance = Case game, price: 25000",
                        "dice = Dice, price: 26000",
                        "back = Back",
                    }));
  // F1 reads the focused game's rules; on "back" it opens nothing.
  m.stage.keys({KeyCode::F1});
  // F1 opens the rules reader over the menu at once. The rules are spoken on the next frame.
  EXPECT_EQ(m.stage.top(), "reader");
  m.stage.frame();
  EXPECT_TRUE(m.said("The slot machine has three reels"));
  ASSERT_TRUE(m.choose("back"));
  ASSERT_TRUE(m.stage.run());
}

TEST(MiniMenu, BuyingAGame) {
  struct Case {
    const char* key;
    std::int64_t cash;
    std::vector<const char*> answers;  // to the questions, in order
    std::int64_t cash_after;
    bool bought;
    bool rules_offered;
    const char* said;
  };
  // Slot, bought with exactly 8500, leaves 0, which is below its 2500 stake, so play stops at
  // once.
  const Case cases[] = {
      // Bought with exactly the price, the rules declined; the slot machine then finds no cash for a stake.
      {"slot", 8500, {"yes", "no"}, 0, true, true, "You need at least 2500 kelmcoins"},
      {"slot", 8499, {}, 8499, false, false, "This game costs 8500 kelmcoins and you have 8499."},
      {"code", 20000, {"no"}, 20000, false, false, "Buy Code cracking for 10000 kelmcoins?"},
      {"code", 10000, {"yes", "yes"}, 0, true, true, "Code cracking: a hidden code of actions opens the safe."},
      // Memory reads its rules at every start, so buying it does not offer them.
      {"memory", 6500, {"yes"}, 0, true, false, "This game needs a pack with at least two action sounds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " with " + std::to_string(c.cash));
    // Only one action sound, so memory, once bought, refuses to start.
    Minis m({}, 1);
    m.player().kelmcoins = c.cash;
    m.start([](Script s) { return minis::menu(s); });
    ASSERT_TRUE(m.choose(c.key));
    for (const char* a : c.answers) ASSERT_TRUE(m.choose(a)) << a;
    ASSERT_TRUE(m.stage.run(60));
    EXPECT_EQ(m.player().kelmcoins, c.cash_after);
    // A refused or declined purchase adds no entry for the game at all, not even a false one.
    EXPECT_EQ(m.player().minis.count(c.key) != 0, c.bought);
    EXPECT_TRUE(m.said(c.said));
    EXPECT_EQ(m.said("Do you want to hear the rules"), c.rules_offered);
    if (c.bought) {
      const auto saved = m.stage.saved();
      ASSERT_TRUE(saved);
      EXPECT_TRUE(saved->minis.at(c.key));
    }
  }
}

TEST(MiniMenu, DiceIsFreeOnceThenCostsThirteenCredits) {
  struct Case {
    const char* name;
    bool free_play_used;
    std::int64_t credits;
    std::int64_t credits_after;
    bool plays;
    const char* said;
  };
  const Case cases[] = {
      {"the first play is free", false, 0, 0, true, "Your first play is free!"},
      {"exactly thirteen credits", true, 13, 0, true, "Thank you! Good luck."},
      {"one credit short", true, 12, 12, false, "Sorry, you only have 12 mission credits."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Draws give face 1 with one landing sound, so a run that plays loses on its first roll.
    Minis m({1, 1});
    m.player().minis["dice"] = true;
    if (c.free_play_used) m.player().freeplayUsed["dice"] = true;
    m.player().missionCredits = c.credits;
    m.start(play("dice"));
    ASSERT_TRUE(m.stage.run(120));
    EXPECT_TRUE(m.said(c.said));
    EXPECT_EQ(m.player().missionCredits, c.credits_after);
    // Free play is marked used in every case, including the one that could not pay.
    EXPECT_TRUE(m.player().freeplayUsed["dice"]);
    EXPECT_EQ(m.heard("sound", "dice_roll"), c.plays ? 1u : 0u);
    // Paying plays one credit-gone sound per credit, which is 13. A free play plays none.
    EXPECT_EQ(m.heard("sound", "mission_credit_gone"), c.free_play_used && c.plays ? 13u : 0u);
    EXPECT_EQ(m.heard("sound", "mission_bad"), c.plays ? 0u : 1u);
    if (!c.plays) continue;  // nothing changed, so nothing was saved
    const auto saved = m.stage.saved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->missionCredits, c.credits_after);
    EXPECT_TRUE(saved->freeplayUsed.at("dice"));
  }
}

TEST(MiniMenu, BuyingDiceStartsItsFreePlay) {
  // Buying dice takes 21000 of the 26000, and the free play starts straight away. Its first roll
  // is a 6, paying the 5000 pot with no credits spent.
  Minis m({6, 3});
  m.player().kelmcoins = 26000;
  m.start([](Script s) { return minis::menu(s); });
  ASSERT_TRUE(m.choose("dice"));
  ASSERT_TRUE(m.choose("yes"));
  ASSERT_TRUE(m.stage.run(120));
  EXPECT_TRUE(m.said("Your first play is free!"));
  EXPECT_FALSE(m.said("Do you want to hear the rules"));
  EXPECT_EQ(m.player().kelmcoins, 5000);
  EXPECT_EQ(m.player().missionCredits, 0);
}

TEST(MiniMenu, AnUnknownKeyOnlyStopsTheSounds) {
  Minis m;
  // An unknown key says nothing and draws nothing.
  m.start(play("no-such-game"));
  ASSERT_TRUE(m.stage.run());
  EXPECT_TRUE(m.stage.said().empty());
  EXPECT_TRUE(m.random->asked.empty());
}

TEST(MiniMenu, TheTableSellsOnlyGamesThatPlay) {
  // Each game sold in the table has a play function, and find locates it by its key. A key outside
  // the table is not found.
  for (const auto& game : minis::games()) {
    EXPECT_NE(game.play, nullptr) << game.key;
    EXPECT_TRUE(minis::find(game.key));
  }
  EXPECT_FALSE(minis::find("pinball"));
}

}  // namespace
