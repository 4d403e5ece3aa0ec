// The committed game sounds (written by tools/make-sounds) all decode and are not silent.
#include "audio/library.hpp"
#include "game/minis_clips.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quorvane::audio::Library;

TEST(LibraryAssets, EveryShippedSoundDecodes) {
  const fs::path sounds = fs::path(KELMORAN_SOURCE_DIR) / "assets" / "sounds";
  Library lib;
  ASSERT_GT(lib.register_dir(sounds), 0u);
  for (const auto& name : lib.names()) {
    auto sound = lib.get(name);
    ASSERT_TRUE(sound) << name;
    float peak = 0;
    for (float s : sound->samples) peak = std::fmax(peak, std::fabs(s));
    EXPECT_GT(peak, 0.05f) << name;
    EXPECT_LE(peak, 1.0f) << name;
  }
  EXPECT_TRUE(lib.has("ui/menuMove"));
  EXPECT_TRUE(lib.has("ui/textOpen"));
}

// Every library sound the mini-games play, and each voiced clip in every language's folder: a
// missing one would be skipped in silence, so a game would lose its only cue.
TEST(LibraryAssets, EveryMiniGameSoundIsShipped) {
  Library lib;
  ASSERT_GT(lib.register_dir(fs::path(KELMORAN_SOURCE_DIR) / "assets" / "sounds"), 0u);
  std::vector<std::string> names = {
      "minimusic", "mission_bad", "mission_good", "mission_credit_gone", "slot_wheel", "slot_lose_1", "slot_lose_2",
      "slot_lose_3", "dice_roll", "dice_mult2", "dice_mult4", "dice_div3", "dice_div5", "dice_lost", "dice_win",
      "hl_intro", "hl_card", "hl_right", "hl_equal", "hl_wrong", "hl_crowdwin", "hl_crowdequal", "hl_crowdlose",
      "codego", "codetick", "code_ok", "code_wrong", "code_complete", "fumble", "go_count", "pong_bell",
      "pong_beep", "pong_music", "pong_fail", "pong_end", "pong_endbgm", "go_shoot", "go_exact", "go_ok", "go_early",
      "go_late", "go_combo",
      "gq_intro", "gq_ok", "gq_oc", "gq_wrong", "gq_wc"};
  for (int n = 1; n <= 4; ++n) {
    names.push_back("slot_win_" + std::to_string(n));
    names.push_back("dice" + std::to_string(n));
  }
  for (const char* lang : {"1", "2", "3"}) {
    for (const char* clip : {"doub_intro", "doub_winner", "doub_loser"}) names.push_back(std::string(lang) + "/" + clip);
  }
  for (const auto& name : names) EXPECT_TRUE(lib.has(name)) << name;
}

// The shoot-out's commentary in every language's folder and its effects in the first one, which
// every language falls back to; the case game's presenter with the variant in each name.
TEST(LibraryAssets, EveryShootOutAndCaseGameClipIsShipped) {
  Library lib;
  ASSERT_GT(lib.register_dir(fs::path(KELMORAN_SOURCE_DIR) / "assets" / "sounds"), 0u);
  for (const char* v : {"1", "2", "3"}) {
    for (const auto& clip : minis_clips::football_words()) EXPECT_TRUE(lib.has(std::string(v) + "/" + clip)) << v << clip;
    for (const auto& clip : minis_clips::case_words(std::stoi(v))) EXPECT_TRUE(lib.has(clip)) << clip;
  }
  for (const auto& clip : minis_clips::football_effects()) EXPECT_TRUE(lib.has("1/" + clip)) << clip;
  for (const char* name : {"case_cintro", "case_music", "case_tension1", "case_tension2", "case_tension3", "case_stinger",
                           "case_cr1", "case_cr2", "case_cr3", "case_offer", "case_offer1", "case_offer2", "case_offer3",
                           "case_loser", "case_winner", "case_winner100"}) {
    EXPECT_TRUE(lib.has(name)) << name;
  }
  // Each case of the case game's menus is announced by its own sound, numbered 0 to 24.
  for (int n = 0; n <= 24; ++n) EXPECT_TRUE(lib.has("case" + std::to_string(n))) << n;
}

}  // namespace
