#pragma once
// The game's start flow: creates the game state and returns the root script screen.

#include "app/ctx.hpp"
#include "app/screen.hpp"

#include <filesystem>
#include <optional>

namespace kelmoran::flow {

// Creates the game state in the context (finding the packs folder itself when none is given)
// and returns the root ScriptScreen "kelmoran", whose main flow never finishes.
quorvane::ScreenBox start(quorvane::Ctx& ctx, std::optional<std::filesystem::path> packs);

}  // namespace kelmoran::flow
