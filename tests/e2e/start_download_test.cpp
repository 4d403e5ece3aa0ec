// What the start-up and the main menu ask of the pack server: the pack "default" downloaded when
// none is installed (or not, when the server is away), packs replaced under sounds already decoded,
// and the newer version noticed and opened.
#include "e2e/driver.hpp"

#include "api/version.hpp"
#include "flow/shop.hpp"
#include "game/api_packserver.hpp"
#include "script/script.hpp"
#include "sound.hpp"
#include "state/beat.hpp"
#include "state/player.hpp"
#include "support/closed_port.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using e2e::KeyCode;
using kelmoran::player::Player;
using kelmoran::testing::PackServer;
using Lines = std::vector<std::string>;

// The demo packs in the source tree serve both as the pack server's root and as the pack copied in
// as already installed.
const fs::path kDemo = fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs";

// A returning player (no welcome, no promotion), so each test hears only what it is about.
void write_returning_player(const fs::path& packs) {
  Player p;
  p.lang = 1;
  p.togetherPromo = 3;
  std::ofstream(packs / "save.kelmoran", std::ios::binary) << p.encode().value();
}

// Counts the transcript lines that contain the fragment anywhere, not exact matches. One line such
// as "The pack could not be downloaded: no such pack: nosuch" counts once for "could not be
// downloaded".
std::size_t count_heard(const e2e::Driver& game, const std::string& fragment) {
  const Lines said = game.transcript();
  return static_cast<std::size_t>(
      std::count_if(said.begin(), said.end(), [&](const std::string& s) { return s.find(fragment) != std::string::npos; }));
}

TEST(StartDownload, NoServerAndNoPackLeadToTheMainMenuWithoutAPack) {
  // The API address points at a port nothing listens on, so every request to the pack server
  // fails, but the attempt still counts toward totalDownloads.
  test_support::ScopedEnv api("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port()));
  e2e::Driver game({.prepare = [](const fs::path& root) { write_returning_player(root / "packs"); }});
  ASSERT_TRUE(game.to_main_menu());
  EXPECT_TRUE(game.heard_in_order({game.first_line("pack-error"), "Downloading pack 1 of 1.",
                                    "The pack could not be downloaded: ", game.first_line("nopacks"), "Main menu"}));
  EXPECT_TRUE(game.logged("download default: "));
  // A failed download must leave no "default" folder behind.
  EXPECT_FALSE(fs::exists(game.packs_dir() / "default"));
  EXPECT_EQ(game.ctx().state_mut<kelmoran::state::Beat>().player.stats.at("totalDownloads"), 1);
}

TEST(StartDownload, TheServersDefaultPackIsInstalledIntoAnEmptyPacksFolder) {
  PackServer server({"--root", kDemo.string()});
  test_support::ScopedEnv api("KELMORAN_API", server.url());
  e2e::Driver game({.prepare = [](const fs::path& root) { write_returning_player(root / "packs"); }});
  ASSERT_TRUE(game.to_main_menu());
  EXPECT_TRUE(game.heard_in_order({game.first_line("pack-error"), "Downloading pack 1 of 1.", "Installing.", "Main menu"}));
  EXPECT_FALSE(game.said("The pack could not be downloaded"));
  EXPECT_FALSE(game.said(game.first_line("nopacks")));
  EXPECT_TRUE(fs::exists(game.packs_dir() / "default" / "bpm.txt"));
  // After installing, no "default.temp" folder may remain beside the pack.
  EXPECT_FALSE(fs::exists(game.packs_dir() / "default.temp"));
  // The pack's "test" sound passes if it was either logged as played or is present in the audio
  // library.
  EXPECT_TRUE(game.logged("sound: play test") || game.ctx().audio.library.has("test"));
  EXPECT_EQ(game.ctx().state_mut<kelmoran::state::Beat>().pack, "default");
}

// The download flow alone, over the waiting start screen.
struct DownloadRun {
  // The packs to download, in the order the flow fetches them.
  std::vector<std::string> names;
  // Stays empty until the flow finishes, and then holds the download's overall result.
  std::optional<bool> ok;
};

// Awaits the shop download for the listed names, stores its result in the shared run, and pops its
// own screen. The run is shared because the test reads it after the screen is gone.
kelmoran::script::Task<quorvane::Transition> download_flow(kelmoran::script::Script s, std::shared_ptr<DownloadRun> run) {
  run->ok = co_await kelmoran::flow::shop::download(s, run->names);
  co_return quorvane::Transition::Pop();
}

TEST(StartDownload, EachPackInTurnAFailureShownOnceAndReplacedSoundsForgotten) {
  // The server's "default" differs from the installed one in its first action sound.
  test_support::TempDir served("kelmoran-served");
  fs::copy(kDemo / "default", served / "default", fs::copy_options::recursive);
  // The served "default" gets a2.ogg's content under the name a1.ogg, so its a1 differs from the
  // installed one.
  fs::copy_file(kDemo / "default" / "a2.ogg", served / "default" / "a1.ogg", fs::copy_options::overwrite_existing);
  fs::copy(kDemo / "default", served / "second", fs::copy_options::recursive);
  PackServer server({"--root", served.path().string()});
  test_support::ScopedEnv api("KELMORAN_API", server.url());

  e2e::Driver game({.prepare = [](const fs::path& root) { fs::copy(kDemo / "default", root / "packs" / "default", fs::copy_options::recursive); },
                    .root = e2e::Driver::Root::LoadOnly});
  // A few frames let the load-only start decode the installed pack before its samples are
  // recorded.
  game.frames(3);
  auto& library = game.ctx().audio.library;
  const auto old_a1 = kelmoran::sound::file(game.ctx(), game.packs_dir() / "default", "a1");
  ASSERT_TRUE(old_a1);
  ASSERT_TRUE(library.get(*old_a1));
  // These samples are copied now so they can be compared with what a1 decodes to after the
  // replacement.
  const auto old_samples = library.get(*old_a1)->samples;

  auto run = std::make_shared<DownloadRun>();
  run->names = {"default", "nosuch", "second"};
  game.clear_transcript();
  game.app().push(kelmoran::script::ScriptScreen::make("download", [run](kelmoran::script::Script s) { return download_flow(s, run); }));
  // Any reader screen, such as the one showing a failure, is dismissed with Enter so the flow can
  // go on. The loop stops once the result is set, or fails after 60.
  ASSERT_TRUE(game.realtime_until([&] {
    if (game.top_name() == "reader") game.press(KeyCode::Enter);
    return run->ok.has_value();
  }, 60));
  // The overall result is false because "nosuch" failed, yet the packs on both sides of it were
  // still installed.
  EXPECT_FALSE(*run->ok);
  EXPECT_TRUE(game.heard_in_order({"Downloading pack 1 of 3.", "Installing.", "Downloading pack 2 of 3.",
                                    "The pack could not be downloaded: no such pack: nosuch", "Downloading pack 3 of 3.",
                                    "Installing."}));
  // The single failure is announced only once.
  EXPECT_EQ(count_heard(game, "could not be downloaded"), 1u);
  EXPECT_TRUE(fs::exists(game.packs_dir() / "second" / "bpm.txt"));
  // The installed pack's decoded sound is gone; the next use decodes the new file.
  EXPECT_FALSE(library.is_decoded(*old_a1));
  ASSERT_TRUE(library.get(*old_a1));
  // The new a1 decodes to different samples because the served file holds a2's content.
  EXPECT_NE(library.get(*old_a1)->samples, old_samples);
}

TEST(StartUpdate, ANewerVersionIsOfferedAndItsPageOpened) {
  struct Case {
    const char* what;
    const char* exit;  // the stand-in browser's exit status; none: there is no browser
  } cases[] = {{"opened", "0"}, {"no browser", nullptr}, {"the browser gives up", "3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The server advertises 2026.10.8, which is newer than the 2026.10.7 the game reports.
    PackServer server({"--root", kDemo.string(), "--latest-version", "2026.10.8"});
    test_support::ScopedEnv api("KELMORAN_API", server.url());
    test_support::TempDir bin("kelmoran-browser");
    std::ofstream(bin / "browser") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (bin / "opened").string()
                                   << "\"\nexit " << (c.exit ? c.exit : "0") << "\n";
    fs::permissions(bin / "browser", fs::perms::owner_all);
    const bool works = c.exit != nullptr && std::string_view(c.exit) == "0";
    // In the no-browser case, BROWSER names a file that is never created.
    test_support::ScopedEnv browser("BROWSER", c.exit ? (bin / "browser").string() : (bin / "missing").string());
    e2e::Driver game({.prepare = [](const fs::path& root) {
      fs::copy(kDemo / "default", root / "packs" / "default", fs::copy_options::recursive);
      write_returning_player(root / "packs");
    }});
    ASSERT_TRUE(game.to_main_menu());
    auto& beat = game.ctx().state_mut<kelmoran::state::Beat>();
    // Waits in real time until the version check has stored the latest version.
    ASSERT_TRUE(game.realtime_until([&] { return beat.latest_version->get().has_value(); }, 20));
    // The notice shows in the next main menu: go through the change list and back.
    game.press(KeyCode::End);
    game.press(KeyCode::Enter);
    ASSERT_TRUE(game.frames_until([&] { return game.top_menu() != nullptr && !game.is_main_menu(); }, 480));
    game.press(KeyCode::Escape);
    ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }, 480));
    // Four steps down from the top reach the update item. Its announcement names both versions and
    // the "button" role.
    game.press(KeyCode::ArrowDown);
    game.press(KeyCode::ArrowDown);
    game.press(KeyCode::ArrowDown);
    game.press(KeyCode::ArrowDown);
    EXPECT_TRUE(game.said("Update available: version 2026.10.8, you have 2026.10.7, button"));
    game.clear_transcript();
    game.press(KeyCode::Enter);
    const std::string url = kelmoran::api::download_url();
    if (works) {
      auto opened = [&] {
        std::ifstream in(bin / "opened");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      };
      ASSERT_TRUE(game.realtime_until([&] { return opened().ends_with('\n'); }, 20));
      EXPECT_EQ(opened(), url + "\n");
      ASSERT_TRUE(game.realtime_until([&] { return game.is_main_menu(); }, 20));
      EXPECT_EQ(game.transcript().size(), 1u) << "only the main menu again";  // the handler says nothing
    } else {
      // The opener's end is judged in the background; a failure is read, never passed over.
      ASSERT_TRUE(game.realtime_until([&] { return game.top_name() == "reader"; }, 20));
      EXPECT_TRUE(game.logged("update: cannot open " + url + ": "));
      EXPECT_TRUE(game.said("The download page could not be opened.") && game.said(url));
      // Enter dismisses the reader, and the main menu must come back.
      game.press(KeyCode::Enter);
      ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }, 480));
    }
  }
}

}  // namespace
