// The pause menu as built from the level screen's statistics, and the victory's safeguard gift.
#include "game/pause.hpp"
#include "game/play.hpp"
#include "ui_context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kelmoran::game;

// Item ids in menu order, so a whole layout compares in one check.
std::vector<std::string> ids(const kelmoran::ui::menu::Menu& m) {
  std::vector<std::string> out;
  for (const auto& item : m.items) out.push_back(item.id);
  return out;
}

TEST(PauseMenu, ItemsFollowTheSaveFeature) {
  pause::Stats st;
  st.can_save = true;
  auto with_save = pause::main_menu(st);
  EXPECT_EQ(ids(with_save), (std::vector<std::string>{"resume", "stats", "save", "quit"}));
  // With saving on, cancelling goes by id to resume and no flag is involved.
  EXPECT_EQ(with_save.cancel_id, "resume");
  EXPECT_FALSE(with_save.cancel_flag.has_value());

  st.can_save = false;
  st.quit = std::make_shared<bool>(false);
  auto without = pause::main_menu(st);
  EXPECT_EQ(ids(without), (std::vector<std::string>{"resume", "stats", "quit"}));
  // Without saving, the cancel flag holds the very shared bool passed in as quit, paired with the
  // quit id.
  ASSERT_TRUE(without.cancel_flag.has_value());
  EXPECT_EQ(without.cancel_flag->first, st.quit);
  EXPECT_EQ(without.cancel_flag->second, "quit");
}

TEST(PauseMenu, StatisticsLinesSayTheRunAsItStood) {
  auto ctx = ui_test::make_ctx("en");
  pause::Stats st;
  st.beat = 7;
  st.level_length = 24;
  st.points = 1234;
  st.score = 5600;
  st.level = 3;
  st.total_levels = 3;
  st.safeguards = 1;
  st.seconds = 65;
  st.accuracy = 0;
  st.mean_points = 0;
  st.quit = std::make_shared<bool>(false);
  // The 80 is the music volume percent, read out as the ninth line.
  const auto m = pause::stats_menu(st, 80);
  std::vector<std::string> said;
  for (const auto& item : m.items) said.push_back(item.label.resolve(ctx.i18n));
  EXPECT_EQ(said, (std::vector<std::string>{
                      "Score: 1234 points.",
                      "Cash earned so far: 5600 kelmcoins.",
                      "Level 3 of 3.",
                      "1 safeguard left.",
                      "Time played: 1 minute, 5 seconds.",
                      "Accuracy in this level: 0 percent.",
                      "Mean points per answer in this level: 0.",
                      "Beat 7 of 24 in this level.",
                      "Music volume: 80 percent.",
                      "Back",
                  }));
  EXPECT_EQ(m.items.back().id, "back");
  // Cancel reaches back both by id and by flag.
  EXPECT_EQ(m.cancel_id, "back");
  ASSERT_TRUE(m.cancel_flag.has_value());
  EXPECT_EQ(m.cancel_flag->second, "back");
}

TEST(PauseMenu, MusicVolumeAsPercent) {
  struct Case {
    double volume;
    std::uint64_t percent;
  };
  // Rounds to the nearest percent and clamps to between 0 and 100: 0.125 gives 12.5, shown as 13;
  // NaN gives 0 and infinity 100.
  const Case cases[] = {
      {0.0, 0},   {1.0, 100}, {0.8, 80},  {0.125, 13}, {0.005, 1},
      {-0.5, 0},  {3.0, 100}, {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 100},
  };
  for (const auto& c : cases) EXPECT_EQ(pause::volume_percent(c.volume), c.percent) << c.volume;
}

TEST(PlayRules, VictoryGiftIsOnePerFiveLevelsUpToFive) {
  // One gift per started block of five levels, at least 1 and at most 5: 6 levels give 2, 12 give
  // 3, and even the largest count gives 5.
  const std::pair<std::uint64_t, std::int64_t> cases[] = {
      {0, 1}, {1, 1}, {3, 1}, {5, 1}, {6, 2}, {12, 3}, {25, 5}, {30, 5}, {1000, 5},
      {std::numeric_limits<std::uint64_t>::max(), 5},
  };
  for (const auto& [levels, gift] : cases) EXPECT_EQ(flow::victory_gift(levels), gift) << levels;
}

TEST(PlayRules, MissingPackText) {
  auto ctx = ui_test::make_ctx("en");
  // The pack name is placed inside the sentence as given.
  EXPECT_EQ(missing_pack_text("Drums").resolve(ctx.i18n),
            "The pack Drums cannot be loaded. It may be missing or damaged. Choose another pack or install it again.");
}

}  // namespace
