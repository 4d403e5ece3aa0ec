#pragma once
// The two-player mode as the rest of the game meets it: the introduction at launch and the count
// of open games the main menu shows.

#include "script/script.hpp"

namespace kelmoran::together {

// Once per process: reads the two-player promotion at a player's first three starts, then tells
// how many games are waiting (nothing when none, or when the lobby did not answer).
script::Task<void> launch_intro(script::Script s);

// Starts a background count of open games that lands in the state's counter for the next main
// menu; returns once the worker has started.
script::Task<void> refresh_games(script::Script s);

}  // namespace kelmoran::together
