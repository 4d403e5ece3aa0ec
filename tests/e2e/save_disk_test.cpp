// Saves on a disk that runs full or turns read-only: where the progress goes, what the player
// hears, and what the next start loads once the disk is usable again. The packs folder and the
// settings store share one small disk, as they do under scripts/run, so recording the fallback
// folder in the settings fails together with the save.
#include "e2e/driver.hpp"
#include "game/state_fixtures.hpp"
#include "support/small_disk.hpp"

#include "storage/storage.hpp"
#include "state/beat.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

using namespace state_fixtures;

namespace {

namespace fs = std::filesystem;
using kelmoran::state::Beat;
using test_support::SmallDisk;

Beat& beat(e2e::Driver& game) { return game.ctx().state_mut<Beat>(); }

void save_with(e2e::Driver& game, std::int64_t cash) {
  beat(game).player.kelmcoins = cash;
  kelmoran::state::save_to(game.ctx(), "save.kelmoran");
  game.settle_saves();
}

}  // namespace

TEST(SaveDisk, FullOrReadOnlyDiskKeepsTheNewestProgressAndSaysWhereItWent) {
  enum class Trouble { Full, ReadOnly };
  struct Case {
    const char* what;
    Trouble trouble;
    bool fallback_writable;
    std::int64_t loaded_next_start;
    const char* key;  // the one message spoken for the two saves made in trouble
    int error;        // the reason "save-write-error" names
  };
  const Case cases[] = {
      {"full, fallback writable", Trouble::Full, true, 9999, "save-fallback", 0},
      {"full, fallback not writable", Trouble::Full, false, 4242, "save-write-error", ENOSPC},
      {"read-only, fallback writable", Trouble::ReadOnly, true, 9999, "save-fallback", 0},
      {"read-only, fallback not writable", Trouble::ReadOnly, false, 4242, "save-write-error", EROFS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk(200 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir home_root;
    // A file where the home folder should be: the default packs folder cannot be created.
    const fs::path home = home_root.path() / (c.fallback_writable ? "home" : "home-is-a-file");
    if (!c.fallback_writable) put(home);
    const fs::path fallback = home / "kelmpacks";

    e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
    options.home = home;
    options.prepare = [&](const fs::path&) {
      fs::create_directories(disk / "packs");
      fs::create_directories(disk / "data");
      ::setenv("KELMORAN_PACKS", (disk / "packs").c_str(), 1);
      ::setenv("QUORVANE_DATA_DIR", (disk / "data").c_str(), 1);
    };
    {
      e2e::Driver game(options);
      game.frames(4);
      save_with(game, 4242);
      if (c.trouble == Trouble::Full) {
        disk.fill();
      } else {
        ASSERT_TRUE(disk.read_only(true));
      }
      game.clear_transcript();
      save_with(game, 9999);
      save_with(game, 9999);
      std::string expected;
      if (c.error == 0) {
        expected = game.ctx().i18n.t_args(c.key, {{"folder", fallback.string()}});
      } else {
        expected = game.ctx().i18n.t_args(c.key, {{"error", std::generic_category().message(c.error)}});
      }
      EXPECT_EQ(game.transcript(), std::vector<std::string>{expected});
      // A write that failed leaves no temporary file behind.
      EXPECT_FALSE(fs::exists(disk / "packs" / "save.kelmoran.tmp"));

      if (c.trouble == Trouble::Full) {
        disk.free_space();
      } else {
        ASSERT_TRUE(disk.read_only(false));
      }
    }
    // The fallback folder could not be recorded in the settings: the disk was the same one.
    EXPECT_EQ(quorvane::storage::Storage::open_at(disk / "data" / "save.json").get("fallbackSavePath"), std::nullopt);

    e2e::Driver again(options);
    again.frames(4);
    EXPECT_EQ(beat(again).player.kelmcoins, c.loaded_next_start);
    // Start-up writes the loaded record back where the player keeps it.
    EXPECT_EQ(kelmoran::player::load(disk / "packs", std::nullopt).player.value().kelmcoins, c.loaded_next_start);
  }
}

TEST(SaveDisk, AFallbackSaveIsSpokenOncePerRunOfThem) {
  e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
  game.frames(4);
  auto& b = beat(game);
  const fs::path good = b.packs_dir;
  put(game.root() / "blocked");
  const fs::path blocked = game.root() / "blocked" / "packs";
  const std::string spoken =
      game.ctx().i18n.t_args("save-fallback", {{"folder", (game.root() / "home" / "kelmpacks").string()}});

  struct Step {
    const char* what;
    bool packs_usable;
    bool heard;
  };
  const Step steps[] = {
      {"first fallback save", false, true},
      {"second in the same run", false, false},
      {"a save at home ends the run", true, false},
      {"the next fallback save is spoken again", false, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    b.packs_dir = s.packs_usable ? good : blocked;
    game.clear_transcript();
    kelmoran::state::save_to(game.ctx(), "save.kelmoran");
    game.settle_saves();
    EXPECT_EQ(game.transcript(), s.heard ? std::vector<std::string>{spoken} : std::vector<std::string>{});
  }
}
