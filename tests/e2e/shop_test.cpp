// The pack shop played from the main menu against the local pack server serving the demo packs:
// browsing, sorting, searching, a preview, buying with enough and with too few coins, downloading
// one pack or all of them, each way a download fails, the catalogue failing, and the owned-pack
// view. Coins, the owned packs and the packs folder are read back after each purchase.
#include "e2e/driver.hpp"
#include "ui/menu_screen.hpp"
#include "e2e/saved_player.hpp"
#include "e2e/since_mark.hpp"

#include "api/disk_budget.hpp"
#include "api/preview.hpp"
#include "flow/shop.hpp"
#include "game/api_packserver.hpp"
#include "script/script.hpp"
#include "sound.hpp"
#include "speech/prism/capture.hpp"
#include "state/beat.hpp"
#include "state/player.hpp"
#include "support/closed_port.hpp"
#include "support/scoped_env.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using e2e::read_save;
using e2e::KeyCode;
using kelmoran::player::Player;
using kelmoran::player::SavedRun;
using kelmoran::testing::PackServer;
using Names = std::vector<std::string>;

const fs::path kDemo = fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs";

struct Start {
  std::int64_t coins = 10000;
  Names owned = {"default"};
  // Installed beside "default", each a copy of a demo pack: (folder, demo pack).
  std::vector<std::pair<std::string, std::string>> installed;
  std::optional<SavedRun> saved;
};

// A returning player (no welcome, no promotion) owning and playing "default".
e2e::Driver::Options game_with(const Start& start) {
  e2e::Driver::Options options;
  options.prepare = [start](const fs::path& root) {
    const fs::path packs = root / "packs";
    fs::copy(kDemo / "default", packs / "default", fs::copy_options::recursive);
    for (const auto& [folder, demo] : start.installed) fs::copy(kDemo / demo, packs / folder, fs::copy_options::recursive);
    Player p;
    p.lang = 1;
    p.togetherPromo = 3;
    p.kelmcoins = start.coins;
    for (const auto& name : start.owned) p.unlock_mut(name);
    if (start.saved) p.save = *start.saved;
    std::ofstream(packs / "save.kelmoran", std::ios::binary) << p.encode().value();
  };
  return options;
}

Names folders(const fs::path& packs) {
  Names out;
  for (const auto& e : fs::directory_iterator(packs)) {
    if (e.is_directory()) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool owns(const Player& p, const std::string& name) { return p.unlocks.count(name) != 0; }

// Presses the key and answers the last thing said because of it.
std::string press(e2e::Driver& game, KeyCode key) {
  e2e::SinceMark since(game);
  since.mark();
  game.press(key);
  const auto said = since.said();
  return said.empty() ? "" : said.back();
}

// From the main menu, the item starting with the letter ("p" the shop, "y" the owned packs).
::testing::AssertionResult open(e2e::Driver& game, std::string_view letter) {
  if (!game.frames_until([&] { return game.is_main_menu(); }, 4800)) return ::testing::AssertionFailure() << "no main menu";
  // Several items may start with the letter: each press moves on to the next one.
  auto* menu = game.top_menu();
  for (std::size_t i = 0; i <= menu->menu().items.size(); ++i) {
    game.type(letter);
    game.frames(2);
    const auto& m = menu->menu();
    if (m.focus < m.items.size() && m.items[m.focus].id == "shop") break;
  }
  game.press(KeyCode::Enter);
  if (!game.realtime_until([&] { return game.top_name() == "shop"; }, 30)) {
    return ::testing::AssertionFailure() << "the shop did not open; top is " << game.top_name();
  }
  game.frames(2);
  return ::testing::AssertionSuccess();
}

// Runs in real time (downloads and the catalogue take real time) until the predicate holds,
// closing every line reader on the way.
bool reading_until(e2e::Driver& game, const std::function<bool()>& done, double seconds = 60) {
  return game.realtime_until([&] {
    if (game.top_name() == "reader") game.press(KeyCode::Enter);
    return done();
  }, seconds);
}

bool said_now(const e2e::Driver& game, const std::string& fragment) { return game.said(fragment); }

// Closes the line reader on top, waits for the shop's next pass and leaves it.
::testing::AssertionResult close_and_leave(e2e::Driver& game) {
  game.press(KeyCode::Enter);
  if (!game.realtime_until([&] { return game.top_name() == "shop"; }, 30)) return ::testing::AssertionFailure() << "no shop";
  game.press(KeyCode::Escape);
  if (!game.frames_until([&] { return game.is_main_menu(); })) return ::testing::AssertionFailure() << "no main menu";
  return ::testing::AssertionSuccess();
}

// Answers the yes/no question on top: the first arrow speaks it, the second moves to "yes".
void answer_yes(e2e::Driver& game) {
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::Enter);
}

TEST(Shop, BrowseSortSearchPreviewThenDownloadBuyAndPlayTheNewPack) {
  PackServer server({"--root", kDemo.string()});
  test_support::ScopedEnv api("KELMORAN_API", server.url());
  e2e::Driver game(game_with({}));
  ASSERT_TRUE(game.to_main_menu());
  quorvane::log::set_filter(quorvane::log::Filter::parse("trace"));
  e2e::SinceMark since(game);
  since.mark();
  ASSERT_TRUE(open(game, "p"));
  // The clock ticked while the catalogue came, then settled.
  const auto sounds = since.sounds();
  const auto tick = std::find(sounds.begin(), sounds.end(), "tick");
  ASSERT_NE(tick, sounds.end());
  EXPECT_NE(std::find(tick, sounds.end(), "done"), sounds.end());
  // "default" is owned and up to date: only Night Shift is for sale.
  EXPECT_TRUE(game.said("One pack. Arrows move through the packs"));
  EXPECT_EQ(press(game, KeyCode::ArrowDown), "Download all, one pack");
  EXPECT_EQ(press(game, KeyCode::ArrowDown), "Night Shift. 5 levels. Not downloaded yet. Not rated yet.");
  EXPECT_EQ(press(game, KeyCode::ArrowRight), "By rating, tab, 2 of 2");
  game.type("ni");
  game.frames(2);
  EXPECT_EQ(game.last_said(), "Night Shift. 5 levels. Not downloaded yet. Not rated yet.");

  // The preview is fetched and played.
  since.mark();
  game.press(KeyCode::Tab);
  const std::string preview_key =
      kelmoran::sound::file_name(kelmoran::api::preview_dir(game.data_dir()) / kelmoran::api::preview_file_name("Night Shift"));
  ASSERT_TRUE(game.realtime_until([&] {
    const auto s = since.sounds();
    return std::find(s.begin(), s.end(), preview_key) != s.end();
  }, 30));

  // Enter downloads it; the purchase is offered at 5 levels x 500.
  game.press(KeyCode::Enter);
  ASSERT_TRUE(reading_until(game, [&] { return said_now(game, "Buy it for 2500 kelmcoins"); }));
  EXPECT_TRUE(game.heard_in_order({"Downloading pack 1 of 1.", "Installing.", "The pack is downloaded."}));
  answer_yes(game);
  ASSERT_TRUE(game.realtime_until([&] { return game.is_main_menu(); }, 30));
  EXPECT_TRUE(game.said("You lose 2500 kelmcoins"));

  const Player p = read_save(game);
  EXPECT_EQ(p.kelmcoins, 7500);
  EXPECT_EQ(p.pack, "Night Shift");
  EXPECT_TRUE(owns(p, "Night Shift"));
  EXPECT_EQ(p.stats.at("totalDownloads"), 1);
  EXPECT_EQ(folders(game.packs_dir()), (Names{"Night Shift", "default"}));
  EXPECT_FALSE(fs::exists(game.packs_dir() / "Night Shift.temp"));
  EXPECT_EQ(game.ctx().state_mut<kelmoran::state::Beat>().pack, "Night Shift");

  // The new pack plays from the main menu's Start (other items start with its letter too).
  auto* menu = game.top_menu();
  ASSERT_NE(menu, nullptr);
  for (std::size_t i = 0; i <= menu->menu().items.size(); ++i) {
    game.type("s");
    game.frames(2);
    if (menu->menu().items[menu->menu().focus].id == "start") break;
  }
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.realtime_until([&] { return game.top_name() == "game"; }, 30));
}

TEST(Shop, TooFewCoinsLeaveTheDownloadedPackInstalledButNotBought) {
  PackServer server({"--root", kDemo.string()});
  test_support::ScopedEnv api("KELMORAN_API", server.url());
  e2e::Driver game(game_with({.coins = 100}));
  ASSERT_TRUE(game.to_main_menu());
  ASSERT_TRUE(open(game, "p"));
  game.type("n");
  game.frames(2);
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.realtime_until([&] { return game.top_name() == "reader"; }, 60));
  EXPECT_TRUE(game.said("This pack costs 2500 kelmcoins. You do not have enough."));
  game.press(KeyCode::Enter);
  // The next pass lists it installed, with its price; buying is refused the same way.
  ASSERT_TRUE(game.realtime_until([&] { return game.top_name() == "shop"; }, 30));
  game.frames(2);
  EXPECT_EQ(press(game, KeyCode::End), "Night Shift. 5 levels. Costs 2500 kelmcoins. Not rated yet.");
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.realtime_until([&] { return game.top_name() == "reader"; }, 30));
  ASSERT_TRUE(close_and_leave(game));

  EXPECT_FALSE(game.said("Buy it for"));
  const Player p = read_save(game);
  EXPECT_EQ(p.kelmcoins, 100);
  EXPECT_FALSE(owns(p, "Night Shift"));
  EXPECT_EQ(p.pack, "default");
  EXPECT_TRUE(fs::exists(game.packs_dir() / "Night Shift" / "bpm.txt"));
}

TEST(Shop, DownloadAllEarnsBulkAndInstallsEveryDownloadablePack) {
  test_support::TempDir served("kelmoran-served");
  for (const char* name : {"default", "Night Shift"}) fs::copy(kDemo / name, served / name, fs::copy_options::recursive);
  fs::copy(kDemo / "Night Shift", served / "Ocean", fs::copy_options::recursive);
  PackServer server({"--root", served.path().string()});
  test_support::ScopedEnv api("KELMORAN_API", server.url());
  e2e::Driver game(game_with({}));
  ASSERT_TRUE(game.to_main_menu());
  ASSERT_TRUE(open(game, "p"));
  EXPECT_EQ(press(game, KeyCode::ArrowDown), "Download all, 2 packs");
  game.press(KeyCode::Enter);
  ASSERT_TRUE(reading_until(game, [&] { return game.top_name() == "shop"; }));
  EXPECT_TRUE(game.heard_in_order({"Downloading pack 1 of 2.", "Installing.", "Downloading pack 2 of 2.", "Installing."}));
  // Both are installed, neither bought; the next pass sells them.
  EXPECT_TRUE(game.said("2 packs."));
  game.press(KeyCode::Escape);
  ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }));
  const Player p = read_save(game);
  EXPECT_NE(std::find(p.ach.begin(), p.ach.end(), "bulk"), p.ach.end());
  EXPECT_EQ(p.stats.at("totalDownloads"), 2);
  EXPECT_EQ(p.kelmcoins, 10000);
  EXPECT_FALSE(owns(p, "Ocean"));
  EXPECT_EQ(folders(game.packs_dir()), (Names{"Night Shift", "Ocean", "default"}));
}

TEST(Shop, AFailedDownloadIsSaidAndChangesNeitherCoinsNorPacks) {
  struct Case {
    const char* what;
    std::vector<std::string> server;
    std::string heard;
  } cases[] = {
      {"refused", {"--only", "/getpack", "--status", "503", "--message", "closed for repairs"}, "closed for repairs"},
      {"damaged archive", {"--only", "/getpack", "--damage"}, "The pack could not be downloaded: "},
      {"cut off mid-body", {"--only", "/getpack", "--cut", "5000"}, "The pack could not be downloaded: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--root", kDemo.string()};
    args.insert(args.end(), c.server.begin(), c.server.end());
    PackServer server(args);
    test_support::ScopedEnv api("KELMORAN_API", server.url());
    e2e::Driver game(game_with({}));
    ASSERT_TRUE(game.to_main_menu());
    ASSERT_TRUE(open(game, "p"));
    game.type("n");
    game.frames(2);
    game.press(KeyCode::Enter);
    ASSERT_TRUE(game.realtime_until([&] { return game.top_name() == "reader"; }, 60));
    EXPECT_TRUE(game.said(c.heard));
    EXPECT_TRUE(game.logged("download Night Shift: "));
    ASSERT_TRUE(close_and_leave(game));
    EXPECT_FALSE(game.said("Buy it for"));
    const Player p = read_save(game);
    EXPECT_EQ(p.kelmcoins, 10000);
    EXPECT_FALSE(owns(p, "Night Shift"));
    EXPECT_EQ(p.stats.at("totalDownloads"), 1);
    EXPECT_EQ(folders(game.packs_dir()), (Names{"default"}));
    EXPECT_FALSE(fs::exists(game.packs_dir() / "Night Shift.temp"));
  }
}

// The download flow alone, over the waiting start screen.
struct DownloadRun {
  std::vector<std::string> names;
  std::chrono::milliseconds timeout;
  std::optional<bool> ok;
};

kelmoran::script::Task<quorvane::Transition> download_flow(kelmoran::script::Script s, std::shared_ptr<DownloadRun> run) {
  run->ok = co_await kelmoran::flow::shop::download(s, run->names, run->timeout);
  co_return quorvane::Transition::Pop();
}

TEST(Shop, ADownloadThatTakesTooLongFailsAndKeepsTheInstalledPack) {
  PackServer server({"--root", kDemo.string(), "--only", "/getpack", "--stall", "60"});
  test_support::ScopedEnv api("KELMORAN_API", server.url());
  e2e::Driver game({.prepare = [](const fs::path& root) { fs::copy(kDemo / "default", root / "packs" / "default", fs::copy_options::recursive); },
                    .root = e2e::Driver::Root::LoadOnly});
  game.frames(3);
  const auto before = fs::last_write_time(game.packs_dir() / "default" / "bpm.txt");
  auto run = std::make_shared<DownloadRun>(DownloadRun{{"default"}, std::chrono::milliseconds(1500), std::nullopt});
  game.app().push(kelmoran::script::ScriptScreen::make("download", [run](kelmoran::script::Script s) { return download_flow(s, run); }));
  ASSERT_TRUE(reading_until(game, [&] { return run->ok.has_value(); }, 60));
  EXPECT_FALSE(*run->ok);
  EXPECT_TRUE(game.said("The pack could not be downloaded: "));
  EXPECT_TRUE(game.logged("download default: "));
  EXPECT_FALSE(fs::exists(game.packs_dir() / "default.temp"));
  EXPECT_EQ(fs::last_write_time(game.packs_dir() / "default" / "bpm.txt"), before);
}

// A download or installation the game itself stops says which bound stopped it, and that the pack
// the player had is kept only when a pack of that name was installed before.
TEST(Shop, AStoppedDownloadSaysThePackIsKeptOnlyWhenOneWasThere) {
  // More files than a pack may hold: refused as the archive is read, after the download.
  test_support::TempDir served("kelmoran-served");
  const fs::path many = served.path() / "Many";
  fs::create_directories(many);
  std::ofstream(many / "bpm.txt") << "0,500,";
  for (std::uint64_t i = 0; i < kelmoran::api::kMaxPackEntries; ++i) std::ofstream(many / ("s" + std::to_string(i) + ".ogg")) << "x";
  PackServer server({"--root", served.path().string()});
  test_support::ScopedEnv api("KELMORAN_API", server.url());

  const std::string too_large = "The pack could not be installed: it is larger than a pack may be.";
  const std::string disk_full = "The pack could not be installed: the disk is too full. Free some space and try again.";
  const std::string kept = " The pack you had is kept.";
  const struct {
    const char* what;
    bool installed;
    // The packs folder on a disk with less free space than the game keeps.
    bool small_disk;
    std::string heard;
  } cases[] = {
      {"too large, none installed", false, false, too_large},
      {"too large, one installed", true, false, too_large + kept},
      {"disk full, none installed", false, true, disk_full},
      {"disk full, one installed", true, true, disk_full + kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<test_support::SmallDisk> disk;
    if (c.small_disk) {
      disk.emplace(16u << 20);
      // The rows on a small disk come last.
      if (!disk->mounted()) GTEST_SKIP() << "mounting a small disk needs root";
    }
    e2e::Driver game({.prepare =
                          [&](const fs::path& root) {
                            if (disk) {
                              fs::remove_all(root / "packs");
                              fs::create_directory_symlink(disk->path(), root / "packs");
                            }
                            if (c.installed) fs::copy(kDemo / "Night Shift", root / "packs" / "Many", fs::copy_options::recursive);
                          },
                      .root = e2e::Driver::Root::LoadOnly});
    game.frames(3);
    auto run = std::make_shared<DownloadRun>(DownloadRun{{"Many"}, kelmoran::api::kFetchTimeout, std::nullopt});
    game.app().push(kelmoran::script::ScriptScreen::make("download", [run](kelmoran::script::Script s) { return download_flow(s, run); }));
    ASSERT_TRUE(reading_until(game, [&] { return run->ok.has_value(); }, 120));
    EXPECT_FALSE(*run->ok);
    const auto said = game.transcript();
    EXPECT_NE(std::find(said.begin(), said.end(), c.heard), said.end()) << ::testing::PrintToString(said);
    EXPECT_EQ(fs::exists(game.packs_dir() / "Many" / "bpm.txt"), c.installed);
    if (c.installed) EXPECT_TRUE(fs::exists(game.packs_dir() / "Many" / "1music.ogg"));
  }
}

TEST(Shop, WithoutTheCatalogueOnlyInstalledPacksAreListedByName) {
  test_support::ScopedEnv api("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port()));
  e2e::Driver game(game_with({.installed = {{"Loose", "Night Shift"}}}));
  ASSERT_TRUE(game.to_main_menu());
  ASSERT_TRUE(open(game, "p"));
  EXPECT_TRUE(game.logged("catalogue: "));
  EXPECT_TRUE(game.said("One pack."));
  EXPECT_EQ(press(game, KeyCode::ArrowDown), "Loose. 5 levels. Costs 2500 kelmcoins.");
  EXPECT_EQ(press(game, KeyCode::ArrowRight), "By name, tab, 1 of 1");
  // Tab on a pack the server does not list fetches nothing.
  game.press(KeyCode::ArrowDown);
  game.press(KeyCode::Tab);
  game.press(KeyCode::Escape);
  ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }));
  for (const auto& r : game.records()) EXPECT_EQ(r.message.find("preview-"), std::string::npos) << r.message;
}

TEST(Shop, BuyingAnInstalledPackChargesOnlyWhenItCanBePlayed) {
  struct Case {
    const char* what;
    std::string bpm;  // written over the copy's "bpm.txt"
    bool bought;
  } cases[] = {{"playable", "", true}, {"no levels", "500", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScopedEnv api("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port()));
    Start start{.installed = {{"Loose", "Night Shift"}}};
    auto options = game_with(start);
    const auto prepare = options.prepare;
    options.prepare = [&](const fs::path& root) {
      prepare(root);
      if (!c.bpm.empty()) std::ofstream(root / "packs" / "Loose" / "bpm.txt", std::ios::trunc) << c.bpm;
    };
    e2e::Driver game(options);
    ASSERT_TRUE(game.to_main_menu());
    ASSERT_TRUE(open(game, "p"));
    game.press(KeyCode::ArrowDown);
    game.press(KeyCode::Enter);
    ASSERT_TRUE(game.realtime_until([&] { return game.said("Buy this pack for 2500 kelmcoins?"); }, 30));
    answer_yes(game);
    ASSERT_TRUE(reading_until(game, [&] { return game.is_main_menu() || game.top_name() == "shop"; }, 30));
    const Player p = read_save(game);
    EXPECT_EQ(p.kelmcoins, c.bought ? 7500 : 10000);
    EXPECT_EQ(owns(p, "Loose"), c.bought);
    EXPECT_EQ(p.pack, c.bought ? "Loose" : "default");
    EXPECT_EQ(game.said("The pack Loose cannot be loaded"), !c.bought);
  }
}

TEST(Shop, OwnedPacksAskAboutASavedRunThenMakeTheChosenPackCurrent) {
  Start start{.owned = {"default", "Night Shift"}, .installed = {{"Night Shift", "Night Shift"}}, .saved = SavedRun{"default", 2}};
  PackServer server({"--root", kDemo.string()});
  test_support::ScopedEnv api("KELMORAN_API", server.url());
  e2e::Driver game(game_with(start));
  ASSERT_TRUE(game.to_main_menu());
  // Keeping the saved run closes the view at once.
  game.type("y");
  game.frames(2);
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.frames_until([&] { return game.said("You have a saved game of default at level 2."); }));
  game.press(KeyCode::Escape);
  ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }));
  EXPECT_EQ(read_save(game).save, (SavedRun{"default", 2}));
  // Discarding it opens the view.
  game.clear_transcript();
  game.type("y");
  game.frames(2);
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.frames_until([&] { return game.said("You have a saved game of default at level 2."); }));
  answer_yes(game);
  ASSERT_TRUE(game.realtime_until([&] { return game.top_name() == "shop"; }, 30));
  EXPECT_TRUE(game.said("2 packs. Arrows move through your packs"));
  game.frames(2);
  game.type("nig");
  game.frames(2);
  EXPECT_EQ(game.last_said(), "Night Shift. 5 levels. Not rated yet. You have not rated it.");
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.realtime_until([&] { return game.is_main_menu(); }, 30));
  const Player p = read_save(game);
  EXPECT_EQ(p.pack, "Night Shift");
  EXPECT_EQ(p.save, SavedRun{});
  EXPECT_EQ(p.kelmcoins, 10000);
}

}  // namespace

namespace {
namespace capture = quorvane::speech::prism::capture;
}

// With a voice slower than the download, the progress lines are heard whole and the purchase
// question waits for them: nothing the game says cuts another.
TEST(Shop, DownloadProgressIsHeardWholeBeforeThePurchaseQuestion) {
  capture::reset();
  capture::Setup slow;
  slow.speaking_time = [](std::string_view text) { return std::chrono::milliseconds(40 * text.size()); };
  capture::configure(slow);
  {
    PackServer server({"--root", kDemo.string()});
    test_support::ScopedEnv api("KELMORAN_API", server.url());
    e2e::Driver game(game_with({}));
    ASSERT_TRUE(game.to_main_menu());
    ASSERT_TRUE(open(game, "p"));
    game.type("ni");
    game.frames(2);
    game.press(KeyCode::Enter);
    ASSERT_TRUE(game.realtime_until(
        [&] { return game.said("Buy it for 2500 kelmcoins") && game.top_name() == "menu" && !game.ctx().speech.holding(); },
        60));
    game.ctx().speech.voice_state();  // every text sent so far has reached the backend
    Names spoken;
    for (const auto& call : capture::calls()) {
      if (call.kind != capture::Kind::Speak && call.kind != capture::Kind::Stop) continue;
      for (const char* line : {"Downloading pack 1 of 1.", "Installing."}) EXPECT_NE(call.cut, line) << "cut by " << call.text;
      spoken.push_back(call.text);
    }
    const auto at = std::find(spoken.begin(), spoken.end(), "Downloading pack 1 of 1.");
    ASSERT_NE(at, spoken.end());
    EXPECT_EQ(Names(at, spoken.end()),
              (Names{"Downloading pack 1 of 1.", "Installing.", "The pack is downloaded. Buy it for 2500 kelmcoins to play it?"}));
  }
  capture::reset();
}
