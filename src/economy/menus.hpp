#pragma once
// The economy as the player reviews it from the main menu: the statistics, the missions' progress
// and the achievements earned, with the hints of those still to earn for a player who asks.
// The lists are built from a copy of the record (testable without a context); the menus read them.

#include "script/script.hpp"
#include "state/player.hpp"
#include "text.hpp"
#include "ui/menu.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kelmoran::economy {

// The achievements the hint list walks, in the order it reads them. "spoiledBrat", earned by
// asking for the hints, is left out: its hint would be read just as it is earned.
inline constexpr std::array<std::string_view, 22> kAchievementIds = {
    "fw",  "fl",      "idle",     "dl",    "dw",   "w1",    "w5",      "w10",       "w25",    "w50",      "usepinky",
    "lactions", "fingr", "bulk", "intro", "slotwin", "frust", "catslots", "robber", "pongfire", "pongfail", "faillast"};

// The statistics lines of a record: one per counter present and not 0, in a fixed order, mission
// credits first; the time played as a spoken duration.
std::vector<text::Text> stats_lines(const player::Player& p);

// The achievements menu: one item "ach:<id>" per earned achievement in earning order, then
// "spoilers" and "back" (also Escape).
ui::menu::Menu achievements_menu_of(const std::vector<std::string>& earned);

// The hint lines of the listed achievements not earned yet, in list order: "<name>: <hint>".
std::vector<text::Text> spoilers(const std::vector<std::string>& earned);

// Reads the statistics in a read-only menu.
script::Task<void> stats_menu(script::Script s);
// Brings the missions up to date (announcing each level gained) and reads their progress with
// the mission credits in a read-only menu.
script::Task<void> missions_menu(script::Script s);
// The earned achievements over their music: choosing one reads its text again; the hint list
// earns "spoiledBrat" and reads the hints of the others not yet earned, then leaves.
script::Task<void> achievements_menu(script::Script s);

}  // namespace kelmoran::economy
