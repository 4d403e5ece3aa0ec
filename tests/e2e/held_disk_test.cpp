// A disk whose every flush stalls: the game starts, speaks and answers keys as if nothing were
// wrong, leaves within its exit bound naming what it could not write, and loses nothing that
// was already on the disk.
#include "e2e/driver.hpp"
#include "support/closed_port.hpp"
#include "support/held_writes.hpp"
#include "support/scoped_env.hpp"

#include "state/beat.hpp"
#include "state/player.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using e2e::KeyCode;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HeldDisk, StartKeysSettingsAndExitGoOnWhileEveryWriteIsHeld) {
  test_support::ScopedEnv api("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port()));
  kelmoran::player::Player p;
  p.kelmcoins = 321;
  const std::string saved = p.encode().value();
  test_support::HeldWrites held;
  e2e::Driver game({.prepare = [&](const fs::path& root) {
    fs::copy(fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default", root / "packs" / "default",
             fs::copy_options::recursive);
    std::ofstream(root / "packs" / "save.kelmoran", std::ios::binary) << saved;
  }});
  game.settle_each_frame(false);

  // The backup refresh is the first write of the start, and it is stuck; the game goes on.
  ASSERT_TRUE(game.to_main_menu());
  ASSERT_TRUE(held.wait_for("save.kelmbackup"));
  game.clear_transcript();
  game.press(KeyCode::ArrowDown);
  EXPECT_FALSE(game.transcript().empty()) << "the menu answers its keys";

  // A settings-store write hands its text over and returns.
  game.ctx().storage.set("packDirectory", game.packs_dir().string());
  game.frames(4);
  EXPECT_TRUE(game.is_main_menu());
  EXPECT_EQ(slurp(game.packs_dir() / "save.kelmoran"), saved) << "nothing written over the loaded save yet";

  // Leaving: bounded, and the log says what stayed unwritten.
  kelmoran::state::settle_saves_at_exit(game.ctx());
  EXPECT_TRUE(game.logged("save: the disk did not finish in time"));
  EXPECT_TRUE(game.logged("not written before leaving"));

  // The disk answers again: everything queued lands, the backup is the record that loaded.
  held.release();
  game.settle_saves();
  EXPECT_EQ(slurp(game.packs_dir() / "save.kelmbackup"), saved);
  EXPECT_EQ(kelmoran::player::Player::decode(slurp(game.packs_dir() / "save.kelmoran")).value().kelmcoins, 321);
  EXPECT_NE(slurp(game.data_dir() / "save.json").find("packDirectory"), std::string::npos);
}

}  // namespace
