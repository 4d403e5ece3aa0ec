// The game state inside the running game: the save written at start, damaged saves set aside,
// the debounced music-volume save, failed saves spoken once, and pack switching.
#include "game/state_fixtures.hpp"
#include "e2e/driver.hpp"

#include "state/base64.hpp"
#include "state/beat.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

using namespace state_fixtures;

namespace {

namespace fs = std::filesystem;
using kelmoran::player::Player;
using kelmoran::state::Beat;

// This is the exact decoded save of a new player. It is compared as a whole string, so key order
// and number forms such as "0.0" and "1.0" must match.
constexpr const char* kDefaultJson =
    R"({"kelmcoins":0,"pack":"default","allowSave":false,"save":{},"unlocks":{"default":{"level":0,"fails":0,"win":false,"average":0.0}},"actionLimit":0,"sayScore":false,"interrupt":false,"musicVolume":1.0,"safeguards":0,"stats":{},"minis":{},"ach":{},"missions":{},"missionCredits":0,"freeplayUsed":{},"togetherPromo":0})";

// A changed inode marks a new write of the save file. A failed stat gives 0, so a missing file
// also counts as a change.
ino_t inode(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Gives mutable access to the Beat state in the context, so tests can read results and set fields
// such as packs_dir directly.
Beat& beat(e2e::Driver& game) { return game.ctx().state_mut<Beat>(); }

}  // namespace

TEST(GameSave, ANewPlayerIsSavedAtStartInTheDocumentedForm) {
  e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
  // Four frames are enough for startup to load or create the save and write it.
  game.frames(4);
  const std::string file = get(game.packs_dir() / "save.kelmoran");
  EXPECT_EQ(kelmoran::state::base64::decode(file).value(), kDefaultJson);
  EXPECT_FALSE(fs::exists(game.packs_dir() / "save.kelmbackup"));  // nothing loaded, nothing to back up
}

TEST(GameSave, ALoadedSaveIsRepairedBackedUpAndKept) {
  Player hand;
  hand.kelmcoins = 77;
  hand.musicVolume = 1.0;
  hand.actionLimit = 3;
  // Several values are set out of range on purpose: a negative safeguards count, an actionLimit
  // the loader resets to 0, and a pack name that climbs out of the folder. The game should repair
  // all of them.
  hand.safeguards = -4;
  hand.pack = "../../etc";
  const std::string text = hand.encode().value();
  e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
  // prepare receives the fresh root before the game starts, so this save is the one found at
  // startup.
  options.prepare = [&](const fs::path& root) { put(root / "packs" / "save.kelmoran", text); };
  e2e::Driver game(options);
  game.frames(4);
  auto& b = beat(game);
  EXPECT_EQ(b.player.kelmcoins, 77);
  EXPECT_EQ(b.player.actionLimit, 0);
  EXPECT_EQ(b.player.safeguards, 0);
  EXPECT_EQ(b.pack, "default");
  EXPECT_EQ(b.pack_dir, game.packs_dir() / "default");
  // The backup keeps the text exactly as it was loaded, before repair, while the main save is
  // rewritten from the repaired player.
  EXPECT_EQ(get(game.packs_dir() / "save.kelmbackup"), text);
  EXPECT_EQ(Player::decode(get(game.packs_dir() / "save.kelmoran")).value().kelmcoins, 77);
}

TEST(GameSave, ADamagedSaveIsSetAsideAndNamedToThePlayer) {
  e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
  options.prepare = [](const fs::path& root) { put(root / "packs" / "save.kelmoran", "not a save at all"); };
  e2e::Driver game(options);
  game.frames(4);
  std::string aside;
  // The set-aside name has a suffix after "corrupt-" that the test cannot predict, so it scans the
  // folder for the prefix.
  for (const auto& e : fs::directory_iterator(game.packs_dir())) {
    if (e.path().filename().string().starts_with("save.kelmoran.corrupt-")) aside = e.path().filename().string();
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(get(game.packs_dir() / aside), "not a save at all");
  // The spoken message is built from the same i18n key, with the set-aside file name filled in.
  EXPECT_TRUE(game.said(game.ctx().i18n.t_args("save-corrupt", {{"name", aside}})));
  // A default player replaces the damaged save, and its contents are kept in the set-aside file.
  EXPECT_EQ(Player::decode(get(game.packs_dir() / "save.kelmoran")).value(), Player::default_());
}

TEST(GameSave, AVolumeChangeStillWaitingToBeSavedIsWrittenAtExit) {
  e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
  game.frames(4);
  kelmoran::state::change_music_volume(game.ctx(), -0.25);
  // One frame is far short of the half-second debounce, so the file still holds the old volume.
  game.frames(1);
  ASSERT_EQ(Player::decode(get(game.packs_dir() / "save.kelmoran")).value().musicVolume, 1.0) << "not yet due";
  // The game quits within the half second.
  kelmoran::state::settle_saves_at_exit(game.ctx());
  // settle_saves_at_exit writes the pending change at once (1.0 - 0.25 = 0.75) and clears the
  // timer.
  EXPECT_EQ(Player::decode(get(game.packs_dir() / "save.kelmoran")).value().musicVolume, 0.75);
  EXPECT_FALSE(beat(game).save_timer);
}

TEST(GameSave, MusicVolumeStepsAreSpokenAndSavedOnceAfterTheLast) {
  e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
  game.frames(4);
  auto& ctx = game.ctx();
  const fs::path save = game.packs_dir() / "save.kelmoran";
  const ino_t before = inode(save);

  // Ten steps within 0.4 s.
  for (int i = 0; i < 10; ++i) {
    // Each -0.05 step is spoken, and each step restarts the half-second save timer. The steps are
    // 10 frames (about 0.042 s) apart, so no save falls due between them.
    kelmoran::state::change_music_volume(ctx, -0.05);
    game.frames(10);  // 10 frames of 1/240 s
  }
  // 1.0 minus ten steps of 0.05 leaves 0.5, which is spoken as the percentage "50".
  EXPECT_NEAR(beat(game).player.musicVolume, 0.5, 1e-9);
  EXPECT_EQ(game.last_said(), "50");
  // No write yet: the last step ran only 10 frames ago.
  EXPECT_EQ(inode(save), before);
  int writes = 0;
  ino_t seen = before;
  for (int f = 0; f < 240; ++f) {
    game.frames(1);
    // A new inode means the save was rewritten. The write is expected at the 110th frame of this
    // loop: 120 frames after the last step, minus the 10 already run.
    if (inode(save) != seen) {
      seen = inode(save);
      ++writes;
      // 0.5 s (120 frames) after the last step, 10 of which ran before this loop.
      EXPECT_NEAR(f + 1, 110, 1);
    }
  }
  EXPECT_EQ(writes, 1);
  EXPECT_NEAR(Player::decode(get(save)).value().musicVolume, 0.5, 1e-9);

  // from is the volume set before the change, delta is the step, to is the expected stored volume,
  // and spoken is the expected speech. Results are clamped to 0..1 and spoken as a rounded
  // percentage.
  struct Case {
    double from, delta, to;
    const char* spoken;
  } cases[] = {{0.98, 0.05, 1.0, "100"}, {1.0, 0.05, 1.0, "100"}, {0.02, -0.05, 0.0, "0"}, {0.125, 0.0, 0.125, "13"}};
  for (const auto& c : cases) {
    // Worked cases: 0.98 + 0.05 clamps to 1.0, and 0.02 - 0.05 clamps to 0.0. A zero step still
    // speaks the current value, and 0.125 (12.5%) rounds up to "13".
    beat(game).player.musicVolume = c.from;
    kelmoran::state::change_music_volume(ctx, c.delta);
    EXPECT_EQ(beat(game).player.musicVolume, c.to);
    EXPECT_EQ(game.last_said(), c.spoken);
  }
}

TEST(GameSave, ImportWhileADebouncedSaveIsPendingWritesOnceAtOnce) {
  e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
  game.frames(4);
  auto& ctx = game.ctx();
  const fs::path save = game.packs_dir() / "save.kelmoran";
  kelmoran::state::change_music_volume(ctx, -0.05);
  // The volume change only arms the debounce timer; nothing is written yet.
  ASSERT_TRUE(beat(game).save_timer.has_value());
  Player imported;
  imported.kelmcoins = 1234;
  // replace_player saves the imported player right away and drops the armed timer, so the
  // debounced write never follows.
  kelmoran::state::replace_player(ctx, imported);
  game.settle_saves();
  EXPECT_FALSE(beat(game).save_timer.has_value());
  const ino_t written = inode(save);
  EXPECT_EQ(Player::decode(get(save)).value(), imported);
  game.frames(240);
  // An unchanged inode after 240 frames shows that the pending write was cancelled and not just
  // delayed.
  EXPECT_EQ(inode(save), written);  // the pending write never happened
}

TEST(GameSave, AFailedSaveIsSpokenOnceUntilASaveSucceeds) {
  e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
  game.frames(4);
  // With home pointed at a plain file, the fallback folder under home cannot be made either, so
  // the save fails outright.
  HomeScope home(game.root() / "home-is-a-file");
  put(game.root() / "home-is-a-file");
  auto& ctx = game.ctx();
  auto& b = beat(game);
  // "blocked" is a plain file, so a packs folder beneath it cannot be created.
  put(game.root() / "blocked");
  const fs::path good = b.packs_dir;
  b.packs_dir = game.root() / "blocked" / "packs";

  game.clear_transcript();
  kelmoran::state::save_to(ctx, "save.kelmoran");
  game.settle_saves();
  // A second failure in a row must not be spoken again while save_error_reported stays set.
  kelmoran::state::save_to(ctx, "save.kelmoran");
  game.settle_saves();
  ASSERT_EQ(game.transcript().size(), 1u);
  EXPECT_TRUE(b.save_error_reported);

  b.packs_dir = good;
  // A successful save clears the reported flag, so the next failure is spoken again; the
  // transcript count rises to 2.
  kelmoran::state::save_to(ctx, "save.kelmoran");
  game.settle_saves();
  EXPECT_FALSE(b.save_error_reported);
  b.packs_dir = game.root() / "blocked" / "packs";
  kelmoran::state::save_to(ctx, "save.kelmoran");
  game.settle_saves();
  EXPECT_EQ(game.transcript().size(), 2u);
}

TEST(GameSave, AReadOnlyPacksFolderSavesToTheDefaultFolderAndIsFoundNextStart) {
  fs::path root;
  {
    e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
    // Keeps the temporary root after this driver ends, so the second start can copy from it. It is
    // removed by hand at the end.
    game.keep_files();
    root = game.root();
    HomeScope home(root / "home");
    game.frames(4);
    auto& b = beat(game);
    put(root / "blocked");
    b.packs_dir = root / "blocked" / "packs";
    b.player.kelmcoins = 55;
    kelmoran::state::save_to(game.ctx(), "save.kelmoran");
    game.settle_saves();
    // When the packs folder cannot be written, the save goes to kelmpacks under home. That path is
    // stored under "fallbackSavePath" so a later start can look there.
    EXPECT_EQ(b.fallback_dir, root / "home" / "kelmpacks");
    EXPECT_EQ(game.ctx().storage.get("fallbackSavePath"), (root / "home" / "kelmpacks").string());
  }
  // The next start reads the stored fallback folder and finds the newer save there.
  e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
  options.prepare = [&](const fs::path& next) {
    // Copying the data folder carries the stored settings, including the fallback path, into the
    // new root.
    fs::copy(root / "data", next / "data", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  };
  e2e::Driver game(options);
  game.frames(4);
  EXPECT_EQ(beat(game).player.kelmcoins, 55);
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(GamePack, SwitchingByFolderPinsItForTheNextRunOnly) {
  e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
  game.frames(4);
  auto& ctx = game.ctx();
  const fs::path elsewhere = game.root() / "work" / "MyPack";
  put(elsewhere / "bpm.txt", "600,500");
  put(game.packs_dir() / "default" / "bpm.txt", "600,500");
  // use_pack_folder names the pack after the folder's last component, adds an unlocks record for
  // it, sets the three flags and saves the choice.
  kelmoran::state::use_pack_folder(ctx, elsewhere);
  game.settle_saves();
  auto& b = beat(game);
  EXPECT_EQ(b.player.pack, "MyPack");
  EXPECT_TRUE(b.player.unlocks.count("MyPack"));
  EXPECT_TRUE(b.pack_boot_pending && b.pack_switched && b.pack_dir_pinned);
  EXPECT_EQ(Player::decode(get(game.packs_dir() / "save.kelmoran")).value().pack, "MyPack");

  // The pinned folder is used for exactly one preparation, and the pin is cleared once it has been
  // used.
  EXPECT_TRUE(kelmoran::state::prepare_pack(ctx));
  EXPECT_EQ(b.pack_dir, elsewhere);
  EXPECT_FALSE(b.pack_dir_pinned);
  // The next preparation goes back to the packs folder, where "MyPack" is not installed.
  EXPECT_TRUE(kelmoran::state::prepare_pack(ctx));
  // The next preparation looks in the packs folder, which has no "MyPack", so it loads "default".
  // The player's own choice stays "MyPack".
  EXPECT_EQ(b.pack, "default");
  EXPECT_EQ(b.player.pack, "MyPack");

  put(game.packs_dir() / "Shop" / "bpm.txt", "600,500");
  // Choosing an installed pack by name points pack_dir into the packs folder without pinning it.
  kelmoran::state::choose_pack(ctx, "Shop");
  EXPECT_FALSE(b.pack_dir_pinned);
  EXPECT_EQ(b.pack_dir, game.packs_dir() / "Shop");
  // A name that climbs out of the packs folder is rejected, so the last good choice stays.
  kelmoran::state::choose_pack(ctx, "../Shop");
  EXPECT_EQ(b.player.pack, "Shop");  // refused
}

TEST(GamePack, AnotherPacksFolderTakesItsSaveOrKeepsTheRecord) {
  e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
  game.frames(4);
  auto& ctx = game.ctx();
  auto& b = beat(game);
  b.player.kelmcoins = 10;

  const fs::path empty = game.root() / "empty-packs";
  const auto none = kelmoran::player::load(empty, std::nullopt);
  // The empty folder has no save, so the current player (10 coins) is kept and written there. The
  // folder is remembered under "packDirectory".
  kelmoran::state::switch_packs_dir(ctx, empty, none.player);
  game.settle_saves();
  EXPECT_EQ(b.packs_dir, empty);
  EXPECT_EQ(ctx.storage.get("packDirectory"), empty.string());
  EXPECT_EQ(Player::decode(get(empty / "save.kelmoran")).value().kelmcoins, 10);

  const fs::path other = game.root() / "other-packs";
  Player there;
  there.kelmcoins = 99;
  put(other / "save.kelmoran", there.encode().value());
  // This folder has its own save, so its player (99 coins) replaces the one in memory.
  kelmoran::state::switch_packs_dir(ctx, other, kelmoran::player::load(other, std::nullopt).player);
  game.settle_saves();
  EXPECT_EQ(b.player.kelmcoins, 99);
  EXPECT_EQ(b.pack_dir, game.packs_dir() / "default");  // untouched until the next preparation
}
