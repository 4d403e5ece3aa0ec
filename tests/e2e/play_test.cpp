// Playing the current pack the way the main menu does, headless: the game counted, saved runs
// resumed or discarded, the pause menu with its statistics, save and quit, quit, the victory
// with its rewards, failures, and packs that cannot be played. Runs that reach the level
// screen are played in real time by a "player" who listens for each beat's action and presses
// its key a little after the beat.
#include "e2e/beat_player.hpp"
#include "e2e/driver.hpp"
#include "e2e/saved_player.hpp"
#include "game/game_screen.hpp"
#include "game/play.hpp"
#include "script/script.hpp"
#include "sound.hpp"
#include "speech/prism/capture.hpp"
#include "state/beat.hpp"
#include "state/player.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using e2e::KeyCode;
using kelmoran::game::GameScreen;
using kelmoran::game::Phase;
using kelmoran::player::Player;
using kelmoran::player::SavedRun;
using kelmoran::script::Script;
using kelmoran::script::ScriptScreen;
using kelmoran::script::Task;
using quorvane::Transition;
namespace fs = std::filesystem;
using e2e::read_save;


// What the main menu's start item does.
Task<Transition> start_item(Script s) {
  co_await kelmoran::game::flow::play(s, false);
  co_return Transition::Pop();
}

void copy_demo(const fs::path& packs, const std::string& name = "default") {
  fs::copy(fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default", packs / name, fs::copy_options::recursive);
}

void write_save(const fs::path& packs, const Player& p) {
  auto text = p.encode();
  ASSERT_TRUE(text);
  std::ofstream(packs / "save.kelmoran", std::ios::binary) << *text;
}

// The demo pack cut to one level (the last period closes the list), for a run that ends quickly.
e2e::Driver::Options one_level_demo() {
  e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
  options.prepare = [](const fs::path& root) {
    copy_demo(root / "packs");
    std::ofstream(root / "packs" / "default" / "bpm.txt", std::ios::binary | std::ios::trunc) << "600,600,";
  };
  return options;
}

// The demo pack and a player who may save a run: the game stops at loading, for the test to drive.
e2e::Driver::Options demo_with_saving_player() {
  e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
  options.prepare = [](const fs::path& root) {
    copy_demo(root / "packs");
    Player p;
    p.allowSave = true;
    write_save(root / "packs", p);
  };
  return options;
}

std::string top_name(e2e::Driver& game) {
  auto* top = game.app().top();
  return top ? std::string(top->name()) : std::string();
}

using e2e::level_screen;

// Loads the save (the start flow's first frames) and then chooses "start" as the main menu would.
void choose_start(e2e::Driver& game) {
  game.frames(3);
  game.app().push(ScriptScreen::make("play", [](Script s) { return start_item(s); }));
  game.frames(1);
}

bool flow_over(e2e::Driver& game) { return top_name(game) == "kelmoran"; }

// The whole number spoken right after the fragment, in the last text that contains it.
std::optional<long long> number_after(const e2e::Driver& game, const std::string& fragment) {
  const auto lines = game.transcript();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto at = it->find(fragment);
    if (at == std::string::npos) continue;
    static const std::regex number("^\\s*(-?[0-9]+)");
    std::smatch m;
    const std::string rest = it->substr(at + fragment.size());
    if (std::regex_search(rest, m, number)) return std::stoll(m[1].str());
    return std::nullopt;
  }
  return std::nullopt;
}

using Player_ = e2e::BeatPlayer;

// Plays in real time until the condition holds.
bool play_until(e2e::Driver& game, Player_& player, const std::function<bool()>& done, double seconds = 120.0) {
  return game.realtime_until(
      [&] {
        player.listen();
        return done();
      },
      seconds);
}

// Passes whatever the flow reads or asks after a run (achievements, notices, the rating
// prompt), without rating, until the flow has returned to the main menu.
bool settle_after_run(e2e::Driver& game, Player_& player, double seconds = 60.0) {
  const bool over = game.realtime_until(
      [&] {
        player.listen();
        const std::string top = top_name(game);
        if (top == "reader") game.press(KeyCode::Enter);
        if (top == "menu") game.press(KeyCode::Escape);
        return flow_over(game);
      },
      seconds);
  player.forget();
  return over;
}

// Pauses the level once the current beat is answered; true when the pause menu is on top.
bool pause_when_settled(e2e::Driver& game, Player_& player, std::uint64_t level, std::uint64_t beat) {
  bool asked = false;
  return play_until(game, player, [&] {
    if (!asked) {
      GameScreen* gs = level_screen(game);
      if (gs != nullptr && gs->level() == level && gs->beat() >= beat && player.settled()) {
        player.tap(KeyCode::Escape);
        asked = true;
      }
    }
    // The pause screen shows its menu, which opens by saying its title.
    return asked && top_name(game) == "menu" && game.said("Paused.");
  });
}

bool menu_says(e2e::Driver& game, const std::string& fragment) {
  return game.frames_until([&] { return game.said(fragment); }, 240);
}

// From the pause menu as it opens: the first arrow says "continue", the second moves to the
// statistics.
void open_statistics(e2e::Driver& game) {
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::Enter);
  ASSERT_TRUE(menu_says(game, "Statistics."));
}

// Escape in the statistics: the pause menu is built again and says its title.
void back_to_pause_menu(e2e::Driver& game) {
  game.clear_transcript();
  game.press(KeyCode::Escape);
  ASSERT_TRUE(menu_says(game, "Paused."));
}

TEST(PlayFlow, PackThatCannotBePlayedIsNamedAndKeepsTheSavedRun) {
  struct Case {
    const char* what;
    const char* bpm;  // nullptr: no pack folder at all
  };
  const Case cases[] = {{"missing", nullptr}, {"no levels", "600,"}, {"not text", "\xff\xfe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
    options.prepare = [&](const fs::path& root) {
      Player p;
      p.save = SavedRun{"default", 2};
      write_save(root / "packs", p);
      if (c.bpm != nullptr) {
        fs::create_directories(root / "packs" / "default");
        std::ofstream(root / "packs" / "default" / "bpm.txt", std::ios::binary) << c.bpm;
      }
    };
    e2e::Driver game(options);
    choose_start(game);
    ASSERT_TRUE(game.frames_until([&] { return top_name(game) == "reader"; }));
    EXPECT_TRUE(game.said("The pack default cannot be loaded."));
    ASSERT_TRUE(game.frames_until([&] {
      if (top_name(game) == "reader") game.press(KeyCode::Enter);
      return flow_over(game);
    }));
    const Player p = read_save(game);
    EXPECT_EQ(p.save, (SavedRun{"default", 2}));
    EXPECT_EQ(p.stats.at("totalGames"), 1);
    EXPECT_EQ(p.stats.count("totalWins"), 0u);
    EXPECT_EQ(p.kelmcoins, 0);
  }
}

TEST(PlayFlow, SavedRunOfAnotherPackIsDiscardedOnlyOnYes) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
    options.prepare = [](const fs::path& root) {
      copy_demo(root / "packs");
      Player p;
      p.save = SavedRun{"Drums", 3};
      write_save(root / "packs", p);
    };
    e2e::Driver game(options);
    choose_start(game);
    ASSERT_TRUE(menu_says(game, "You have a saved game of Drums at level 3."));
    if (yes) {
      // The menu opens on the question; the first arrow says it, the second moves to "yes".
      game.press(KeyCode::ArrowDown);
      game.press(KeyCode::ArrowDown);
      game.press(KeyCode::Enter);
      ASSERT_TRUE(game.frames_until([&] { return level_screen(game) != nullptr; }));
      EXPECT_EQ(level_screen(game)->level(), 1u);
      EXPECT_EQ(read_save(game).save, SavedRun{});
    } else {
      game.press(KeyCode::Escape);
      ASSERT_TRUE(game.frames_until([&] { return flow_over(game); }));
      EXPECT_FALSE(game.logged("screen: enter game"));
      EXPECT_EQ(read_save(game).save, (SavedRun{"Drums", 3}));
    }
    EXPECT_EQ(read_save(game).stats.at("totalGames"), 1);
  }
}

TEST(PlayFlow, SavedRunOfThisPackResumesWithoutAQuestionBoundedByItsLevels) {
  struct Case {
    std::optional<std::int64_t> saved;
    std::uint64_t start;
  };
  const Case cases[] = {{2, 2}, {1, 1}, {std::nullopt, 1}, {9, 3}, {-4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved.value_or(0));
    e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
    options.prepare = [&](const fs::path& root) {
      copy_demo(root / "packs");
      Player p;
      p.save = SavedRun{"default", c.saved};
      write_save(root / "packs", p);
    };
    e2e::Driver game(options);
    choose_start(game);
    ASSERT_TRUE(game.frames_until([&] { return level_screen(game) != nullptr; }));
    EXPECT_FALSE(game.said("saved game"));
    EXPECT_EQ(level_screen(game)->level(), c.start);
    // Consumed as soon as the pack has loaded.
    EXPECT_EQ(read_save(game).save, SavedRun{});
  }
}

// The credits follow a failed or quit run only while a pack switch is pending.
TEST(RealTimePlay, FailureOnTheOnlyLevelAwardsBothAndPaysNothing) {
  for (const bool switched : {false, true}) {
    SCOPED_TRACE(switched ? "pack switched" : "same pack");
    e2e::Driver game(one_level_demo());
    Player_ player(game);
    player.wrong = true;
    choose_start(game);
    game.ctx().state_mut<kelmoran::state::Beat>().pack_switched = switched;
    ASSERT_TRUE(play_until(game, player, [&] { return game.logged("screen: exit game"); }, 60.0));
    ASSERT_TRUE(settle_after_run(game, player));
    const Player p = read_save(game);
    EXPECT_TRUE(p.ach.contains("faillast"));
    EXPECT_TRUE(p.ach.contains("lactions"));
    EXPECT_FALSE(p.ach.contains("usepinky"));
    EXPECT_EQ(p.kelmcoins, 0);
    EXPECT_FALSE(game.said("You win"));
    EXPECT_EQ(p.unlocks.at("default").playsSinceRating, 1);
    EXPECT_FALSE(p.unlocks.at("default").win);
    // The pack's credits are registered with the sound library the first time they are played.
    const auto credits = kelmoran::sound::file_name(game.packs_dir() / "default" / "credits.ogg");
    EXPECT_EQ(game.ctx().audio.library.has(credits), switched);
    EXPECT_TRUE(game.ctx().state_mut<kelmoran::state::Beat>().pack_switched == switched) << "left as it was";
  }
}

TEST(RealTimePlay, QuitFromThePauseMenuPaysTheRunsScore) {
  e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
  options.prepare = [](const fs::path& root) { copy_demo(root / "packs"); };
  e2e::Driver game(options);
  Player_ player(game);
  choose_start(game);
  ASSERT_TRUE(pause_when_settled(game, player, 2, 2));
  // Without the save feature the menu offers continue, statistics and quit. A menu opens by
  // saying its title; the first arrow says the first item.
  open_statistics(game);
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::ArrowDown);
  ASSERT_TRUE(menu_says(game, "Cash earned so far:"));
  const auto cash = number_after(game, "Cash earned so far:");
  ASSERT_TRUE(cash.has_value());
  EXPECT_GT(*cash, 0);
  back_to_pause_menu(game);
  game.press(KeyCode::ArrowUp);  // wraps to the last item: quit
  game.press(KeyCode::Enter);
  ASSERT_TRUE(settle_after_run(game, player));
  const Player p = read_save(game);
  EXPECT_EQ(p.kelmcoins, *cash);
  EXPECT_EQ(p.save, SavedRun{});
  EXPECT_FALSE(p.unlocks.at("default").win);
}

// The whole demo pack in two sittings: a pause with the statistics and a continue, a save and
// quit on level 2, then the next play resumes there and wins the pack.
TEST(RealTimePlay, SessionWithPauseSaveAndResumeEndsInVictory) {
  e2e::Driver game(demo_with_saving_player());
  Player_ player(game);
  choose_start(game);

  // Pause in level 1: the statistics, Escape back to the pause menu, Escape continues.
  ASSERT_TRUE(pause_when_settled(game, player, 1, 3));
  open_statistics(game);
  for (int i = 0; i < 3; ++i) game.press(KeyCode::ArrowDown);
  ASSERT_TRUE(menu_says(game, "Level 1 of 3."));
  back_to_pause_menu(game);
  game.press(KeyCode::Escape);
  ASSERT_TRUE(game.frames_until([&] { return level_screen(game) != nullptr; }));
  // The level carries on and is played through.
  ASSERT_TRUE(play_until(game, player, [&] { return level_screen(game) && level_screen(game)->level() == 2; }));

  // Save and quit in level 2 (resume, stats, save, quit).
  ASSERT_TRUE(pause_when_settled(game, player, 2, 2));
  open_statistics(game);
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::ArrowDown);
  ASSERT_TRUE(menu_says(game, "Cash earned so far:"));
  const long long first_cash = number_after(game, "Cash earned so far:").value_or(-1);
  back_to_pause_menu(game);
  for (int i = 0; i < 3; ++i) game.press(KeyCode::ArrowDown);  // continue, statistics, save
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.frames_until([&] { return game.said("Game saved."); }, 480));
  ASSERT_TRUE(settle_after_run(game, player));
  {
    const Player p = read_save(game);
    EXPECT_EQ(p.save, (SavedRun{"default", 2}));
    EXPECT_EQ(p.kelmcoins, first_cash);
    EXPECT_EQ(p.stats.at("totalGames"), 1);
  }

  // The next play resumes at level 2 and consumes the saved run.
  game.clear_transcript();
  game.app().push(ScriptScreen::make("play", [](Script s) { return start_item(s); }));
  ASSERT_TRUE(game.frames_until([&] { return level_screen(game) != nullptr; }));
  EXPECT_EQ(level_screen(game)->level(), 2u);
  EXPECT_EQ(read_save(game).save, SavedRun{});
  ASSERT_TRUE(play_until(game, player, [&] { return level_screen(game) == nullptr; }));
  ASSERT_TRUE(settle_after_run(game, player, 90.0));

  const Player p = read_save(game);
  EXPECT_TRUE(game.said("Pack completed! You get 1 safeguard."));
  // This player could already save: winning the first pack unlocks nothing new to announce.
  EXPECT_FALSE(game.said("You have unlocked save and quit."));
  EXPECT_TRUE(p.unlocks.at("default").win);
  EXPECT_EQ(p.wins(), 1);
  EXPECT_TRUE(p.ach.contains("w1"));
  EXPECT_TRUE(p.ach.contains("usepinky"));
  EXPECT_EQ(p.stats.at("totalGames"), 2);
  EXPECT_EQ(p.stats.at("totalWins"), 1);
  EXPECT_GE(p.safeguards, 1);
  EXPECT_EQ(p.save, SavedRun{});
  // Both sittings were paid: the second announced its amount and the new balance.
  const auto won = number_after(game, "You win");
  const auto balance = number_after(game, "You now have");
  ASSERT_TRUE(won && balance);
  EXPECT_GT(*won, 0);
  EXPECT_EQ(p.kelmcoins, *balance);
  EXPECT_EQ(p.kelmcoins, first_cash + *won);
  // The completed pack, never rated, was offered the rating prompt, which was skipped.
  EXPECT_TRUE(game.said("How would you rate this pack?"));
  EXPECT_EQ(p.unlocks.at("default").playsSinceRating, 2);
  EXPECT_FALSE(p.unlocks.at("default").userRating.has_value());
}

// A save and quit whose write fails says so, never "saved"; the run stays in memory for the next
// save, and the save file keeps what it had.
TEST(RealTimePlay, SaveAndQuitThatCannotWriteSaysSoInsteadOfSaved) {
  e2e::Driver game(demo_with_saving_player());
  Player_ player(game);
  choose_start(game);
  ASSERT_TRUE(pause_when_settled(game, player, 1, 1));

  // Neither the packs folder nor the fallback folder takes the write: a folder stands where each
  // temporary file would go.
  fs::create_directories(game.packs_dir() / "save.kelmoran.tmp");
  fs::create_directories(game.root() / "home" / "kelmpacks" / "save.kelmoran.tmp");
  game.clear_transcript();
  for (int i = 0; i < 3; ++i) game.press(KeyCode::ArrowDown);  // continue, statistics, save
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.frames_until([&] { return game.said("Your progress could not be saved:"); }, 480));
  EXPECT_FALSE(game.said("Game saved."));
  EXPECT_EQ(game.ctx().state_mut<kelmoran::state::Beat>().player.save, (SavedRun{"default", 1}));
  EXPECT_EQ(read_save(game).save, SavedRun{});
}

}  // namespace

namespace {

namespace capture = quorvane::speech::prism::capture;

// Lines the game says by itself after a run, which must be heard to their end.
bool said_whole(const std::string& text) {
  for (const char* fragment : {"You win", "Pack completed", "Perfect level", "Thank you"})
    if (text.find(fragment) != std::string::npos) return true;
  return false;
}

// Like settle_after_run, by a player who lets each line the game says by itself end before
// pressing on.
bool settle_patiently(e2e::Driver& game, Player_& player) {
  const bool over = game.realtime_until(
      [&] {
        player.listen();
        if (!game.ctx().speech.holding()) {
          const std::string top = top_name(game);
          if (top == "reader") game.press(KeyCode::Enter);
          if (top == "menu") game.press(KeyCode::Escape);
        }
        return flow_over(game);
      },
      120.0);
  player.forget();
  return over;
}

}  // namespace

// Each result after a run is heard to its end before the game's next words, though the voice is
// slower than the flows' own pauses; a key lets the next words cut it. Winning the same pack a
// second time does not unlock save and quit again.
TEST(RealTimePlay, ResultsAreHeardWholeAndTheUnlockIsSaidOnce) {
  capture::reset();
  capture::Setup slow;
  // 80 ms a character: "You win ..." takes some 3 s, more than the 2.1 s its flow pauses.
  slow.speaking_time = [](std::string_view text) { return std::chrono::milliseconds(80 * text.size()); };
  capture::configure(slow);
  {
    e2e::Driver game(one_level_demo());
    Player_ player(game);
    choose_start(game);
    ASSERT_TRUE(game.frames_until([&] { return level_screen(game) != nullptr; }));
    ASSERT_TRUE(play_until(game, player, [&] { return level_screen(game) == nullptr; }, 60.0));
    ASSERT_TRUE(settle_patiently(game, player));
    ASSERT_TRUE(game.said("You have unlocked save and quit."));
    for (const auto& call : capture::calls()) EXPECT_FALSE(said_whole(call.cut)) << call.text << " cut off " << call.cut;

    // The second win: a key pressed while its result is heard lets the rating question cut it.
    game.clear_transcript();
    const std::size_t first_run = capture::calls().size();
    game.app().push(ScriptScreen::make("play", [](Script s) { return start_item(s); }));
    bool pressed = false;
    ASSERT_TRUE(play_until(
        game, player,
        [&] {
          if (!pressed && level_screen(game) == nullptr && game.ctx().speech.holding() &&
              game.said("Pack completed!")) {
            player.tap(KeyCode::Escape);
            pressed = true;
          }
          return pressed && top_name(game) == "menu";
        },
        60.0));
    ASSERT_TRUE(settle_patiently(game, player));
    const auto calls = capture::calls();
    EXPECT_TRUE(std::any_of(calls.begin() + static_cast<long>(first_run), calls.end(), [](const capture::Call& c) {
      return c.cut.find("Pack completed!") != std::string::npos;
    }));
    EXPECT_TRUE(game.said("You win"));
    EXPECT_FALSE(game.said("You have unlocked save and quit."));
    const Player p = read_save(game);
    EXPECT_EQ(p.wins(), 1);
    EXPECT_TRUE(p.allowSave);
    EXPECT_EQ(p.stats.at("totalWins"), 2);
  }
  capture::reset();
}
