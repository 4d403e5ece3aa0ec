#pragma once
// A key event pushed into SDL's queue, the way the game's own loop takes a real key.

#include "input/keycode.hpp"

#include <SDL.h>

#include <cstring>

namespace bench {

inline void push_key(Uint32 type, quorvane::input::KeyCode key) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(quorvane::input::scancode_of(key));
  SDL_PushEvent(&e);
}

}  // namespace bench
