/*
 * Copies the engine's input state for one frame into the Keys snapshot that a script reads from
 * its record.
 */
#include "script/keys.hpp"

#include "app/ctx.hpp"
#include "clock.hpp"

namespace kelmoran::script {

Keys Keys::capture(quorvane::Ctx& ctx) {
  const auto& in = ctx.input;
  Keys k;
  k.pressed = in.pressed_keys;
  k.held = in.held_keys;
  for (auto code : in.pressed_keys) {
    auto it = in.press_times.find(code);
    if (it == in.press_times.end()) continue;
    const double age = std::chrono::duration<double>(in.frame_start - it->second).count();
    // A press stamped after the frame's start gives a negative age, which is stored as 0.
    k.press_ages[code] = age > 0.0 ? static_cast<float>(age) : 0.0f;
  }
  k.text = in.text;
  k.clock = kelmoran::clock();
  return k;
}

}  // namespace kelmoran::script
