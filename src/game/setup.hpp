#pragma once
// The parameters and the result of one run of the level screen.

#include "game/stage.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace kelmoran::game {

using stage::Cue;
using stage::CueSink;

enum class EndReason : std::uint8_t { Fail = 0, Quit = 1, SaveQuit = 2, PackDone = 3, LevelDone = 4 };

// A flag shared between a run and whoever may end it (main thread only).
using QuitFlag = std::shared_ptr<bool>;

struct Setup {
  CueSink sink;                      // every sound action of the run; empty for a single player
  std::uint64_t start_level = 1;     // 1-based; 0 counts as 1
  QuitFlag quit;                     // when it reads true, the run ends with Quit
  bool reverse = false;              // the beat plays the answer sound and rest beats never come
  bool no_stats = false;             // no statistics, safeguards or saving; one level only
};

struct Report {
  std::uint64_t level = 0;           // the level being played at the end; level count + 1 after the last
  std::uint64_t total_levels = 0;
  std::int64_t score = 0;
  std::uint64_t actions = 0;         // answers judged in the level being played at the end
  std::uint64_t accuracy_sum = 0;
  std::int32_t trend = 0;
  EndReason reason = EndReason::Quit;
  bool safeguard_used = false;
};

using ReportCell = std::shared_ptr<std::optional<Report>>;

}  // namespace kelmoran::game
