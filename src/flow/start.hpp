#pragma once
// The game's start flow: creates the game state and returns the root script screen, whose flow
// plays the logo, loads the save (or welcomes a new player), gives the two-player introduction and
// then loops over the main menu for ever.

#include "app/ctx.hpp"
#include "app/screen.hpp"
#include "script/script.hpp"

#include <filesystem>
#include <optional>

namespace kelmoran::flow {

// Creates the game state in the context (finding the packs folder itself when none is given)
// and returns the root ScriptScreen "kelmoran", whose flow never finishes.
quorvane::ScreenBox start(quorvane::Ctx& ctx, std::optional<std::filesystem::path> packs);

// Prepare, main menu, choice, for ever.
script::Task<void> main_loop(script::Script s);

// Before each main menu: makes sure a playable pack is current (downloading "default" when none
// is), plays its boot sound when due, announces missions levelled up and grants the bonus for an
// old-format save. False asks for another pass before the menu.
script::Task<bool> prepare(script::Script s);

// The current pack's "boot" sound when one is due; any key cuts it.
script::Task<void> boot_sound(script::Script s);

}  // namespace kelmoran::flow
