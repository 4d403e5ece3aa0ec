#pragma once
// The slot machine: a stake, three reels of the current pack's action sounds, and the payout.

#include "minis/common.hpp"

namespace kelmoran::minis::slots {
Task<void> play(Script s);
}  // namespace kelmoran::minis::slots
