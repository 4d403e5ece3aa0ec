#pragma once
// What the level screen hands the pause menu when a pause takes effect, and the cell through
// which the menu hands back the player's decision.

#include "app/screen.hpp"
#include "game/setup.hpp"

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

// The pause menu screen over these statistics; it fills the cell before it pops.
quorvane::ScreenBox screen(Stats stats, ChoiceCell choice);

}  // namespace kelmoran::game::pause
