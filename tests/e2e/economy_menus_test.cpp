// The statistics, missions and achievements menus reached from the main menu by keys, with what
// the player hears read back: the lines of each list, an achievement's text read again over the
// menu's music, and the hint list that earns its own achievement once.
#include "e2e/demo_player.hpp"
#include "e2e/menu_walk.hpp"
#include "e2e/since_mark.hpp"
#include "state/player.hpp"
#include "ui/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using e2e::KeyCode;
using kelmoran::player::Player;
using Lines = std::vector<std::string>;

class EconomyGame {
public:
  explicit EconomyGame(const Player& p) : game_(e2e::demo_player(p)) {
    // Interface sounds are recorded at trace level.
    quorvane::log::set_filter(quorvane::log::Filter::parse("trace"));
  }

  e2e::Driver& game() { return game_; }
  void mark() { since_.mark(); }
  Lines said() const { return since_.said(); }
  Lines sounds() const { return since_.sounds(); }

  // Opens the main menu's item and waits for the menu or reader it shows.
  void open(std::string_view id) {
    EXPECT_TRUE(game_.to_main_menu());
    mark();
    ASSERT_TRUE(e2e::choose_item(game_, id));
    ASSERT_TRUE(game_.frames_until([&] { return !game_.is_main_menu() && game_.top_name() != "kelmoran"; }, 480));
  }
  // The lines of the list on top, read with the arrows from the first to the last.
  Lines read_list() {
    Lines out;
    const std::size_t count = game_.top_menu() ? game_.top_menu()->menu().items.size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
      mark();
      game_.press(KeyCode::ArrowDown);
      const Lines heard = said();
      out.push_back(heard.empty() ? std::string() : heard.back());
    }
    return out;
  }
  // Enter on every reader until the main menu is back.
  void read_to_main_menu() {
    ASSERT_TRUE(game_.frames_until([&] {
      if (game_.top_name() == "reader") game_.press(KeyCode::Enter);
      return game_.is_main_menu();
    }, 20000));
  }

private:
  e2e::NoServer api_;
  e2e::Driver game_;
  e2e::SinceMark since_{game_};
};

std::size_t plays(const Lines& sounds, const std::string& name) {
  return static_cast<std::size_t>(std::count(sounds.begin(), sounds.end(), name));
}

Player player() { return e2e::returning_player(); }

TEST(StatisticsMenu, ReadsTheCountersLeftAfterAStart) {
  Player p = player();
  p.stats = {{"totalWins", 1}, {"totalLevels", 0}, {"totalTime", 3725}};
  EconomyGame g(p);
  g.open("stats");
  ASSERT_FALSE(g.said().empty());
  EXPECT_EQ(g.said().back(), "Statistics");
  // The start itself was counted, and on the way to the main menu the time played earned five
  // levels of its mission.
  EXPECT_EQ(g.read_list(), (Lines{"Mission credits: 5, 1 of 4", "Times the game was started: 1, 2 of 4",
                                  "Packs completed: 1, 3 of 4", "Time played: 1 hour, 2 minutes, 5 seconds, 4 of 4"}));
  g.game().press(KeyCode::Escape);
  ASSERT_TRUE(g.game().frames_until([&] { return g.game().is_main_menu(); }, 480));
}

TEST(MissionsMenu, ListsStartedMissionsAndTheCreditsEvenWhenNone) {
  Player p = player();
  p.stats = {{"totalGames", 10}};
  EconomyGame g(p);
  g.open("missions");
  EXPECT_EQ(g.read_list(), (Lines{"Regular: level 0, 1 of 13 game starts, 1 of 3",
                                  "Player: level 0, 10 of 10 packs played, 2 of 3", "Mission credits: 0, 3 of 3"}));
  g.game().press(KeyCode::Enter);
  ASSERT_TRUE(g.game().frames_until([&] { return g.game().is_main_menu(); }, 480));
}

TEST(AchievementsMenu, NoAchievementsIsSaidWithoutMusic) {
  EconomyGame g(player());
  g.open("achievements");
  EXPECT_EQ(g.game().top_name(), "reader");
  EXPECT_TRUE(g.game().said("You have no achievements yet."));
  g.read_to_main_menu();
  EXPECT_EQ(plays(g.sounds(), "ach_music"), 0u);
}

TEST(AchievementsMenu, RereadsAnEarnedTextAndListsHintsEarningSpoiledOnce) {
  Player p = player();
  p.ach = {{"w1", "w1"}, {"intro", "intro"}};
  EconomyGame g(p);
  g.open("achievements");
  EXPECT_EQ(plays(g.sounds(), "ach_music"), 1u);
  EXPECT_EQ(g.read_list(), (Lines{"First victory, button, 1 of 4", "Welcome aboard, button, 2 of 4",
                                  "Hints for the achievements still to earn, button, 3 of 4", "Back, button, 4 of 4"}));
  // Back to the first: its text is read again and the same menu comes back, its music going on.
  g.game().press(KeyCode::Home);
  g.mark();
  g.game().press(KeyCode::Enter);
  ASSERT_TRUE(g.game().frames_until([&] { return g.game().top_name() == "reader"; }, 480));
  EXPECT_TRUE(g.game().said("You completed your first pack."));
  g.game().press(KeyCode::Enter);
  ASSERT_TRUE(g.game().frames_until([&] { return g.game().top_menu() != nullptr; }, 480));
  EXPECT_FALSE(g.game().is_main_menu());
  EXPECT_EQ(plays(g.sounds(), "ach_music"), 0u) << "not started again";

  // The hints: "Spoiled" is earned, then each achievement not earned is read with its hint.
  g.game().press(KeyCode::End);
  g.game().press(KeyCode::ArrowUp);
  g.mark();
  g.game().press(KeyCode::Enter);
  g.read_to_main_menu();
  EXPECT_TRUE(g.game().heard_in_order({"New achievement: Spoiled", "You peeked at the list",
                                      "Golden boot: Score five goals in the penalty shoot-out.",
                                      "So near, so far: Fail on the last level of a pack."}));
  EXPECT_FALSE(g.game().said("First victory: "));
  EXPECT_FALSE(g.game().said("Spoiled: "));
  const auto saved = e2e::read_save(g.game());
  EXPECT_TRUE(saved.ach.contains("spoiledBrat"));

  // A second visit lists "Spoiled" among the earned and does not award it again.
  g.mark();
  ASSERT_TRUE(e2e::choose_item(g.game(), "achievements"));
  ASSERT_TRUE(g.game().frames_until([&] { return g.game().top_menu() && !g.game().is_main_menu(); }, 480));
  g.game().press(KeyCode::End);
  g.game().press(KeyCode::ArrowUp);
  g.game().press(KeyCode::Enter);
  g.read_to_main_menu();
  const Lines again = g.said();
  EXPECT_TRUE(std::none_of(again.begin(), again.end(),
                           [](const std::string& s) { return s.find("New achievement") != std::string::npos; }));
}

}  // namespace
