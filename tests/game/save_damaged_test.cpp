// A damaged save that could not be set aside at start is never overwritten: saves are refused
// (spoken once) until it can be set aside, and then it is, before the new save is written.
#include "game/ui_context.hpp"
#include "state/beat.hpp"
#include "state/save.hpp"
#include "support/scoped_env.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using kelmoran::state::Beat;

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A packs folder on the disk holding a save that cannot be read.
fs::path damaged_save_on(const test_support::SmallDisk& disk) {
  const fs::path packs = disk / "packs";
  fs::create_directories(packs);
  std::ofstream(packs / "save.kelmoran", std::ios::binary) << "damaged beyond reading";
  return packs;
}

TEST(SaveDamaged, ADamagedSaveThatCouldNotBeSetAsideIsNeverOverwritten) {
  test_support::SmallDisk disk(200 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  // No fallback folder either: a file stands where the home folder should be.
  test_support::TempDir home_root;
  std::ofstream(home_root / "home") << "a file";
  test_support::ScopedEnv home("HOME", (home_root / "home").string());

  const fs::path packs = damaged_save_on(disk);
  ASSERT_TRUE(disk.read_only(true));

  quorvane::Ctx ctx = ui_test::make_ctx();
  ctx.insert_state(Beat(packs, std::nullopt));
  const auto found = kelmoran::state::load_at_start(ctx);
  EXPECT_EQ(found.kind, kelmoran::player::StartupLoad::Kind::Damaged);
  EXPECT_EQ(found.set_aside, "");
  auto& beat = ctx.state_mut<Beat>();
  beat.player.kelmcoins = 500;

  // The disk can be written again, but the damaged file is still in the way: the first save sets
  // it aside, then writes.
  ASSERT_TRUE(disk.read_only(false));
  kelmoran::state::save_to(ctx, kelmoran::player::kSaveName);
  kelmoran::state::settle_saves(ctx);
  std::string aside;
  for (const auto& e : fs::directory_iterator(packs)) {
    if (e.path().filename().string().rfind("save.kelmoran.corrupt-", 0) == 0) aside = e.path().filename().string();
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(get(packs / aside), "damaged beyond reading");
  EXPECT_EQ(kelmoran::player::Player::decode(get(packs / "save.kelmoran")).value().kelmcoins, 500);
  EXPECT_TRUE(ctx.speech.transcript().empty());
}

TEST(SaveDamaged, WhileItCannotBeSetAsideNothingIsWrittenAndTheFailureIsSpokenOnce) {
  test_support::SmallDisk disk(200 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  test_support::TempDir home_root;
  // The fallback folder works: still nothing goes there while the damaged save is in the way.
  test_support::ScopedEnv home("HOME", home_root.path().string());

  const fs::path packs = damaged_save_on(disk);
  ASSERT_TRUE(disk.read_only(true));
  quorvane::Ctx ctx = ui_test::make_ctx();
  ctx.insert_state(Beat(packs, std::nullopt));
  (void)kelmoran::state::load_at_start(ctx);
  kelmoran::state::save_to(ctx, kelmoran::player::kSaveName);
  kelmoran::state::save_to(ctx, kelmoran::player::kSaveName);
  kelmoran::state::settle_saves(ctx);
  ASSERT_EQ(ctx.speech.transcript().size(), 1u);
  EXPECT_NE(ctx.speech.transcript()[0].find("could not be saved"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_root / "kelmpacks" / "save.kelmoran"));
  ASSERT_TRUE(disk.read_only(false));
  EXPECT_EQ(get(packs / "save.kelmoran"), "damaged beyond reading");
}

}  // namespace
