// The settings' rules without the running game: when an import must wait after a loss, what a
// pasted save may be, and what a folder offers to a move of the packs folder.
#include "flow/settings.hpp"

#include "game/state_fixtures.hpp"
#include "state/base64.hpp"
#include "state/economy.hpp"
#include "state/save.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

using namespace state_fixtures;

namespace {

using kelmoran::player::Player;
namespace settings = kelmoran::flow::settings;
using namespace std::chrono;
using namespace std::chrono_literals;

// The value() call throws if the text is refused, which fails the test that called at.
sys_time<microseconds> at(const char* text) { return kelmoran::economy::parse_rfc3339(text).value(); }

TEST(SettingsTime, Rfc3339MomentsAndWhatIsRefused) {
  // The game's own form, other offsets and precisions, and the same moment written differently.
  EXPECT_EQ(at("2026-12-10T11:37:56.123Z"), sys_days(2026y / 12 / 10) + 11h + 37min + 56s + 123ms);
  // A lower-case t with a +02:00 offset gives the same instant: 13:37 minus two hours is 11:37
  // UTC.
  EXPECT_EQ(at("2026-12-10t13:37:56.123+02:00"), at("2026-12-10T11:37:56.123Z"));
  // A space separator and a -05:30 offset are accepted: 06:07:56 plus 5 h 30 min is 11:37:56 UTC.
  // The seven-digit fraction is cut to microseconds, giving 123456 µs.
  EXPECT_EQ(at("2026-12-10 06:07:56.1234567-05:30"), sys_days(2026y / 12 / 10) + 11h + 37min + 56s + 123456us);
  EXPECT_EQ(at("2019-01-01T00:00:00Z"), sys_days(2019y / 1 / 1));
  // Refused: a date alone, no seconds, month 13, 30 February, hour 24, no offset, an empty
  // fraction, trailing text, a leading sign, and a one-digit offset hour.
  for (const char* bad : {"", "2026-12-10", "2026-12-10T11:37Z", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
                          "2026-12-10T24:00:00Z", "2026-12-10T11:37:56", "2026-12-10T11:37:56.Z",
                          "2026-12-10T11:37:56Z junk", "+2026-12-10T11:37:56Z", "2026-12-10T11:37:56+2:00"}) {
    EXPECT_FALSE(kelmoran::economy::parse_rfc3339(bad)) << bad;
  }
}

TEST(SettingsImport, WaitsAnHourAfterTheLastLoss) {
  // Every case is measured from noon on the same day, so the expected waits are exact.
  const auto now = system_clock::time_point(sys_days(2026y / 12 / 10) + 12h);
  const auto ago = [&](auto d) {
    return std::optional<std::string>(kelmoran::economy::rfc3339_millis(now - duration_cast<system_clock::duration>(d)));
  };
  struct Case {
    std::optional<std::string> last_lost;
    std::optional<std::int64_t> wait;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"yesterday", std::nullopt},  // unreadable never blocks
      {std::string(settings::kNeverLost), std::nullopt},
      {ago(20min), 40 * 60},
      {ago(59min + 59500ms), 1},  // whole seconds elapsed, truncated
      {ago(60min), std::nullopt},
      {ago(-1h), 3600},  // a loss dated in the future waits the full hour
      {"9999-12-31T23:59:59Z", 3600},
  };
  // A 20-minute-old loss waits 2400 s. One 3599.5 s old counts as 3599 whole seconds and waits 1
  // s. A loss exactly 3600 s old waits nothing.
  for (const auto& c : cases) EXPECT_EQ(settings::import_wait(c.last_lost, now), c.wait) << c.last_lost.value_or("none");
}

TEST(SettingsImport, PastedTextIsDecodedAndItsPackNamesChecked) {
  Player p;
  p.kelmcoins = 42;
  p.pack = "../x";
  p.save.pack = "../x";
  p.save.level = 3;
  p.unlocks["../x"].level = 9;
  p.unlocks["/etc"].level = 9;
  p.unlocks["Mine"].level = 2;
  // The bound given is the game's own maximum save size, so only the content of the record decides
  // the outcome.
  const auto imported = settings::decode_import(p.encode().value(), kelmoran::player::kMaxSaveBytes);
  ASSERT_TRUE(imported) << imported.error().detail;
  EXPECT_EQ(imported->kelmcoins, 42);
  // The pack names "../x" and "/etc" are dropped, so the current pack falls back to "default" and
  // the saved run is reset.
  EXPECT_EQ(imported->pack, "default");
  EXPECT_EQ(imported->save, kelmoran::player::SavedRun{});
  EXPECT_EQ(imported->unlocks.size(), 2u) << "\"Mine\" and the default pack's";
  EXPECT_EQ(imported->unlocks.at("Mine").level, 2);

}

// Each refused text is told with its reason: too large for the bound, a save cut short or altered
// (Base64 whose text begins with the record's "{"), or something that is no save of this game.
TEST(SettingsImport, ARefusedTextIsToldWhy) {
  using kelmoran::state::base64::encode;
  using settings::ImportRefusal;
  Player p;
  p.kelmcoins = 42;
  p.unlocks["Mine"].level = 2;
  const std::string save = p.encode().value();
  ASSERT_GT(save.size(), 40u);
  const std::string json = *kelmoran::player::to_json_text(p);
  // Nests 100000 arrays; its bound is twice its size, so it is refused for its depth and not its
  // length.
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const struct {
    const char* name;
    std::string text;
    std::size_t bound;
    std::optional<ImportRefusal> refusal;  // none: taken
  } cases[] = {
      {"a save as long as the bound", save, save.size(), std::nullopt},
      {"a save one byte over the bound", save, save.size() - 1, ImportRefusal::TooLarge},
      {"white space counts towards the bound", save + "\n", save.size(), ImportRefusal::TooLarge},
      {"a save cut short at a group of four", save.substr(0, save.size() / 8 * 4), save.size(), ImportRefusal::Damaged},
      {"a record that ends early", encode(json.substr(0, json.size() - 1)), save.size(), ImportRefusal::Damaged},
      {"a record with a broken value", encode("{\"kelmcoins\":4x2}"), save.size(), ImportRefusal::Damaged},
      {"a record nested too deeply", encode(deep), deep.size() * 2, ImportRefusal::Damaged},
      {"a record with text after it", encode(json + "}"), save.size() * 2, ImportRefusal::Damaged},
      {"a save with a character that is not Base64", save.substr(0, 8) + "!" + save.substr(9), save.size(),
       ImportRefusal::NotASave},
      {"plain words", "this is not a save!", save.size(), ImportRefusal::NotASave},
      {"Base64 of words", encode("hello there"), save.size(), ImportRefusal::NotASave},
      {"Base64 of a list", encode("[1,2,3]"), save.size(), ImportRefusal::NotASave},
  };
  // Every case runs even after one fails, and each failure message names the case and the detail
  // of the refusal.
  for (const auto& c : cases) {
    const auto got = settings::decode_import(c.text, c.bound);
    if (!c.refusal) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().detail;
      EXPECT_EQ(got->kelmcoins, 42) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().refusal, *c.refusal) << c.name << ": " << got.error().detail;
    EXPECT_FALSE(got.error().detail.empty()) << c.name;
  }
}

// Builds a record that differs from the default only in its kelmcoins, so a loaded record can be
// recognised by its cash.
Player with_cash(std::int64_t cash) {
  Player p;
  p.kelmcoins = cash;
  return p;
}

TEST(SettingsFolder, WhatAFolderOffersToAMove) {
  TempDir root;
  struct Case {
    const char* name;
    std::optional<std::string> main;    // the main save's content
    std::optional<std::string> backup;  // the backup's content
    bool usable;
    std::optional<std::int64_t> cash;  // of the record found there
    bool set_aside;                    // a damaged main save was moved away
  } cases[] = {
      {"empty", std::nullopt, std::nullopt, true, std::nullopt, false},
      {"a save", with_cash(7).encode().value(), std::nullopt, true, 7, false},
      {"damaged, backup loads", "damaged", with_cash(8).encode().value(), true, 8, true},
      {"damaged only", "damaged", std::nullopt, true, std::nullopt, true},
      {"a bad backup only", std::nullopt, "damaged", true, std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own numbered folder, so files from earlier cases cannot affect the check.
    const fs::path dir = root / ("case" + std::to_string(n++));
    fs::create_directories(dir);
    if (c.main) put(dir / "save.kelmoran", *c.main);
    if (c.backup) put(dir / "save.kelmbackup", *c.backup);
    // For a damaged main save, the check moves it aside. Its backup is used only if it loads; a
    // bad backup alone is left in place and gives no record.
    const settings::FolderCheck check = settings::check_folder(dir);
    EXPECT_EQ(check.usable, c.usable) << c.name;
    EXPECT_EQ(check.player ? std::optional<std::int64_t>(check.player->kelmcoins) : std::nullopt, c.cash) << c.name;
    std::string aside;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with("save.kelmoran.corrupt-")) aside = get(e.path());
    }
    EXPECT_EQ(!aside.empty(), c.set_aside) << c.name;
    if (c.set_aside) {
      EXPECT_EQ(aside, *c.main) << c.name;
      EXPECT_FALSE(fs::exists(dir / "save.kelmoran")) << c.name << ": nothing left to write over";
    }
  }
  // Not a folder the game can write to.
  put(root / "a file", "x");
  // A missing path and a plain file are both refused as folders.
  for (const fs::path& bad : {root / "missing", root / "a file"}) EXPECT_FALSE(settings::check_folder(bad).usable) << bad;
}

TEST(SettingsMenu, ValuesShownComeFromTheRecord) {
  settings::Snapshot snap;
  snap.player.musicVolume = 0.333;
  snap.player.actionLimit = 10;
  snap.player.sayScore = true;
  snap.folder = "/home/me/kelmpacks";
  auto m = settings::build_menu(snap);
  std::vector<std::string> ids;
  for (const auto& item : m.items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"import", "export", "layout", "score", "interrupt", "volume", "language",
                                           "folder", "back"}))
      << "no speech item when no speech engine answered";
  const auto choice = m.choice();
  // A music volume of 0.333 is shown as 33.
  EXPECT_EQ(choice.value("volume"), 33);
  EXPECT_EQ(choice.value("layout"), 1);
  EXPECT_EQ(choice.value("score"), 0);
  EXPECT_EQ(choice.value("interrupt"), 1);
  EXPECT_EQ(m.cancel_id, "back");

  snap.speech = true;
  // 0.125 gives 12.5, which rounds to 13.
  snap.player.musicVolume = 0.125;  // halves away from zero
  m = settings::build_menu(snap);
  // The speech item appears only when snap.speech is set, and then it comes third in the menu.
  EXPECT_EQ(m.items[2].id, "speech");
  EXPECT_EQ(m.choice().value("volume"), 13);
}

}  // namespace
