#pragma once
// The dice: a pot of 5000 multiplied or divided by each roll until a 1 loses it or a 6 pays it.

#include "minis/common.hpp"

#include <cstdint>

namespace kelmoran::minis::dice {
Task<void> play(Script s);
// The pot after a roll of 2 to 5: times 2 or 4 (saturating), or divided by 3 or 5 (truncated).
std::int64_t roll_pot(std::int64_t pot, std::int64_t face);
}  // namespace kelmoran::minis::dice
