#pragma once
// The music quiz: a piece of music from one of the player's packs loops while the player picks,
// among up to five pack names, the pack it comes from. Copies of one pack answer as one. The game
// goes on until the first wrong answer or the last piece; 100 cash per right answer, and a long
// run earns safeguards too.

#include "minis/common.hpp"

namespace kelmoran::minis::quiz {
Task<void> play(Script s);
}  // namespace kelmoran::minis::quiz
