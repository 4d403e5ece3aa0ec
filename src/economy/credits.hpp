#pragma once
// Mission credits spent on a mini-game play: the one free first play of an unlocked game, or the
// credits its play costs, each sound of their leaving heard.

#include "script/script.hpp"

#include <cstdint>
#include <string>

namespace kelmoran::economy {

// Before a play that costs `cost` mission credits: true when the game may start (the free first
// play, or the credits were taken and saved); false when the player holds too few, taking nothing.
script::Task<bool> credit_deduct(script::Script s, std::string key, std::int64_t cost);

}  // namespace kelmoran::economy
