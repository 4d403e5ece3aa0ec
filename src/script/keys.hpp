#pragma once
// The key snapshot of one frame, as a script sees it.

#include "input/keycode.hpp"

#include <map>
#include <set>
#include <string>

namespace quorvane {
class Ctx;
}

namespace kelmoran::script {

using quorvane::input::KeyCode;

struct Keys {
  // Text typed during this frame.
  std::string text;
  // Keys that went down this frame, and keys held when the snapshot was taken (sorted by code).
  std::set<KeyCode> pressed;
  std::set<KeyCode> held;
  // For each pressed key with a recorded press time: seconds from its key-down event to the
  // start of this frame (0 when negative).
  std::map<KeyCode, float> press_ages;
  // The game clock when the snapshot was taken.
  double clock = 0.0;

  static Keys capture(quorvane::Ctx& ctx);

  bool is_pressed(KeyCode k) const { return pressed.count(k) != 0; }
  bool is_held(KeyCode k) const { return held.count(k) != 0; }
};

}  // namespace kelmoran::script
