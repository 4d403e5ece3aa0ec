#pragma once
// What the level screen hands the pause menu when a pause takes effect, and the cell through
// which the menu hands back the player's decision.

#include "app/screen.hpp"
#include "game/setup.hpp"
#include "script/script.hpp"
#include "ui/menu.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace kelmoran::game::pause {

struct Stats {
  std::uint64_t beat = 0;
  std::uint64_t level_length = 0;
  std::int64_t points = 0;
  std::int64_t score = 0;
  std::uint64_t level = 0;
  std::uint64_t total_levels = 0;
  std::int64_t safeguards = 0;
  std::uint64_t seconds = 0;
  std::uint64_t accuracy = 0;
  std::uint64_t mean_points = 0;
  QuitFlag quit;
  bool can_save = false;
  bool no_stats = false;
};

// 0 continue, 1 save and quit, 2 quit.
inline constexpr std::uint8_t kContinue = 0;
inline constexpr std::uint8_t kSave = 1;
inline constexpr std::uint8_t kQuit = 2;
using ChoiceCell = std::shared_ptr<std::optional<std::uint8_t>>;

// The pause menu: the script screen "pause" over these statistics. When the player has decided
// it writes the decision into the cell and pops itself; removed without a decision, it leaves
// the cell empty (the level screen then continues).
quorvane::ScreenBox screen(Stats stats, ChoiceCell choice);

// The main pause menu, shown again after each visit to the statistics, until a decision.
script::Task<std::uint8_t> run(script::Script s, Stats stats);
// The statistics menu; returns on any choice (Escape and "back" included).
script::Task<void> stats(script::Script s, Stats stats);

// The menus as built for these statistics (exposed for the tests).
ui::menu::Menu main_menu(const Stats& stats);
ui::menu::Menu stats_menu(const Stats& stats, std::uint64_t volume_percent);
// A music volume as a whole percentage: clamped to 0..1 (NaN as 0), halves rounded away from zero.
std::uint64_t volume_percent(double volume);

}  // namespace kelmoran::game::pause
