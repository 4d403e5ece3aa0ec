#pragma once
// The pack rating prompt: after some runs (and from the main menu) the player rates the current
// pack from one to five stars. The rating is kept in the player's record and saved at once; it
// is sent to the pack server on a background task whose outcome is only logged, so a slow or
// missing network never holds up the game or reaches the player.

#include "script/script.hpp"
#include "state/player.hpp"
#include "ui/menu.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelmoran::game::flow {

// Whether the play flow offers the prompt after a run, the run's play already counted in
// `playsSinceRating`: a completed pack never rated always; an incomplete run from the third play
// since the last rating, and never again once a rating followed an incomplete run; a rated pack
// from the fifth play since its rating.
bool offer_rating(const player::Unlock& unlock, bool completed);

// The stars menu: its title line, one to five stars, and "skip" (also Escape).
ui::menu::Menu stars_menu();

// The number of stars a chosen id stands for: decimal digits, optionally after "+", at most 255;
// none for anything else (skipping, Escape, the title line, a menu removed without a choice).
std::optional<std::uint8_t> stars_of(std::string_view id);

// Asks for the rating, stores and sends it, and thanks the player. `after_incomplete` tells that
// the prompt follows a run that did not complete the pack.
script::Task<void> rate_pack(script::Script s, bool after_incomplete);

}  // namespace kelmoran::game::flow
