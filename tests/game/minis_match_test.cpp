// The penalty shoot-out and the case game over scripted draws: which clips the commentator and
// the presenter play, what the player wins, and how each game ends.
#include "minis/chance.hpp"
#include "minis/football.hpp"
#include "minis/minis.hpp"

#include "game/minis_clips.hpp"
#include "game/minis_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kelmoran::script::Script;
using minis_fixture::Minis;
using quorvane::input::KeyCode;
namespace minis = kelmoran::minis;
namespace chance = kelmoran::minis::chance;

auto play(std::string key) {
  return [key](Script s) { return minis::play(s, key); };
}

// Every clip of the match in the first language's folder, so each one played is heard.
void register_football_clips(Minis& m) {
  const auto empty = m.stage.packs() / "clip.ogg";
  { std::ofstream out(empty); }
  for (const auto& list : {minis_clips::football_words(), minis_clips::football_effects()}) {
    for (const auto& name : list) m.stage.ctx->audio.library.register_file("1/" + name, empty);
  }
}

std::size_t played_any(const Minis& m, std::initializer_list<const char*> names) {
  std::size_t n = 0;
  for (const char* name : names) n += m.heard("play", name);
  return n;
}

// The clips were played in this order (others may come between).
::testing::AssertionResult played_in_order(const Minis& m, const std::vector<std::string>& clips) {
  std::size_t at = 0;
  for (const auto& e : m.stage.events) {
    if (at < clips.size() && e.kind == "play" && e.what == clips[at]) ++at;
  }
  if (at == clips.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not played in order: " << clips[at];
}

// ---- Penalty shoot-out ----

// The draws of one penalty, by how it ends (see the match's order of draws).
namespace draw {
// The player shoots: the keeper's side, the kick, then the keeper's wrong dive and the
// goal-or-miss draw, then the goal's clips and the score's.
std::vector<std::int64_t> our_goal(std::int64_t keeper) { return {keeper, 1, 1, 2, 1, 1, 1}; }
std::vector<std::int64_t> our_shot_saved(std::int64_t keeper) { return {keeper, 1, 1, 1, 1}; }
// The computer shoots: the shooter prepares, the wait, the shooter's side, then as above.
std::vector<std::int64_t> their_goal(std::int64_t shooter) { return {1, 2000, shooter, 1, 1, 3, 1, 1, 1}; }
std::vector<std::int64_t> their_miss(std::int64_t shooter) { return {1, 2000, shooter, 1, 1, 1, 7, 1, 1}; }
std::vector<std::int64_t> their_shot_saved(std::int64_t shooter) { return {1, 2000, shooter, 1, 1, 1, 1}; }
}  // namespace draw

struct Penalty {
  std::vector<KeyCode> keys;  // the direction chosen, Enter last (Escape leaves)
  std::vector<std::int64_t> draws;
};

struct MatchCase {
  const char* name;
  std::vector<Penalty> penalties;  // the player's team shoots first
  std::vector<std::int64_t> end;   // the draws of the end of the match
  std::int64_t safeguards;
  const char* achievement;  // "" for none
  std::vector<std::string> heard;  // clips in order (a subsequence of all played)
};

std::vector<MatchCase> match_cases() {
  const std::vector<KeyCode> right = {KeyCode::ArrowRight, KeyCode::Enter};
  const std::vector<KeyCode> left = {KeyCode::ArrowLeft, KeyCode::ArrowLeft, KeyCode::Enter};
  const std::vector<KeyCode> centre = {KeyCode::Enter};
  std::vector<MatchCase> cases;
  {
    // Five goals in five shots; the computer's four penalties: a save (a safeguard), a miss,
    // a goal, a save.
    MatchCase c{"the player's team scores five", {}, {500}, 2, "fw", {}};
    const std::vector<std::vector<std::int64_t>> theirs = {draw::their_shot_saved(1), draw::their_miss(3),
                                                           draw::their_goal(2), draw::their_shot_saved(1)};
    for (int i = 0; i < 5; ++i) {
      c.penalties.push_back({right, draw::our_goal(1)});
      if (i < 4) c.penalties.push_back({left, theirs[static_cast<std::size_t>(i)]});
    }
    c.heard = {"1/bw_intro1", "1/bw_team_3_1", "1/bw_vs", "1/bw_team_7_2", "1/bw_turn", "1/bw_team_3_2",
               "1/bw_where", "1/bw_right", "1/bw_chuta1", "1/bw_portero1", "1/bw_sgol1", "1/bw_gol1",
               "1/bw_marc1", "1/bw_team_3_2", "1/bw_1_1", "1/bw_team_7_1", "1/bw_0_2", "1/bw_turn",
               "1/bw_team_7_2", "1/bw_dwhere", "1/bw_left", "1/bw_prepara1", "1/bw_chuta1", "1/bw_parar1",
               "1/bw_paradon1", "1/bw_mal1", "1/bw_ganador", "1/bw_team_3_2", "1/bw_ganar", "1/bw_himno3"};
    cases.push_back(c);
  }
  {
    // Every shot of the player's is saved (no safeguard for that); the computer scores five.
    MatchCase c{"the computer's team scores five", {}, {500}, 0, "fl", {}};
    for (int i = 0; i < 5; ++i) {
      c.penalties.push_back({centre, draw::our_shot_saved(2)});
      c.penalties.push_back({centre, draw::their_goal(3)});
    }
    c.heard = {"1/bw_parar1", "1/bw_mal1", "1/bw_team_3_2", "1/bw_0_1", "1/bw_team_7_1", "1/bw_5_2",
               "1/bw_ganador", "1/bw_team_7_2", "1/bw_himno7"};
    cases.push_back(c);
  }
  {
    // Escape at the dive prompt: no winner, no award; the goal scored stays in the past.
    MatchCase c{"escape ends the match", {{right, draw::our_goal(1)}, {{KeyCode::Escape}, {}}}, {}, 0, "", {}};
    c.heard = {"1/bw_dwhere"};
    cases.push_back(c);
  }
  return cases;
}

TEST(PenaltyShootOut, MatchesOverScriptedDraws) {
  for (const auto& c : match_cases()) {
    SCOPED_TRACE(c.name);
    // Teams 3 and 3 (drawn again), 7; the opening take 1.
    std::vector<std::int64_t> draws = {3, 3, 7, 1};
    for (const auto& p : c.penalties) draws.insert(draws.end(), p.draws.begin(), p.draws.end());
    draws.insert(draws.end(), c.end.begin(), c.end.end());
    Minis m(draws);
    register_football_clips(m);
    m.player().safeguards = 1;
    m.start(play("football"));
    std::size_t prompts = 0;
    for (const auto& p : c.penalties) {
      ++prompts;
      for (int i = 0; i < 240 * 60 && played_any(m, {"1/bw_where", "1/bw_dwhere"}) < prompts; ++i) m.stage.frame();
      ASSERT_EQ(played_any(m, {"1/bw_where", "1/bw_dwhere"}), prompts);
      for (auto k : p.keys) m.stage.keys({k});
    }
    ASSERT_TRUE(m.stage.run(120));
    m.expect_draws_used();
    EXPECT_EQ(m.player().safeguards, 1 + c.safeguards);
    if (*c.achievement == '\0') {
      EXPECT_TRUE(m.player().ach.empty());
      EXPECT_EQ(m.heard("play", "1/bw_ganador"), 0u);
    } else {
      EXPECT_EQ(m.player().ach.size(), 1u);
      EXPECT_TRUE(m.player().ach.contains(c.achievement));
    }
    EXPECT_TRUE(played_in_order(m, c.heard));
  }
}

// ---- Case game ----

// With no order queued, the numbers stay 0..24 in prize order and the cases in that order too:
// case n holds prize n + 1 of the table.
TEST(CaseGame, EscapeAtTheKeptCaseKeepsTheCreditsSpent) {
  Minis m;
  m.player().minis["chance"] = true;
  m.player().freeplayUsed["chance"] = true;
  m.player().missionCredits = 7;
  m.player().kelmcoins = 100;
  m.start(play("chance"));
  auto* menu = m.menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->menu().items.size(), 25u);
  m.stage.keys({KeyCode::Escape});
  ASSERT_TRUE(m.stage.run());
  EXPECT_EQ(m.player().missionCredits, 2);
  EXPECT_EQ(m.player().kelmcoins, 100);
  EXPECT_EQ(m.heard("sound", "case_music"), 0u);
}

TEST(CaseGame, BankerOffersAtTurnFour) {
  struct Case {
    const char* name;
    const char* kept;
    std::vector<std::string> opened;  // turns 1 to 4
    std::int64_t gift;
    std::int64_t paid;
    std::int64_t credits;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      // S = 318757 (the 20 closed cases) + 100000 (kept); 418757 / 21 x 20 / 100 = 3988.
      {"small prizes opened, the gift is a mission credit", "17", {"0", "1", "2", "3"}, 7, 3988, 1,
       {"The banker offers you 3988 kelmcoins and a mission credit for your case. Deal?",
        "You win 3988 kelmcoins!", "And the mission credit is real"}},
      // The best prize goes each time: 75000 cash, then 69 safeguards (51750), then 50000 cash,
      // and the offer is declined.
      {"the best prizes opened one after another", "0", {"17", "16", "24", "15"}, 2, 0, 0,
       {"You can still win 75000 kelmcoins.", "You can still win 69 safeguards.", "You can still win 50000 kelmcoins.",
        "You can still win 40000 kelmcoins."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> draws;
    for (int turn = 1; turn <= 4; ++turn) draws.insert(draws.end(), {turn, 3000});
    draws.insert(draws.end(), {500, c.gift});
    // Declined, the next turn begins with its call.
    if (c.paid == 0) draws.push_back(1);
    Minis m(draws);
    m.player().minis["chance"] = true;
    m.player().kelmcoins = 0;
    m.stage.ctx->state_mut<kelmoran::state::Beat>().logo_passed = true;
    m.start(play("chance"));
    ASSERT_TRUE(m.choose(c.kept));
    for (const auto& id : c.opened) {
      auto* menu = m.menu();
      ASSERT_NE(menu, nullptr);
      // The kept case is neither offered nor listed among the prizes in play.
      for (const auto& item : menu->menu().items) {
        EXPECT_NE(item.id, c.kept);
        if (item.id == "info-b" && std::string(c.kept) == "17") {
          EXPECT_EQ(item.label.resolve(m.stage.ctx->i18n).find("100000"), std::string::npos);
        }
      }
      ASSERT_TRUE(m.choose(id)) << id;
    }
    ASSERT_TRUE(m.choose(c.paid > 0 ? "yes" : "no"));
    if (c.paid == 0) {
      // Declined: the game goes on to the next turn's cases; the test stops there.
      ASSERT_NE(m.menu(), nullptr);
    } else {
      ASSERT_TRUE(m.stage.run(60));
    }
    EXPECT_EQ(m.player().kelmcoins, c.paid);
    EXPECT_EQ(m.player().missionCredits, c.credits);
    m.expect_draws_used();
    const auto said = m.stage.said();
    std::size_t at = 0;
    for (const auto& line : c.said) {
      while (at < said.size() && said[at].find(line) == std::string::npos) ++at;
      EXPECT_LT(at, said.size()) << "not said in order: " << line;
    }
  }
}

TEST(CaseGame, RefusingEveryOfferOpensTheKeptCase) {
  struct Case {
    const char* kept;
    const char* sound;
    std::int64_t cash, safeguards;
  };
  // 50 safeguards count 37500: a loss, yet paid in safeguards; 69 count 51750: a win.
  const Case cases[] = {{"23", "case_loser", 0, 50}, {"24", "case_winner", 0, 69}, {"17", "case_winner100", 100000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    std::vector<std::int64_t> draws;
    for (std::uint32_t turn = 1; turn <= 23; ++turn) {
      draws.insert(draws.end(), {1, 3000});
      if (chance::offer_turn(turn)) draws.insert(draws.end(), {500, 1});
    }
    Minis m(draws);
    m.player().minis["chance"] = true;
    m.player().kelmcoins = 0;
    m.player().safeguards = 0;
    m.stage.ctx->state_mut<kelmoran::state::Beat>().logo_passed = true;
    m.start(play("chance"));
    ASSERT_TRUE(m.choose(c.kept));
    for (std::uint32_t turn = 1; turn <= 23; ++turn) {
      auto* menu = m.menu();
      ASSERT_NE(menu, nullptr);
      // The last case item of the menu: cases are opened from the end of the list.
      ASSERT_TRUE(m.choose(menu->menu().items.back().id)) << turn;
      if (chance::offer_turn(turn)) ASSERT_TRUE(m.choose("no")) << turn;
    }
    ASSERT_TRUE(m.stage.run(60));
    m.expect_draws_used();
    EXPECT_EQ(m.heard("sound", c.sound), 1u);
    EXPECT_EQ(m.heard("sound", "case_offer"), 9u);
    EXPECT_EQ(m.player().kelmcoins, c.cash);
    EXPECT_EQ(m.player().safeguards, c.safeguards);
  }
}

TEST(CaseGame, PrizesStillInPlayAreListedOnlyWhenTwoOrMore) {
  struct Case {
    std::vector<std::int64_t> amounts;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{100000}, std::nullopt},
      {{500, 7, 100000}, "3 kelmcoins still in play: 7, 500, 100000, "},
  };
  Minis m;
  for (const auto& c : cases) {
    const auto line = chance::remaining_line("prize-kind-b", c.amounts);
    ASSERT_EQ(line.has_value(), c.line.has_value());
    if (line) EXPECT_EQ(line->resolve(m.stage.ctx->i18n), *c.line);
  }
}

TEST(CaseGame, OfferIsAShareOfTheMeanWithTheKeptCase) {
  std::vector<chance::Case> cases;
  for (std::size_t i = 0; i < chance::prizes().size(); ++i) {
    cases.push_back({chance::prizes()[i], static_cast<std::uint32_t>(i), false});
  }
  // Kept: 69 safeguards (51750). Opened: the three smallest.
  cases[24].opened = true;
  for (std::size_t i = 0; i < 3; ++i) cases[i].opened = true;
  const chance::Case kept = cases[24];
  // Every prize is worth 418784 together; less the three opened (17): 418767 over the 21 closed
  // cases and the kept one.
  EXPECT_EQ(chance::offer(cases, kept, 4), 3806);    // 418767 / 22 x 20 / 100 = 3806.97
  EXPECT_EQ(chance::offer(cases, kept, 22), 17512);  // x 92 / 100 = 17512.07
  const chance::Prize best = chance::best_in_play(cases, kept);
  EXPECT_EQ(best.amount, 100000);
  cases[17].opened = true;
  cases[16].opened = true;
  // 69 safeguards kept outweigh the 50000 cash left.
  EXPECT_EQ(chance::best_in_play(cases, kept).kind, chance::Kind::Safeguards);
}

}  // namespace
