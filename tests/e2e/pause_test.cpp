// The pause menu on its own, over the start screen, driven by keys with frame times chosen by
// the test: the decision handed back, the run's quit flag closing whatever menu is open, and the
// "idle" achievement for a pause left open a minute.
#include "e2e/driver.hpp"
#include "game/pause.hpp"
#include "state/beat.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

using e2e::KeyCode;
namespace pause = kelmoran::game::pause;

// Gives an empty string when no screen is on top, so a comparison with a screen name is false
// instead of dereferencing null.
std::string top_name(e2e::Driver& game) {
  auto* top = game.app().top();
  return top ? std::string(top->name()) : std::string();
}

struct Opened {
  // The cell is shared with the pause screen, which writes its decision into it; an empty optional
  // means no decision yet.
  pause::ChoiceCell choice = std::make_shared<std::optional<std::uint8_t>>();
  pause::Stats stats;
};

// Opens the pause menu over the start screen and waits until it has said its title.
void open(e2e::Driver& game, Opened& p) {
  // Lets the start screen run its first frames before the pause screen is pushed over it.
  game.frames(3);
  game.app().push(pause::screen(p.stats, p.choice));
  // Fails the test if the title is not spoken within 240 frames.
  ASSERT_TRUE(game.frames_until([&] { return game.said("Paused."); }, 240));
}

// The pause screen has closed once the start screen, named "kelmoran", is back on top.
bool closed(e2e::Driver& game) { return top_name(game) == "kelmoran"; }

TEST(PauseScreen, DecisionsHandedBack) {
  struct Case {
    const char* what;
    bool can_save;
    std::vector<KeyCode> keys;
    std::uint8_t decision;
  };
  // The menu opens on its title, so the first ArrowDown says the first item: three downs reach
  // save (continue, statistics, save) only when saving is offered, and ArrowUp wraps to the last
  // item, quit.
  const Case cases[] = {
      {"escape continues", false, {KeyCode::Escape}, pause::kContinue},
      {"continue", false, {KeyCode::Enter}, pause::kContinue},
      {"quit without saving offered", false, {KeyCode::ArrowUp, KeyCode::Enter}, pause::kQuit},
      {"save", true, {KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::Enter}, pause::kSave},
      {"quit with saving offered", true, {KeyCode::ArrowUp, KeyCode::Enter}, pause::kQuit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
    Opened p;
    p.stats.can_save = c.can_save;
    // A fresh flag, still false, so the run does not ask the screen to quit while the keys are
    // played.
    p.stats.quit = std::make_shared<bool>(false);
    open(game, p);
    for (const auto key : c.keys) game.press(key);
    ASSERT_TRUE(game.frames_until([&] { return closed(game); }, 480));
    ASSERT_TRUE(p.choice->has_value());
    EXPECT_EQ(**p.choice, c.decision);
  }
}

TEST(PauseScreen, QuitFlagClosesTheOpenStatisticsAsQuit) {
  e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
  Opened p;
  p.stats.quit = std::make_shared<bool>(false);
  open(game, p);
  // Two downs pass continue and land on statistics.
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.frames_until([&] { return game.said("Statistics."); }, 480));
  *p.stats.quit = true;
  ASSERT_TRUE(game.frames_until([&] { return closed(game); }, 480));
  ASSERT_TRUE(p.choice->has_value());
  EXPECT_EQ(**p.choice, pause::kQuit);
}

TEST(PauseScreen, StatisticsRereadTheMusicVolume) {
  e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
  Opened p;
  open(game, p);
  for (const double volume : {0.3, 0.7}) {
    game.ctx().state_mut<kelmoran::state::Beat>().player.musicVolume = volume;
    game.clear_transcript();
    game.press(KeyCode::ArrowDown);
    game.press(KeyCode::ArrowDown);
    game.press(KeyCode::Enter);
    ASSERT_TRUE(game.frames_until([&] { return game.said("Statistics."); }, 480));
    game.press(KeyCode::ArrowUp);  // wraps to "back"
    game.press(KeyCode::ArrowUp);  // the volume line above it
    // Adding 0.5 before the cast rounds to the nearest percent, so a product just under a whole
    // number is not cut down: 0.3 gives 30, 0.7 gives 70.
    const std::string expected = "Music volume: " + std::to_string(static_cast<int>(volume * 100 + 0.5)) + " percent.";
    EXPECT_TRUE(game.frames_until([&] { return game.said(expected); }, 240)) << expected;
    game.clear_transcript();
    game.press(KeyCode::Escape);  // back to the pause menu, not to the game
    ASSERT_TRUE(game.frames_until([&] { return game.said("Paused."); }, 480));
    // Leaving the statistics returns to the pause menu without deciding anything.
    EXPECT_FALSE(p.choice->has_value());
  }
}

TEST(PauseScreen, IdleAchievementAfterAMinuteOnlyWithStatistics) {
  struct Case {
    bool no_stats;
    float seconds;
    bool idle;
  };
  // The minute falls between 50 and 61 seconds, and no_stats keeps the achievement from being
  // given even past it.
  const Case cases[] = {{false, 61.0f, true}, {false, 50.0f, false}, {true, 61.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.no_stats << " " << c.seconds);
    e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
    Opened p;
    p.stats.no_stats = c.no_stats;
    open(game, p);
    // Four frames of 0.25 s make a second: 61 s is 244 frames, 50 s is 200.
    game.frames(static_cast<int>(c.seconds * 4), 0.25f);
    game.press(KeyCode::Escape);
    ASSERT_TRUE(game.frames_until(
        [&] {
          // A reader may open after the pause closes; Enter passes it on each frame until the
          // start screen is back.
          if (top_name(game) == "reader") game.press(KeyCode::Enter);
          return closed(game);
        },
        2400));
    EXPECT_EQ(**p.choice, pause::kContinue);
    // The achievement is recorded in the player held by the Beat state.
    EXPECT_EQ(game.ctx().state_mut<kelmoran::state::Beat>().player.ach.contains("idle"), c.idle);
  }
}

}  // namespace
