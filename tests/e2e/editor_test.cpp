// The pack editor played by keys: a folder picked through a stand-in picker, its missing optional
// files read, a level's beat recorded by taps at known times, the folder played as the current
// pack, and a folder that lacks required files refused.
#include "e2e/driver.hpp"
#include "flow/editor.hpp"
#include "support/closed_port.hpp"
#include "support/scoped_env.hpp"
#include "ui/menu_screen.hpp"

#include "state/beat.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using e2e::KeyCode;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Focuses the item of the menu on top by arrow keys, as a player would, and chooses it.
::testing::AssertionResult choose(e2e::Driver& game, std::string_view id) {
  auto* menu = game.top_menu();
  if (menu == nullptr) return ::testing::AssertionFailure() << "no menu on top";
  const auto& items = menu->menu().items;
  std::size_t index = items.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].id == id) index = i;
  }
  if (index == items.size()) return ::testing::AssertionFailure() << "no item " << id;
  for (std::size_t guard = 0; menu->menu().focus != index && guard < items.size() + 1; ++guard) {
    game.press(KeyCode::ArrowDown);
  }
  if (menu->menu().focus != index) return ::testing::AssertionFailure() << "could not focus " << id;
  game.press(KeyCode::Enter);
  return ::testing::AssertionSuccess();
}

// A picker that answers with the given folder, as zenity prints the chosen one. It is put in place
// from the driver's prepare step: setting the environment while the game's threads may read it
// is a data race in the C library.
struct StandInPicker {
  explicit StandInPicker(const fs::path& bin, const fs::path& answer)
      : path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str()), display("DISPLAY", ":0") {
    fs::create_directories(bin);
    std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << answer.string() << "'\n";
    fs::permissions(bin / "zenity", fs::perms::owner_all);
  }
  test_support::ScopedEnv path;
  test_support::ScopedEnv display;
};

struct EditorGame : ::testing::Test {
  void SetUp() override {
    kelmoran::flow::editor::set_clock({[this](const kelmoran::script::Keys&, kelmoran::script::KeyCode) { return tap_at; },
                                       [this](const kelmoran::script::Keys&) { return tap_at; }});
  }
  void TearDown() override { kelmoran::flow::editor::set_clock({}); }
  double tap_at = 100.0;
};

TEST_F(EditorGame, RecordsALevelByTapsAndPlaysTheFolder) {
  test_support::ScopedEnv api("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port()));
  fs::path mine;
  std::optional<StandInPicker> picker;
  e2e::Driver game({.prepare = [&](const fs::path& root) {
    const fs::path demo = fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default";
    fs::copy(demo, root / "packs" / "default", fs::copy_options::recursive);
    mine = root / "work" / "Mine";
    fs::create_directories(mine);
    fs::copy(demo, mine, fs::copy_options::recursive);
    fs::remove(mine / "bpm.txt");
    picker.emplace(root / "bin", mine);
  }});
  ASSERT_TRUE(game.to_main_menu());
  ASSERT_TRUE(choose(game, "editor"));
  // The optional files it lacks are read; the reader goes on with Enter.
  ASSERT_TRUE(game.frames_until([&] { return game.said(game.first_line("missing-optional")); }, 4800));
  ASSERT_TRUE(game.frames_until([&] {
    if (auto* m = game.top_menu(); m != nullptr && !m->menu().items.empty() && m->menu().items[0].id == "tutorial") return true;
    game.press(KeyCode::Enter);
    return false;
  }));
  // No "bpm.txt" yet: one entry, so recording continues at level 1 and no level is listed.
  const auto& items = game.top_menu()->menu().items;
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.id.starts_with("level"); }), 0);
  ASSERT_TRUE(choose(game, "continue"));
  game.frames(2);
  // The first tap, 1.234 s into the music, is never used; then ten beats, alternately 500 and
  // 501 ms apart, give 500.44 ms, kept as 500.
  tap_at += 1.234;
  game.press(KeyCode::Space);
  for (int i = 0; i < 9; ++i) {
    tap_at += (i % 2 == 0) ? 0.500 : 0.501;
    game.press(KeyCode::Space);
  }
  EXPECT_TRUE(game.said("10"));
  game.press(KeyCode::Escape);  // stop after level 1: the file is written with what is known
  ASSERT_TRUE(game.frames_until([&] { return fs::exists(mine / "bpm.txt"); }));
  EXPECT_EQ(slurp(mine / "bpm.txt"), "0,500,");
  ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }));

  // Back in the editor: level 1 is listed now; "play" makes the folder the current pack.
  ASSERT_TRUE(choose(game, "editor"));
  ASSERT_TRUE(game.frames_until([&] {
    if (auto* m = game.top_menu(); m != nullptr && !m->menu().items.empty() && m->menu().items[0].id == "tutorial") return true;
    game.press(KeyCode::Enter);
    return false;
  }));
  const auto& again = game.top_menu()->menu().items;
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [](const auto& i) { return i.id == "level1"; }), 1);
  ASSERT_TRUE(choose(game, "play"));
  ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }));
  const auto& beat = game.ctx().state_mut<kelmoran::state::Beat>();
  EXPECT_EQ(beat.player.pack, "Mine");
  EXPECT_EQ(beat.pack_dir, mine);
}

// A folder that no installation would take (here, more files than a pack may hold) is not
// zipped or sent: the player hears why in their language, not the server's silence.
TEST_F(EditorGame, AFolderTooLargeForAPackIsNotUploaded) {
  test_support::ScopedEnv api("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port()));
  fs::path many;
  std::optional<StandInPicker> picker;
  e2e::Driver game({.prepare = [&](const fs::path& root) {
    const fs::path demo = fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default";
    fs::copy(demo, root / "packs" / "default", fs::copy_options::recursive);
    many = root / "work" / "Many";
    fs::create_directories(many / "extra");
    fs::copy(demo, many, fs::copy_options::recursive);
    for (int i = 0; i < 10'000; ++i) std::ofstream(many / "extra" / (std::to_string(i) + ".txt"));
    picker.emplace(root / "bin", many);
  }});
  ASSERT_TRUE(game.to_main_menu());
  ASSERT_TRUE(choose(game, "editor"));
  ASSERT_TRUE(game.frames_until([&] {
    if (auto* m = game.top_menu(); m != nullptr && !m->menu().items.empty() && m->menu().items[0].id == "tutorial") return true;
    game.press(KeyCode::Enter);
    return false;
  }, 4800));
  ASSERT_TRUE(choose(game, "upload"));
  // The folder is listed on a background task: as long as the machine takes, in real time.
  ASSERT_TRUE(game.realtime_until([&] { return game.said(game.first_line("upload-too-large")); }, 120));
  EXPECT_FALSE(game.said(game.first_line("upload-success")));
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(game.packs_dir())) left += e.path().filename().string().starts_with(".kelmoran") ? 1 : 0;
  EXPECT_EQ(left, 0u) << "no work folder is left in the packs folder";
}

TEST_F(EditorGame, AFolderLackingRequiredFilesIsNotOpened) {
  test_support::ScopedEnv api("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port()));
  fs::path bare;
  std::optional<StandInPicker> picker;
  e2e::Driver game({.prepare = [&](const fs::path& root) {
    fs::copy(fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default", root / "packs" / "default",
             fs::copy_options::recursive);
    bare = root / "work" / "Bare";
    fs::create_directories(bare);
    std::ofstream(bare / "a1.ogg") << "x";
    picker.emplace(root / "bin", bare);
  }});
  ASSERT_TRUE(game.to_main_menu());
  ASSERT_TRUE(choose(game, "editor"));
  ASSERT_TRUE(game.frames_until([&] { return game.said(game.first_line("missing-files")); }, 4800));
  ASSERT_TRUE(game.frames_until([&] {
    if (game.is_main_menu()) return true;
    game.press(KeyCode::Enter);
    return false;
  }));
  EXPECT_TRUE(game.said("a2.ogg"));
  EXPECT_FALSE(game.said("a1.ogg")) << "only what is missing is read";
  EXPECT_FALSE(fs::exists(bare / "bpm.txt"));
}

}  // namespace
