/*
 * Turns key events, text input and gamepad readings into per-frame input state: held, pressed and
 * released keys, movement values, and menu navigation edges. Key and text events arrive through
 * key_down, key_up and text_input. begin_frame then pumps and reads the PadLayer, merges pads with
 * accumulate_pads and derives movement and navigation through the Mappings, and end_frame clears
 * the per-frame sets. The default PadLayer wraps SDL's game-controller API and reports readings in
 * standard button slots, with sticks up positive. Mappings tie actions to keys or pad button slots
 * and axes to stick slots.
 */
#include "input/input.hpp"

#include "base/utf8.hpp"

#include "log/log.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace quorvane::input {
namespace {

constexpr std::string_view kTarget = "quorvane::input";

// A trigger counts as pressed past this much of its travel.
constexpr float kTriggerThreshold = 0.125f;

// Clamps to [-1, 1].
float clamp_unit(float v) { return std::fmax(-1.0f, std::fmin(1.0f, v)); }

// SDL's game-controller API in the W3C standard mapping. SDL reports vertical stick axes with
// down positive; readings carry up positive, as begin_frame expects of the layer.
class SdlPads final : public PadLayer {
public:
  // Closes every pad still open, then releases the subsystem opened in open_sdl_pads.
  ~SdlPads() override {
    for (auto& [id, pad] : open_) SDL_GameControllerClose(pad);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

  void pump() override {
    // The frame loop's event pump already looks for new devices; the explicit update refreshes
    // the state of open pads, and costs two system calls a frame when there are none.
    if (!open_.empty()) SDL_GameControllerUpdate();
    // Drop the ones that went away, open the ones that arrived.
    for (auto it = open_.begin(); it != open_.end();) {
      // erase returns the next iterator, so removing during the walk skips nothing.
      if (SDL_GameControllerGetAttached(it->second) == SDL_FALSE) {
        SDL_GameControllerClose(it->second);
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    // Pads are matched by instance ID, which stays fixed for a connection, so a pad already open
    // is not opened twice. A pad that fails to open is tried again on the next pump.
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      if (SDL_IsGameController(i) == SDL_FALSE) continue;
      const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
      if (std::any_of(open_.begin(), open_.end(), [&](const auto& p) { return p.first == id; })) continue;
      if (SDL_GameController* pad = SDL_GameControllerOpen(i)) open_.emplace_back(id, pad);
    }
  }

  std::vector<PadReading> read() override {
    // Each entry's index is the standard slot. Slots 6 and 7 hold placeholder entries because
    // triggers are read as axes.
    static constexpr SDL_GameControllerButton kButtons[kStandardButtons] = {
        SDL_CONTROLLER_BUTTON_A,          SDL_CONTROLLER_BUTTON_B,         SDL_CONTROLLER_BUTTON_X,
        SDL_CONTROLLER_BUTTON_Y,          SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
        SDL_CONTROLLER_BUTTON_INVALID,    SDL_CONTROLLER_BUTTON_INVALID,   SDL_CONTROLLER_BUTTON_BACK,
        SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK,
        SDL_CONTROLLER_BUTTON_DPAD_UP,    SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
        SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_GUIDE,
    };
    std::vector<PadReading> out;
    for (auto& [id, pad] : open_) {
      PadReading r;
      for (std::size_t slot = 0; slot < kStandardButtons; ++slot) {
        if (slot == 6 || slot == 7) {
          // Triggers are axes: their travel is the value.
          const auto axis = slot == 6 ? SDL_CONTROLLER_AXIS_TRIGGERLEFT : SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
          // A trigger reading of 8192 scales to about 0.25, which is past the threshold and so
          // counts as pressed.
          const float v = std::fmax(0.0f, std::fmin(1.0f, SDL_GameControllerGetAxis(pad, axis) / 32767.0f));
          r.values[slot] = v;
          r.pressed[slot] = v > kTriggerThreshold;
          continue;
        }
        const bool p = SDL_GameControllerGetButton(pad, kButtons[slot]) != 0;
        r.pressed[slot] = p;
        r.values[slot] = p ? 1.0f : 0.0f;
      }
      // Raw axes run from -32768 to 32767, so the most negative reading scales just below -1 and
      // is clamped.
      auto stick = [&](SDL_GameControllerAxis a) { return clamp_unit(SDL_GameControllerGetAxis(pad, a) / 32767.0f); };
      r.left_x = stick(SDL_CONTROLLER_AXIS_LEFTX);
      r.left_y = -stick(SDL_CONTROLLER_AXIS_LEFTY);
      r.right_x = stick(SDL_CONTROLLER_AXIS_RIGHTX);
      r.right_y = -stick(SDL_CONTROLLER_AXIS_RIGHTY);
      out.push_back(r);
    }
    return out;
  }

private:
  std::vector<std::pair<SDL_JoystickID, SDL_GameController*>> open_;
};

// Only key bindings count; pad-button bindings are ignored.
bool active_binding_key(const std::vector<Binding>& list, const std::set<KeyCode>& held) {
  return std::any_of(list.begin(), list.end(), [&](const Binding& b) {
    const auto* k = std::get_if<KeyCode>(&b.value);
    return k != nullptr && held.count(*k) != 0;
  });
}

}  // namespace

// On failure the SDL error text goes into error and no layer is returned.
std::unique_ptr<PadLayer> open_sdl_pads(std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  return std::make_unique<SdlPads>();
}

// Button numbers are the standard slots from SdlPads::read: 0 is A, 1 is B, 6 and 7 are the left
// and right triggers, 9 is Start, and 12 to 15 are the d-pad. Axis slots 0 to 3 are left x, left
// y, right x and right y. The same keys serve movement and menus, and Escape and Backspace serve
// both Back and Pause.
Mappings Mappings::default_() {
  using K = KeyCode;
  auto key = Binding::key;
  auto button = Binding::button;
  Mappings m;
  m.actions[Action::MoveForward] = {key(K::ArrowUp), key(K::KeyW), key(K::Numpad8), button(7)};
  m.actions[Action::MoveBack] = {key(K::ArrowDown), key(K::KeyS), key(K::Numpad5), button(6)};
  m.actions[Action::StrafeLeft] = {key(K::KeyA), key(K::Numpad4)};
  m.actions[Action::StrafeRight] = {key(K::KeyD), key(K::Numpad6)};
  m.actions[Action::TurnLeft] = {key(K::ArrowLeft), key(K::KeyQ), key(K::Numpad7)};
  m.actions[Action::TurnRight] = {key(K::ArrowRight), key(K::KeyE), key(K::Numpad9)};
  m.actions[Action::MenuUp] = {key(K::ArrowUp), key(K::KeyW), key(K::Numpad8), button(12)};
  m.actions[Action::MenuDown] = {key(K::ArrowDown), key(K::KeyS), key(K::Numpad5), button(13)};
  m.actions[Action::MenuLeft] = {key(K::ArrowLeft), key(K::KeyA), key(K::Numpad4), button(14)};
  m.actions[Action::MenuRight] = {key(K::ArrowRight), key(K::KeyD), key(K::Numpad6), button(15)};
  m.actions[Action::Back] = {key(K::Escape), key(K::Backspace), button(1)};
  m.actions[Action::Confirm] = {key(K::Enter), key(K::NumpadEnter), key(K::Space), button(0)};
  m.actions[Action::Pause] = {key(K::Escape), key(K::Backspace), button(9)};
  m.actions[Action::Start] = {button(9)};
  m.axes[Axis::MoveY] = {1};
  m.axes[Axis::MoveX] = {0};
  m.axes[Axis::TurnX] = {2};
  m.axes[Axis::MenuY] = {1};
  m.axes[Axis::MenuX] = {0};
  return m;
}

// Rescales so the output starts at 0 at the dead-zone edge and reaches 1 at full travel. With a
// dead zone of 0.2, a reading of 0.6 gives 0.4/0.8 = 0.5, and -0.1 gives 0.
float apply_dead_zone(float v, float dead_zone) {
  const float d = (std::fabs(v) - dead_zone) / (1.0f - dead_zone);
  return d > 0.0f ? std::copysign(d, v) : 0.0f;
}

// Several pads are merged: buttons are OR'd, values summed and capped at 1, and sticks summed and
// clamped. Y readings are subtracted, so the stored Y sticks are down positive. An empty list
// gives a default PadState with connected false.
PadState accumulate_pads(const std::vector<PadReading>& pads, float dead_zone) {
  PadState s;
  for (const PadReading& r : pads) {
    s.connected = true;
    for (std::size_t slot = 0; slot < kStandardButtons; ++slot) {
      s.held[slot] = s.held[slot] || r.pressed[slot];
      s.values[slot] = std::fmin(s.values[slot] + r.values[slot], 1.0f);
    }
    s.sticks[0] = clamp_unit(s.sticks[0] + apply_dead_zone(r.left_x, dead_zone));
    s.sticks[1] = clamp_unit(s.sticks[1] - apply_dead_zone(r.left_y, dead_zone));
    s.sticks[2] = clamp_unit(s.sticks[2] + apply_dead_zone(r.right_x, dead_zone));
    s.sticks[3] = clamp_unit(s.sticks[3] - apply_dead_zone(r.right_y, dead_zone));
  }
  return s;
}

// Without gamepads the constructor only logs a warning; keyboard input still works.
Input::Input() : Input(std::unique_ptr<PadLayer>{}) {
  std::string error;
  pads_ = open_sdl_pads(error);
  if (!pads_) log::warn(kTarget, "input: gamepads unavailable: {}", error);
}

// With a null layer, begin_frame leaves the pad state unchanged.
Input::Input(std::unique_ptr<PadLayer> pads)
    : frame_start(std::chrono::steady_clock::now()), mappings(Mappings::default_()), pads_(std::move(pads)) {}

Input::Input(Input&&) noexcept = default;
Input& Input::operator=(Input&&) noexcept = default;
Input::~Input() = default;

void Input::key_down(KeyCode code, bool repeat, Instant at) {
  if (repeat) {
    if (held_keys.count(code) != 0) repeated_keys.insert(code);
    return;
  }
  // A second down event for a key already held is ignored, so its press time stays.
  if (!held_keys.insert(code).second) return;
  pressed_keys.insert(code);
  press_times[code] = at;
}

void Input::key_up(KeyCode code) {
  // A release counts only for a key that was held.
  if (held_keys.erase(code) != 0) released_keys.insert(code);
}

void Input::text_input(std::string_view in) {
  // Control characters (C0, DEL and C1) are dropped; an invalid UTF-8 sequence becomes U+FFFD.
  std::size_t pos = 0;
  while (pos < in.size()) {
    const char32_t cp = base::next_code_point(in, pos);
    // Skips C0 (below 32), DEL (127) and C1 (128 to 159).
    if (cp < 32 || (cp >= 127 && cp <= 159)) continue;
    base::append_utf8(text, cp);
  }
}

std::optional<float> Input::press_age(KeyCode code) const {
  auto it = press_times.find(code);
  if (it == press_times.end()) return std::nullopt;
  // A press stamped after the frame started reports age 0 rather than a negative one.
  if (it->second > frame_start) return 0.0f;
  return static_cast<float>(std::chrono::duration<double>(frame_start - it->second).count());
}

float Input::axis(Axis a) const {
  auto it = mappings.axes.find(a);
  if (it == mappings.axes.end()) return 0.0f;
  float value = 0.0f;
  // The slot with the largest magnitude wins, and on a tie the earlier one stays. Slots past
  // kStickSlots read as 0.
  for (std::uint8_t slot : it->second) {
    const float v = slot < kStickSlots ? pad.sticks[slot] : 0.0f;
    if (std::fabs(v) > std::fabs(value)) value = v;
  }
  return value;
}

bool Input::bound(Action action) const {
  auto it = mappings.actions.find(action);
  if (it == mappings.actions.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Binding& b) {
    if (const auto* k = std::get_if<KeyCode>(&b.value)) return held_keys.count(*k) != 0;
    const std::uint8_t slot = std::get<std::uint8_t>(b.value);
    // A pad-button binding counts only for a valid slot that is held.
    return slot < kButtonSlots && pad.held[slot];
  });
}

bool Input::key_bound(Action action) const {
  auto it = mappings.actions.find(action);
  return it != mappings.actions.end() && active_binding_key(it->second, held_keys);
}

void Input::begin_frame() { begin_frame(std::chrono::steady_clock::now()); }

void Input::begin_frame(Instant now) {
  frame_start = now;

  // Pads are pumped and read first, so axis() and bound() below use this frame's pad state.
  if (pads_) {
    pads_->pump();
    pad = accumulate_pads(pads_->read(), dead_zone);
  }

  // Movement: keys decide when exactly one of a pair is held, else the analog value.
  auto max_button = [&](Action action) {
    float best = 0.0f;
    auto it = mappings.actions.find(action);
    if (it == mappings.actions.end()) return best;
    for (const Binding& b : it->second) {
      if (const auto* slot = std::get_if<std::uint8_t>(&b.value); slot != nullptr && *slot < kButtonSlots) {
        best = std::fmax(best, pad.values[*slot]);
      }
    }
    return best;
  };
  // MoveY reads a down-positive stick, so negating it makes forward positive; MoveX and TurnX are
  // negated the same way.
  float a = 0.0f - axis(Axis::MoveY);
  const float b = 0.0f - axis(Axis::MoveX);
  const float c = 0.0f - axis(Axis::TurnX);
  const float t0 = max_button(Action::MoveForward);
  const float t1 = max_button(Action::MoveBack);
  // A single trigger overrides a weaker stick. Stick 0.3 with the forward trigger at 0.8 gives
  // 0.8. With both triggers pulled, neither applies.
  if (t0 > 0.0f && t1 == 0.0f) a = std::fmax(a, t0);
  if (t1 > 0.0f && t0 == 0.0f) a = std::fmin(a, -t1);
  auto pair = [&](Action plus, Action minus, float analog) {
    const bool p = key_bound(plus);
    const bool m = key_bound(minus);
    // One key of a pair gives a full ±1; both keys or neither leave the analog value.
    if (p && !m) return 1.0f;
    if (m && !p) return -1.0f;
    return analog;
  };
  forward = pair(Action::MoveForward, Action::MoveBack, a);
  strafe = pair(Action::StrafeLeft, Action::StrafeRight, b);
  turn = pair(Action::TurnLeft, Action::TurnRight, c);

  // Menu direction: one direction at most, and only when one axis clearly dominates.
  float v = axis(Axis::MenuY);
  // If both keys are held, down wins over up and right over left, because they are checked later.
  if (bound(Action::MenuUp)) v = -1.0f;
  if (bound(Action::MenuDown)) v = 1.0f;
  float h = axis(Axis::MenuX);
  if (bound(Action::MenuLeft)) h = -1.0f;
  if (bound(Action::MenuRight)) h = 1.0f;
  std::array<bool, 8> level{};
  // One axis must lead the other by at least 0.125. With h = 0.5 and v = 0.4 there is no
  // direction, while h = 0.5 and v = 0.3 gives right.
  if (std::fabs(h) - std::fabs(v) >= 0.125f) {
    level[h < 0.0f ? 2 : 3] = true;
  } else if (std::fabs(v) - std::fabs(h) >= 0.125f) {
    level[v < 0.0f ? 0 : 1] = true;
  }
  level[4] = bound(Action::Back);
  level[5] = bound(Action::Confirm);
  level[6] = bound(Action::Pause);
  level[7] = bound(Action::Start);

  enter_pressed = pressed(KeyCode::Enter) || pressed(KeyCode::NumpadEnter);
  space_pressed = pressed(KeyCode::Space);
  tab_pressed = pressed(KeyCode::Tab);
  home_pressed = pressed(KeyCode::Home);
  end_pressed = pressed(KeyCode::End);
  static constexpr KeyCode kDigits[10] = {KeyCode::Digit1, KeyCode::Digit2, KeyCode::Digit3, KeyCode::Digit4,
                                          KeyCode::Digit5, KeyCode::Digit6, KeyCode::Digit7, KeyCode::Digit8,
                                          KeyCode::Digit9, KeyCode::Digit0};
  digit_pressed.reset();
  for (std::uint8_t i = 0; i < 10; ++i) {
    // If several digits are pressed, the last in the list wins; index 0 is Digit1 and 9 is Digit0.
    if (pressed(kDigits[i])) digit_pressed = i;
  }

  bool* edges[8] = {&nav_up, &nav_down, &nav_left, &nav_right, &nav_back, &nav_confirm, &nav_pause, &nav_start};
  for (std::size_t i = 0; i < 8; ++i) {
    *edges[i] = level[i] && !previous_[i];
    previous_[i] = level[i];
  }

  // previous_ has already been updated, so a button held through the mute does not fire an edge
  // once the mute ends.
  if (mute_frames > 0) {
    --mute_frames;
    text.clear();
    for (bool* e : edges) *e = false;
    enter_pressed = space_pressed = tab_pressed = home_pressed = end_pressed = false;
    digit_pressed.reset();
  }
}

void Input::end_frame() {
  // Press times of keys pressed this frame are dropped; held_keys is kept.
  for (KeyCode k : pressed_keys) press_times.erase(k);
  pressed_keys.clear();
  repeated_keys.clear();
  released_keys.clear();
  text.clear();
}

void Input::reset() {
  // A key still physically down is no longer held; its repeat events are ignored until a fresh
  // down event.
  held_keys.clear();
  pressed_keys.clear();
  repeated_keys.clear();
  released_keys.clear();
  text.clear();
  // A stale press time would give an ever-growing age for a key that is no longer down.
  press_times.clear();
  previous_.fill(false);
  forward = strafe = turn = 0.0f;
  nav_up = nav_down = nav_left = nav_right = nav_back = nav_confirm = nav_pause = nav_start = false;
  enter_pressed = space_pressed = tab_pressed = home_pressed = end_pressed = false;
  digit_pressed.reset();
}

}  // namespace quorvane::input
