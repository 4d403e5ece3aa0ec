#pragma once
// The engine's per-frame input state: keys held, pressed, auto-repeated and released, typed text,
// the moment each press was delivered, the gamepad snapshot and the action and axis mappings.
// The frame loop feeds it between frames and frames it with begin_frame and end_frame.

#include "input/keycode.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::input {

using Instant = std::chrono::steady_clock::time_point;

enum class Action : std::uint8_t {
  MoveForward,
  MoveBack,
  StrafeLeft,
  StrafeRight,
  TurnLeft,
  TurnRight,
  MenuUp,
  MenuDown,
  MenuLeft,
  MenuRight,
  Back,
  Confirm,
  Pause,
  Start,
};

enum class Axis : std::uint8_t { MoveY, MoveX, TurnX, MenuY, MenuX };

// A key, or a button slot of the W3C standard gamepad mapping (0 bottom face ... 16 home).
struct Binding {
  static Binding key(KeyCode code) { return Binding{code}; }
  static Binding button(std::uint8_t slot) { return Binding{slot}; }
  std::variant<KeyCode, std::uint8_t> value;
};

struct Mappings {
  static Mappings default_();
  std::map<Action, std::vector<Binding>> actions;
  std::map<Axis, std::vector<std::uint8_t>> axes;
};

constexpr std::size_t kButtonSlots = 24;
constexpr std::size_t kStandardButtons = 17;
constexpr std::size_t kStickSlots = 8;

// The gamepad snapshot of one frame, summed over every connected gamepad.
struct PadState {
  std::array<bool, kButtonSlots> held{};
  std::array<float, kButtonSlots> values{};
  // 0 left x (right +), 1 left y (down +), 2 right x, 3 right y (down +), 4-7 always 0.
  std::array<float, kStickSlots> sticks{};
  bool connected = false;
};

// One gamepad as read from the gamepad layer: buttons in standard slots, sticks with up positive.
struct PadReading {
  std::array<bool, kStandardButtons> pressed{};
  std::array<float, kStandardButtons> values{};
  float left_x = 0.0f;
  float left_y = 0.0f;
  float right_x = 0.0f;
  float right_y = 0.0f;
};

// The gamepad layer, polled once per frame.
class PadLayer {
public:
  virtual ~PadLayer() = default;
  // Brings the layer's state up to date (its pending events are taken and dropped).
  virtual void pump() = 0;
  // Every connected gamepad, in the layer's order.
  virtual std::vector<PadReading> read() = 0;
};

// Sums the readings of all gamepads into one snapshot, applying the dead zone to the sticks.
PadState accumulate_pads(const std::vector<PadReading>& pads, float dead_zone);
// The dead zone applied to one raw stick value.
float apply_dead_zone(float v, float dead_zone);

class Input {
public:
  // Starts the gamepad layer (SDL game controllers); without it, input goes on with keys only.
  Input();
  // Input over a given gamepad layer (or none).
  explicit Input(std::unique_ptr<PadLayer> pads);
  Input(Input&&) noexcept;
  Input& operator=(Input&&) noexcept;
  ~Input();

  // Key events between frames. `at` is when the loop took the event from the window system.
  void key_down(KeyCode code, bool repeat, Instant at);
  void key_down(KeyCode code, bool repeat) { key_down(code, repeat, std::chrono::steady_clock::now()); }
  void key_up(KeyCode code);
  void text_input(std::string_view text);

  void begin_frame();
  void begin_frame(Instant now);
  void end_frame();
  void reset();

  bool pressed(KeyCode code) const { return pressed_keys.count(code) != 0; }
  bool pressed_or_repeated(KeyCode code) const { return pressed(code) || repeated_keys.count(code) != 0; }
  bool held(KeyCode code) const { return held_keys.count(code) != 0; }
  bool released(KeyCode code) const { return released_keys.count(code) != 0; }
  bool ctrl() const { return held(KeyCode::ControlLeft) || held(KeyCode::ControlRight); }
  std::optional<float> press_age(KeyCode code) const;

  float axis(Axis axis) const;
  bool bound(Action action) const;
  bool key_bound(Action action) const;

  bool has_pads() const { return pads_ != nullptr; }

  std::string text;
  Instant frame_start;
  std::set<KeyCode> held_keys;
  std::set<KeyCode> pressed_keys;
  std::set<KeyCode> repeated_keys;
  std::set<KeyCode> released_keys;
  Mappings mappings;
  std::map<KeyCode, Instant> press_times;
  PadState pad;
  float dead_zone = 0.1875f;
  float forward = 0.0f;
  float strafe = 0.0f;
  float turn = 0.0f;
  bool nav_up = false;
  bool nav_down = false;
  bool nav_left = false;
  bool nav_right = false;
  bool nav_back = false;
  bool nav_confirm = false;
  bool nav_pause = false;
  bool nav_start = false;
  bool enter_pressed = false;
  bool space_pressed = false;
  bool tab_pressed = false;
  bool home_pressed = false;
  bool end_pressed = false;
  std::optional<std::uint8_t> digit_pressed;
  bool focused = true;
  std::uint8_t mute_frames = 0;

private:
  std::unique_ptr<PadLayer> pads_;
  // Previous levels of up, down, left, right, back, confirm, pause, start.
  std::array<bool, 8> previous_{};
};

// The SDL game-controller layer, or an error text when SDL cannot start it.
std::unique_ptr<PadLayer> open_sdl_pads(std::string& error);

}  // namespace quorvane::input
