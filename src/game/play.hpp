#pragma once
// Playing the current pack from the menus: the game is counted, a run saved for later is resumed
// or discarded, the pack is loaded and played on the level screen until the run ends, and the
// outcome is settled: achievements, the victory with its rewards, the saved run, the credits,
// the rating prompt and the score paid as cash.

#include "game/setup.hpp"
#include "script/script.hpp"
#include "state/pack.hpp"
#include "state/player.hpp"
#include "text.hpp"

#include <cstdint>
#include <string>

namespace kelmoran::game {

// What the player hears when a pack cannot be loaded: "pack-missing" with the pack's name.
text::Text missing_pack_text(std::string name);

}  // namespace kelmoran::game

namespace kelmoran::game::flow {

// Plays the current pack level by level (reverse: the reverse mode of the run) and settles the
// outcome. Awaited by the main menu.
script::Task<void> play(script::Script s, bool reverse);

// Runs the level screen once over a loaded pack and returns its report. A screen removed without
// finishing counts as a quit at level 1 with nothing scored.
script::Task<Report> run(script::Script s, pack::Pack pack, Setup setup);

// Asks whether to discard the saved run ("kill-save"); yes clears it, saves and answers true.
script::Task<bool> kill_save_question(script::Script s, player::SavedRun saved);

// Plays the current pack's "credits" when a pack switch is pending; any key cuts it short.
script::Task<void> credits(script::Script s);

// The victory's safeguard gift: one per five levels begun, at least 1 and at most 5.
std::int64_t victory_gift(std::uint64_t total_levels);

}  // namespace kelmoran::game::flow
