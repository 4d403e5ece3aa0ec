#pragma once
// The reaction game: the pack's action sounds come one after another and each is answered with
// its action key before a window closes; the window narrows with every key pressed and the music
// quickens with every hit. Pays per hit, less per miss.

#include "minis/common.hpp"

#include <cstdint>

namespace kelmoran::minis::react {
// What a game of `hits` and `misses` pays: 60 a hit less 70 a miss, never below 0.
std::int64_t payout(std::int64_t hits, std::int64_t misses);
Task<void> play(Script s);
}  // namespace kelmoran::minis::react
