// The game state without an engine context: the packs folder choice, the current pack, the
// save with its fallback folder, and the start-up normalisation.
#include "game/state_fixtures.hpp"
#include "storage/storage.hpp"
#include "state/beat.hpp"

#include "log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using kelmoran::state::Beat;
using quorvane::storage::Storage;

using namespace state_fixtures;


// Drives resolve_packs_dir with an environment value (null when unset) and a stored
// "packDirectory", checking the folder returned and what is stored afterwards; HomeScope points
// the home folder into the temporary folder so the default is home/kelmpacks.
TEST(PacksFolder, ResolutionTable) {
  TempDir t;
  HomeScope home(t.path() / "home");
  const fs::path usable = t.path() / "usable";
  fs::create_directories(usable);
  put(t.path() / "a-file");
  const fs::path def = t.path() / "home" / "kelmpacks";

  struct Case {
    const char* what;
    std::optional<std::string> env;
    std::optional<std::string> stored;
    fs::path want;
    std::optional<std::string> stored_after;
  };
  // An environment value wins even when its folder is missing and leaves storage untouched; an
  // empty one means "."; a stored folder is kept only when usable, otherwise the default replaces
  // it in storage.
  const Case cases[] = {
      {"env wins, even a missing folder, and is not stored", (t.path() / "nowhere").string(), usable.string(),
       t.path() / "nowhere", usable.string()},
      {"empty env means the current folder", std::string(), std::nullopt, ".", std::nullopt},
      {"stored and writable", std::nullopt, usable.string(), usable, usable.string()},
      {"stored but missing: default, stored", std::nullopt, (t.path() / "gone").string(), def, def.string()},
      {"stored but a file: default, stored", std::nullopt, (t.path() / "a-file").string(), def, def.string()},
      {"nothing stored: default, stored", std::nullopt, std::nullopt, def, def.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Storage storage;
    if (c.stored) storage.set("packDirectory", *c.stored);
    // Null and an empty string are distinct inputs: unset versus the current folder.
    const fs::path got = kelmoran::state::resolve_packs_dir(c.env ? c.env->c_str() : nullptr, storage);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(storage.get("packDirectory"), c.stored_after);
  }
}

TEST(PacksFolder, IsWritableProbesWithoutLeavingAnything) {
  TempDir t;
  // The check writes a probe named .kelmoran-write-test and must remove it; a regular file or a
  // missing path is not writable.
  EXPECT_TRUE(kelmoran::state::is_writable(t.path()));
  EXPECT_FALSE(fs::exists(t.path() / ".kelmoran-write-test"));
  put(t.path() / "file", "keep");
  EXPECT_FALSE(kelmoran::state::is_writable(t.path() / "file"));
  EXPECT_FALSE(kelmoran::state::is_writable(t.path() / "missing"));
}

// Whatever already stands under the probe's name is removed as an entry, never written through;
// only a folder of that name (which cannot be removed that way) fails the check.
TEST(PacksFolder, IsWritableNeverFollowsWhatIsPlantedUnderTheProbeName) {
  TempDir t;
  const fs::path victim = t.path() / "victim.txt";
  // Each case plants one kind of entry under the probe's name before the check.
  enum class Planted { StaleFile, LinkToFile, DanglingLink, LinkToFolder, Folder };
  struct Case {
    const char* what;
    Planted planted;
    bool writable;
  };
  const Case cases[] = {
      {"a probe left by an interrupted check", Planted::StaleFile, true},
      {"a link to the player's file", Planted::LinkToFile, true},
      {"a link to nowhere", Planted::DanglingLink, true},
      {"a link to a folder", Planted::LinkToFolder, true},
      {"a folder", Planted::Folder, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path packs = t.path() / "packs";
    // The packs folder is rebuilt for each case so a probe left by the previous case cannot carry
    // over.
    fs::remove_all(packs);
    fs::create_directories(packs);
    // The victim is rewritten each round so its fifteen bytes can be compared afterwards.
    put(victim, "fifteen bytes!!");
    fs::create_directories(t.path() / "elsewhere");
    const fs::path probe = packs / ".kelmoran-write-test";
    switch (c.planted) {
      case Planted::StaleFile: put(probe, "old"); break;
      case Planted::LinkToFile: fs::create_symlink(victim, probe); break;
      case Planted::DanglingLink: fs::create_symlink(t.path() / "created-through-link", probe); break;
      case Planted::LinkToFolder: fs::create_directory_symlink(t.path() / "elsewhere", probe); break;
      case Planted::Folder: fs::create_directory(probe); break;
    }
    EXPECT_EQ(kelmoran::state::is_writable(packs), c.writable);
    // Unchanged victim, no file created at the dangling target, and an empty linked folder
    // together show nothing was written through a link.
    EXPECT_EQ(get(victim), "fifteen bytes!!");
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.path() / "created-through-link")));
    EXPECT_TRUE(fs::is_empty(t.path() / "elsewhere"));
    // The probe's name is free again afterwards, except for the folder, which is left alone.
    EXPECT_EQ(fs::exists(fs::symlink_status(probe)), c.planted == Planted::Folder);
  }
}

// start_fallback_dir reads "fallbackSavePath": a stored non-empty path is returned as is, even one
// that does not exist here; absent or empty gives the default folder.
TEST(PacksFolder, FallbackFolderSearchedAtStart) {
  TempDir t;
  HomeScope home(t.path() / "home");
  const fs::path def = t.path() / "home" / "kelmpacks";
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    fs::path want;
  };
  const Case cases[] = {
      {"stored", "/somewhere/else", "/somewhere/else"},
      {"never stored: the default folder, where a failed save goes", std::nullopt, def},
      {"stored empty", std::string(), def},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Storage storage;
    if (c.stored) storage.set("fallbackSavePath", *c.stored);
    EXPECT_EQ(kelmoran::state::start_fallback_dir(storage), c.want);
  }
}

TEST(CurrentPack, SetAndEnsure) {
  TempDir t;
  const fs::path packs = t.path() / "packs";
  put(packs / "rock" / "bpm.txt", "1,2");
  put(t.path() / "outside" / "bpm.txt", "1,2");
  // With no pack given the state starts on "default" inside the packs folder.
  Beat beat(packs, std::nullopt);
  EXPECT_EQ(beat.pack, "default");
  EXPECT_EQ(beat.pack_dir, packs / "default");

  beat.set_pack("rock");
  EXPECT_EQ(beat.pack_dir, packs / "rock");
  // rock/bpm.txt exists, so ensure_pack accepts "rock" and keeps it.
  EXPECT_TRUE(beat.ensure_pack());
  EXPECT_EQ(beat.pack, "rock");

  // A name from a hand-edited save never leaves the packs folder.
  for (const char* name : {"../outside", "/etc", "..", "", "a/b"}) {
    beat.set_pack(name);
    EXPECT_EQ(beat.pack, "default") << name;
    EXPECT_EQ(beat.pack_dir, packs / "default") << name;
  }

  // The player's stored pack is set to "rock" so the fallback below can be seen to leave it alone.
  beat.player.pack = "rock";
  beat.set_pack("rock");
  fs::remove(packs / "rock" / "bpm.txt");
  EXPECT_FALSE(beat.ensure_pack());  // "default" is not installed either
  EXPECT_EQ(beat.pack, "default");
  EXPECT_EQ(beat.player.pack, "rock");  // the next preparation tries the stored pack again
  // Once "default" has its bpm.txt, ensure_pack succeeds.
  put(packs / "default" / "bpm.txt", "1,2");
  EXPECT_TRUE(beat.ensure_pack());
}

TEST(SaveTo, WritesTheSaveAndFallsBackToTheDefaultFolder) {
  TempDir t;
  HomeScope home(t.path() / "home");
  Storage storage;
  const fs::path def = t.path() / "home" / "kelmpacks";

  // A normal save goes into the packs folder, created when missing.
  Beat beat(t.path() / "new" / "packs", std::nullopt);
  beat.player.kelmcoins = 5;
  auto r = kelmoran::state::write_save(beat, storage, "save.kelmoran");
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.to_fallback);
  // Reading the save back from the packs folder proves it landed there.
  EXPECT_EQ(kelmoran::player::load(beat.packs_dir, std::nullopt).player->kelmcoins, 5);

  // A packs folder that cannot be written (here: a file stands where the folder should be).
  put(t.path() / "blocked");
  Beat blocked(t.path() / "blocked" / "packs", std::nullopt);
  blocked.player.kelmcoins = 9;
  r = kelmoran::state::write_save(blocked, storage, "save.kelmoran");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.to_fallback);
  // The save went to the default folder, which is both remembered in the state and stored for the
  // next start.
  EXPECT_EQ(blocked.fallback_dir, def);
  EXPECT_EQ(storage.get("fallbackSavePath"), def.string());
  // The next start finds it through the fallback folder.
  const auto found = kelmoran::player::load(blocked.packs_dir, blocked.fallback_dir);
  ASSERT_TRUE(found.player.has_value());
  EXPECT_EQ(found.player->kelmcoins, 9);

  // When the default folder is the packs folder itself there is nowhere else to go.
  put(t.path() / "home2");
  HomeScope home2(t.path() / "home2");
  Beat stuck(t.path() / "home2" / "kelmpacks", std::nullopt);
  r = kelmoran::state::write_save(stuck, storage, "save.kelmoran");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
}

// Volume is clamped to 0..1 (1.5 to 1, -1 to 0); actionLimit keeps 0 and 10 but 7 and -10 become
// 0; negative safeguards become 0, including the smallest int64.
TEST(Normalise, StartUpRepairsOfTheRecord) {
  struct Case {
    double volume;
    std::int64_t layout;
    std::int64_t safeguards;
    double want_volume;
    std::int64_t want_layout;
    std::int64_t want_safeguards;
  } cases[] = {
      {0.5, 0, 3, 0.5, 0, 3},
      {1.5, 10, -2, 1.0, 10, 0},
      {-1.0, 7, 0, 0.0, 0, 0},
      {0.2, -10, std::numeric_limits<std::int64_t>::min(), 0.2, 0, 0},
  };
  for (const auto& c : cases) {
    kelmoran::player::Player p;
    p.musicVolume = c.volume;
    p.actionLimit = c.layout;
    p.safeguards = c.safeguards;
    kelmoran::state::normalise_player(p);
    EXPECT_EQ(p.musicVolume, c.want_volume);
    EXPECT_EQ(p.actionLimit, c.want_layout);
    EXPECT_EQ(p.safeguards, c.want_safeguards);
  }
}
