// The game as a player starts it: the logo, the save loaded or the first-run welcome, the
// two-player introduction, the main menu and what its items start, all by keys with what was
// said read back in the order the player hears it.
#include "e2e/driver.hpp"
#include "e2e/saved_player.hpp"

#include "game/game_screen.hpp"
#include "sound.hpp"
#include "state/beat.hpp"
#include "state/player.hpp"
#include "support/closed_port.hpp"
#include "support/scoped_env.hpp"
#include "ui/menu_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::read_save;
using e2e::KeyCode;
using kelmoran::player::Player;
using Lines = std::vector<std::string>;

// No lobby or pack server answers, so the start-up does not depend on the machine.
std::string closed_server() { return "http://127.0.0.1:" + std::to_string(test_support::closed_port()); }

void copy_demo(const fs::path& packs) {
  fs::copy(fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default", packs / "default", fs::copy_options::recursive);
}

void write_save(const fs::path& packs, const Player& p) {
  std::ofstream(packs / "save.kelmoran", std::ios::binary) << p.encode().value();
}

kelmoran::state::Beat& beat(e2e::Driver& game) { return game.ctx().state_mut<kelmoran::state::Beat>(); }

TEST(RealTimeStart, FirstStartWelcomesAndPlaysTheDemoPackFromTheMainMenu) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  e2e::Driver game({.prepare = [](const fs::path& root) { copy_demo(root / "packs"); }});
  ASSERT_TRUE(game.to_main_menu());
  EXPECT_TRUE(game.heard_in_order({game.first_line("read-manual-question"), game.first_line("intro"),
                                    "New achievement: Welcome aboard", game.first_line("intro-question"),
                                    game.first_line("t-promo"), "Main menu"}));
  EXPECT_FALSE(game.said(game.first_line("save-corrupt", {{"name", "save.kelmoran"}}).substr(0, 20)));
  // The logo was cut: the pack's boot sound was due before the first menu.
  EXPECT_TRUE(game.ctx().audio.library.has(kelmoran::sound::file_name(game.packs_dir() / "default" / "boot.ogg")));
  const Player saved = read_save(game);
  EXPECT_EQ(saved.lang, 1);
  EXPECT_EQ(saved.stats.at("totalRuns"), 1);
  EXPECT_EQ(saved.togetherPromo, 1);
  EXPECT_TRUE(saved.ach.count("intro"));

  // Start: the first item. The level screen opens; pause, and quit back to the main menu.
  game.clear_transcript();
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.frames_until([&] { return game.top_name() == "game"; }, 4800));
  auto* level = dynamic_cast<kelmoran::game::GameScreen*>(game.app().top());
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->level(), 1u);
  // Paused while the level counts in (the level screen reads the real clock).
  ASSERT_TRUE(game.realtime_until(
      [&] { return level->phase() == kelmoran::game::Phase::Playing && level->counting_in(); }, 30));
  game.press(KeyCode::KeyP);
  ASSERT_TRUE(game.realtime_until([&] { return game.said("Paused."); }, 10));
  game.press(KeyCode::ArrowUp);
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.realtime_until([&] { return game.is_main_menu(); }, 30));
  EXPECT_TRUE(game.heard_in_order({"Paused.", "Main menu"}));
  EXPECT_EQ(read_save(game).stats.at("totalGames"), 1);
}

TEST(GameStartFlow, ASecondStartLoadsTheSaveAndSkipsTheWelcome) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  Player p;
  p.kelmcoins = 250;
  p.lang = 1;
  p.togetherPromo = 3;
  p.musicVolume = 1.7;
  p.actionLimit = 5;
  p.safeguards = -3;
  e2e::Driver game({.prepare = [&](const fs::path& root) {
    copy_demo(root / "packs");
    write_save(root / "packs", p);
  }});
  ASSERT_TRUE(game.to_main_menu());
  EXPECT_FALSE(game.said(game.first_line("read-manual-question")));
  EXPECT_FALSE(game.said(game.first_line("t-promo")));  // read at the first three starts only
  EXPECT_TRUE(fs::exists(game.packs_dir() / "save.kelmbackup"));
  // The record was repaired and written back at once.
  const Player saved = read_save(game);
  EXPECT_EQ(saved.kelmcoins, 250);
  EXPECT_EQ(saved.musicVolume, 1.0);
  EXPECT_EQ(saved.actionLimit, 0);
  EXPECT_EQ(saved.safeguards, 0);
  EXPECT_EQ(saved.stats.at("totalRuns"), 1);
}

TEST(GameStartFlow, ADamagedSaveIsSetAsideAndNamedInTheWelcome) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  e2e::Driver game({.prepare = [](const fs::path& root) {
    copy_demo(root / "packs");
    std::ofstream(root / "packs" / "save.kelmoran", std::ios::binary) << "not a save";
  }});
  ASSERT_TRUE(game.to_main_menu());
  std::string aside;
  for (const auto& e : fs::directory_iterator(game.packs_dir())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("save.kelmoran.corrupt-", 0) == 0) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_TRUE(game.heard_in_order({game.first_line("intro"), "New achievement: Welcome aboard",
                                    game.first_line("save-corrupt", {{"name", aside}}),
                                    game.first_line("intro-question"), "Main menu"}));
  EXPECT_EQ(read_save(game).kelmcoins, 0);
}

// The main save cannot be read, its backup can: the game goes on from the backup, without the
// welcome, and tells the player that the save was set aside and the progress came from a copy.
TEST(GameStartFlow, ADamagedSaveSetAsideIsToldWhenItsBackupLoads) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  Player backup;
  backup.kelmcoins = 321;
  backup.lang = 1;
  backup.togetherPromo = 3;
  e2e::Driver game({.prepare = [&](const fs::path& root) {
    copy_demo(root / "packs");
    std::ofstream(root / "packs" / "save.kelmoran", std::ios::binary) << "not a save";
    std::ofstream(root / "packs" / "save.kelmbackup", std::ios::binary) << backup.encode().value();
  }});
  ASSERT_TRUE(game.to_main_menu());
  std::string aside;
  for (const auto& e : fs::directory_iterator(game.packs_dir())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("save.kelmoran.corrupt-", 0) == 0) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_TRUE(game.heard_in_order({game.first_line("save-corrupt-restored", {{"name", aside}}), "Main menu"}));
  EXPECT_FALSE(game.said(game.first_line("intro")));
  EXPECT_EQ(read_save(game).kelmcoins, 321);
}

TEST(GameStartFlow, LanguageComesFromTheEnvironmentTheSaveOrTheActiveLocale) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  struct Case {
    const char* what;
    std::string env;                   // QUORVANE_LANG
    std::optional<std::int64_t> saved;  // player.lang of the save (none: no save)
    const char* stored;                // the stored "language" setting the engine starts in
    const char* menu_title;
    std::int64_t lang;
  } cases[] = {
      {"environment over the save", "es_ES", 3, nullptr, "Menú principal", 2},
      {"unknown environment, the save", "fr", 3, nullptr, "Menu principal", 3},
      {"the save over the active locale", "", 2, "pt", "Menú principal", 2},
      {"unusable save, active Portuguese", "", 7, "pt", "Menu principal", 3},
      {"active Portuguese, first run", "", std::nullopt, "pt", "Menu principal", 3},
      {"nothing: English", "", std::nullopt, nullptr, "Main menu", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Driver game({.lang = c.env, .prepare = [&](const fs::path& root) {
                        copy_demo(root / "packs");
                        if (c.saved) {
                          Player p;
                          p.lang = *c.saved;
                          p.togetherPromo = 3;
                          write_save(root / "packs", p);
                        }
                        if (c.stored) {
                          std::ofstream(root / "data" / "save.json")
                              << R"({"settings":{"language":")" << c.stored << R"("}})";
                        }
                      }});
    ASSERT_TRUE(game.to_main_menu());
    EXPECT_EQ(game.last_said().substr(0, std::string(c.menu_title).size()), c.menu_title) << game.last_said();
    EXPECT_EQ(beat(game).player.lang, c.lang);
    EXPECT_EQ(read_save(game).lang, c.lang);
  }
}

TEST(GameStartFlow, TheManualPageIsWrittenBesideTheStoreAndOpened) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  // The opener goes on PATH before the game starts: setting the environment while its threads
  // may read it is a data race in the C library.
  std::optional<test_support::ScopedEnv> path;
  e2e::Driver game({.prepare = [&](const fs::path& root) {
    copy_demo(root / "packs");
    fs::create_directories(root / "bin");
    path.emplace("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    std::ofstream(root / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (root / "opened").string()
                                             << "\"\n";
    fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
  }});
  ASSERT_TRUE(game.to_main_menu());
  // Manual: the third item.
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::ArrowDown);
  ASSERT_TRUE(game.said("Manual"));
  game.press(KeyCode::Enter);
  // The stand-in runs in the background; its line is complete once it ends in a line break.
  auto opened_text = [&] {
    std::ifstream in(game.root() / "opened");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  ASSERT_TRUE(game.realtime_until([&] { return opened_text().ends_with('\n'); }, 20));
  const fs::path page = game.data_dir() / "manual-en.html";
  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<table>"), std::string::npos);
  std::ifstream opened(game.root() / "opened");
  std::string line;
  std::getline(opened, line);
  EXPECT_EQ(line, page.string());
  ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }, 480));
}

TEST(GameStartFlow, TheChangeListIsReadLineByLine) {
  test_support::ScopedEnv api("KELMORAN_API", closed_server());
  e2e::Driver game({.prepare = [](const fs::path& root) { copy_demo(root / "packs"); }});
  ASSERT_TRUE(game.to_main_menu());
  game.press(KeyCode::End);
  ASSERT_TRUE(game.said("What's new"));
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.frames_until([&] { return game.top_menu() != nullptr && !game.is_main_menu(); }, 480));
  game.press(KeyCode::ArrowDown);
  EXPECT_TRUE(game.said("Version 2026.10.7"));
  game.press(KeyCode::ArrowDown);
  EXPECT_TRUE(game.said("The game starts by itself"));
  game.press(KeyCode::Escape);
  ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }, 480));
}

}  // namespace
