#pragma once
// Memory: repeat a growing sequence of the pack's action sounds with the action keys; 150 cash
// per sound remembered.

#include "minis/common.hpp"

namespace kelmoran::minis::memory {
Task<void> play(Script s);
}  // namespace kelmoran::minis::memory
