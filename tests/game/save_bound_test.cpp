// One bound for both sides of the save: every save the game writes loads again. A record past
// the old 4 MiB bound is written and read back whole; one whose save would pass the bound is
// never written over the last good save, and the player is told as for any failed save.
#include "game/state_fixtures.hpp"
#include "game/ui_context.hpp"
#include "state/beat.hpp"
#include "state/save.hpp"
#include "storage/storage.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelmoran::player::kSaveName;
using kelmoran::player::Player;
using kelmoran::state::Beat;
using namespace state_fixtures;

// The save's text ends in padding that depends on the JSON's length modulo three: the bound must
// hold exactly for each.
TEST(SaveBound, EncodeRefusesExactlyPastItsBound) {
  for (std::size_t extra = 0; extra < 3; ++extra) {
    Player p;
    p.togetherName = std::string(100 + extra, 'n');
    const std::string text = p.encode(std::numeric_limits<std::size_t>::max()).value();
    SCOPED_TRACE(text.size());
    EXPECT_EQ(p.encode(text.size()).value(), text);
    const auto refused = p.encode(text.size() - 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().too_large);
    EXPECT_EQ(refused.error().message, fmt::format("the save would be larger than {} bytes", text.size() - 1));
  }
}

TEST(SaveBound, ARecordPastTheOldBoundIsWrittenAndLoadsBackWhole) {
  TempDir t;
  HomeScope home(t.path() / "home");
  quorvane::storage::Storage storage;
  Beat beat(t.path() / "packs", std::nullopt);
  // A long-lived player's record: 50,000 packs of 7-character names, each written with its four
  // fields, as a record read from a much smaller file is.
  for (int i = 0; i < 50000; ++i) {
    auto& u = beat.player.unlock_mut(fmt::format("p{:06}", i));
    u.level = i % 40;
    u.fails = i % 3;
    u.win = i % 2 == 0;
    u.average = i / 7.0;
  }
  const auto written = kelmoran::state::write_save(beat, storage, kSaveName);
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_GT(fs::file_size(beat.packs_dir / kSaveName), std::uintmax_t{4} << 20);

  // The next start loads that very record, and sets nothing aside.
  const auto found = kelmoran::player::startup_load(beat.packs_dir, std::nullopt);
  ASSERT_EQ(found.kind, kelmoran::player::StartupLoad::Kind::Loaded);
  EXPECT_TRUE(found.set_aside.empty());
  EXPECT_EQ(*found.player, beat.player);
}

TEST(SaveBound, ARecordPastTheBoundKeepsTheLastGoodSaveAndIsTold) {
  TempDir t;
  HomeScope home(t.path() / "home");
  quorvane::Ctx ctx = ui_test::make_ctx();
  ctx.insert_state(Beat(t.path() / "packs", std::nullopt));
  auto& beat = ctx.state_mut<Beat>();
  const fs::path save = beat.packs_dir / kSaveName;
  beat.save_bound = 4096;  // the game's own bound, shortened

  beat.player.kelmcoins = 100;
  kelmoran::state::save_to(ctx, kSaveName);
  kelmoran::state::settle_saves(ctx);
  const std::string good = get(save);
  ASSERT_EQ(Player::decode(good).value().kelmcoins, 100);

  // The record grows past what a save may hold: two saves asked for, one message, nothing written
  // anywhere (not in the fallback folder either), and the record kept as it is.
  for (int i = 0; i < 200; ++i) beat.player.unlock_mut(fmt::format("pack{}", i)).level = i;
  beat.player.kelmcoins = 200;
  kelmoran::state::save_to(ctx, kSaveName);
  kelmoran::state::save_to(ctx, kSaveName);
  kelmoran::state::settle_saves(ctx);
  // Told in its own words, with the bound in megabytes (never 0), not the encoder's English.
  EXPECT_EQ(ctx.speech.transcript(),
            std::vector<std::string>{kelmoran::text::tr("save-too-large").arg("megabytes", 1).resolve(ctx.i18n)});
  EXPECT_EQ(get(save), good);
  EXPECT_FALSE(fs::exists(kelmoran::player::tmp_path(save)));
  EXPECT_FALSE(fs::exists(t.path() / "home" / "kelmpacks" / kSaveName));
  EXPECT_EQ(beat.player.kelmcoins, 200);
  EXPECT_EQ(beat.player.unlocks.size(), 201u);

  // Once it fits again, the next save writes it.
  std::erase_if(beat.player.unlocks, [](const auto& u) { return u.first != "default"; });
  kelmoran::state::save_to(ctx, kSaveName);
  kelmoran::state::settle_saves(ctx);
  EXPECT_EQ(Player::decode(get(save)).value().kelmcoins, 200);
  EXPECT_EQ(ctx.speech.transcript().size(), 1u);
}

}  // namespace
