#pragma once
// Missions: eight open-ended goals that follow the statistics counters. A mission at level L
// reaches level L + k once its counter passes base × growth × (L + k); every level gained earns
// one mission credit, which the mini-games spend.
//
// Levels are worked out in closed form from the counter and the level: a counter can be
// hand-edited or imported at 10^18, and climbing to it one level at a time would freeze the game.
// The result is the same as counting upward: the target test is monotone in the level, so the
// levels that pass it are exactly those up to the last one that does.

#include "state/player.hpp"
#include "text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane {
class Ctx;
}

namespace kelmoran::economy {

struct Mission {
  std::string_view id;
  std::string_view counter;  // the statistics counter it follows
  double base = 0.0;
  double growth = 0.0;

  // The counter distance between two levels.
  double step() const { return base * growth; }
  // Whether the counter value reaches level m.
  bool reaches(std::int64_t m, std::int64_t value) const {
    return step() * static_cast<double>(m) <= static_cast<double>(value);
  }
  // How many levels a mission at `level` gains with the counter at `value`: the number of
  // k = 1, 2, … with base × growth × (level + k) ≤ value, counted up to the first that fails.
  std::int64_t levels_gained(std::int64_t level, std::int64_t value) const;
  // The target of the next level as the player hears it (rounded down).
  double target(std::int64_t level) const;
  // The spoken progress line: "<title>: <progress>".
  text::Text line(std::int64_t level, std::int64_t current) const;
};

// The fixed mission table, in the order missions are checked and listed.
inline constexpr std::array<Mission, 8> kMissions = {{
    {"runs", "totalRuns", 10, 1.3},
    {"games", "totalGames", 7, 1.5},
    {"levels", "totalLevels", 20, 1.5},
    {"wins", "totalWins", 4, 1.5},
    {"fails", "totalFails", 10, 1.8},
    {"cash", "totalCash", 24000, 1.2},
    {"time", "totalTime", 450, 1.5},
    {"taps", "totalTaps", 50, 1.5},
}};

// One mission brought up to date on the record.
struct MissionUpdate {
  std::int64_t value = 0;    // the counter
  std::int64_t gained = 0;   // levels gained now
  std::int64_t level = 0;    // the level after the check
  std::int64_t credits = 0;  // the mission credits after the check

  bool operator==(const MissionUpdate&) const = default;
};

// Brings one mission up to date: creates its entry on the first check (cost = growth), and when
// the counter is not 0 records it as `current`, raises the level and grants the credits. The
// counter 0 changes nothing else (none is returned: the mission is not started).
std::optional<MissionUpdate> update_mission(player::Player& p, const Mission& m);

// The same with the context; saves when the mission was started.
std::optional<MissionUpdate> update_mission(quorvane::Ctx& ctx, const Mission& m);

}  // namespace kelmoran::economy
