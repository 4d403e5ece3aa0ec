/*
 * Tests the keyboard, text and gamepad handling of Input. Key events (key_down, key_up,
 * text_input) land in key sets, press times and text at any time. begin_frame then derives each
 * frame's flags, movement axes, menu directions and pad state from them. end_frame clears the
 * one-frame edges. The tests follow the order the code needs: events, then begin_frame, then
 * queries, then end_frame. The gamepad path runs through a PadLayer: read() is called at
 * begin_frame, and the readings are combined by accumulate_pads with a dead zone.
 */
#include "input/input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace quorvane::input;
using K = KeyCode;
using Clock = std::chrono::steady_clock;

// A gamepad layer whose readings the test sets.
class FakePads final : public PadLayer {
public:
  // Holds a pointer to the test's own vector, which must outlive the Input. read() returns a copy
  // on every call, so a test that edits the vector between frames changes the next frame's
  // reading.
  explicit FakePads(std::vector<PadReading>* readings) : readings_(readings) {}
  void pump() override {}
  std::vector<PadReading> read() override { return *readings_; }

private:
  std::vector<PadReading>* readings_;
};

// is_sorted compares enum values, so the KeyCode enumerators must be declared in exactly this
// order; a new key has to go into its section.
TEST(KeyCodes, FollowTheUiEventsTableOrder) {
  // Writing-system keys first (alphabetical within their table), then functional keys, the
  // control pad, the arrow pad, the numpad and the function section.
  const std::vector<K> ordered = {K::Backquote, K::Comma,     K::Digit0,   K::Digit9, K::KeyA,  K::KeyZ,
                                  K::Slash,     K::AltLeft,   K::Enter,    K::Space,  K::Tab,   K::Delete,
                                  K::PageUp,    K::ArrowDown, K::ArrowUp,  K::NumLock, K::Numpad0,
                                  K::NumpadEnter, K::NumpadSubtract, K::Escape, K::F1, K::F12, K::Pause};
  EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
  EXPECT_EQ(key_name(K::NumpadEnter), "NumpadEnter");
  EXPECT_EQ(key_from_name("Digit7"), K::Digit7);
  EXPECT_FALSE(key_from_name("Nope").has_value());
  for (K k : {K::KeyA, K::Digit1, K::Enter, K::NumpadEnter, K::ArrowLeft, K::Escape, K::ControlRight}) {
    // Each key must survive the round trip from key to scancode and back.
    EXPECT_EQ(key_from_scancode(scancode_of(k)), k) << key_name(k);
  }
}

// Each case uses a fresh Input with no pad layer and no begin_frame, so only the raw sets are
// checked. The last case shows that a press and release before a frame leave the key in both
// pressed and released but not held.
TEST(InputKeys, EventRulesAsATable) {
  struct Event {
    enum { Down, Repeat, Up } kind;
    K key;
  };
  struct Case {
    const char* label;
    std::vector<Event> events;
    std::vector<K> held, pressed, repeated, released;
  };
  const std::vector<Case> cases = {
      {"press", {{Event::Down, K::KeyA}}, {K::KeyA}, {K::KeyA}, {}, {}},
      {"repeat of a held key", {{Event::Down, K::KeyA}, {Event::Repeat, K::KeyA}}, {K::KeyA}, {K::KeyA}, {K::KeyA}, {}},
      {"repeat of a key not held is ignored", {{Event::Repeat, K::KeyA}}, {}, {}, {}, {}},
      {"release of a key not held is ignored", {{Event::Up, K::KeyA}}, {}, {}, {}, {}},
      {"press and release between frames", {{Event::Down, K::KeyA}, {Event::Up, K::KeyA}}, {}, {K::KeyA}, {}, {K::KeyA}},
  };
  for (const auto& c : cases) {
    Input in(nullptr);
    for (const auto& e : c.events) {
      if (e.kind == Event::Down) in.key_down(e.key, false);
      if (e.kind == Event::Repeat) in.key_down(e.key, true);
      if (e.kind == Event::Up) in.key_up(e.key);
    }
    // std::set is ordered, so comparing as vectors checks contents independent of insertion order.
    auto as_vec = [](const std::set<K>& s) { return std::vector<K>(s.begin(), s.end()); };
    EXPECT_EQ(as_vec(in.held_keys), c.held) << c.label;
    EXPECT_EQ(as_vec(in.pressed_keys), c.pressed) << c.label;
    EXPECT_EQ(as_vec(in.repeated_keys), c.repeated) << c.label;
    EXPECT_EQ(as_vec(in.released_keys), c.released) << c.label;
  }
}

// A non-repeat key_down for a key already held does not move its press time: it stays t0, not t0 +
// 50 ms.
TEST(InputKeys, SecondPressOfAHeldKeyKeepsItsTime) {
  Input in(nullptr);
  const auto t0 = Clock::now();
  in.key_down(K::KeyA, false, t0);
  in.key_down(K::KeyA, false, t0 + std::chrono::milliseconds(50));
  EXPECT_EQ(in.press_times.at(K::KeyA), t0);
}

// Only the first frame reports pressed. Repeat events in later frames satisfy pressed_or_repeated
// and held but not pressed.
TEST(InputKeys, HoldingAKeyPressesOnceThenRepeats) {
  Input in(nullptr);
  in.key_down(K::ArrowDown, false);
  in.begin_frame();
  EXPECT_TRUE(in.pressed(K::ArrowDown));
  EXPECT_TRUE(in.pressed_or_repeated(K::ArrowDown));
  in.end_frame();
  for (int frame = 0; frame < 3; ++frame) {
    in.key_down(K::ArrowDown, true);
    in.begin_frame();
    EXPECT_FALSE(in.pressed(K::ArrowDown));
    EXPECT_TRUE(in.pressed_or_repeated(K::ArrowDown));
    EXPECT_TRUE(in.held(K::ArrowDown));
    in.end_frame();
  }
  in.key_up(K::ArrowDown);
  in.begin_frame();
  EXPECT_TRUE(in.released(K::ArrowDown));
  in.end_frame();
  // end_frame clears the release edge, so released is true for one frame only.
  EXPECT_FALSE(in.released(K::ArrowDown));
}

// C0 controls (tab, newline, CR), DEL and the C1 range U+0080 to U+009F are removed. U+00A0 and
// above pass, including four-byte characters. Each invalid byte, or each truncated sequence taken
// as a whole, becomes one U+FFFD.
TEST(InputText, ControlCharactersAreDropped) {
  struct Case {
    std::string typed, kept;
  };
  const std::vector<Case> cases = {
      {"a\tb", "ab"},
      {"x\ny\r", "xy"},
      {"a\x7f" "b", "ab"},
      {"\xc2\x80\xc2\x9f" "c", "c"},           // U+0080 and U+009F
      {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},  // U+00A0 and é pass
      {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},  // outside the BMP passes
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},           // an invalid byte becomes U+FFFD
      {"a\xe2\x82" "b", "a\xef\xbf\xbd" "b"},       // a cut sequence becomes one U+FFFD
  };
  for (const auto& c : cases) {
    Input in(nullptr);
    in.text_input(c.typed);
    EXPECT_EQ(in.text, c.kept);
  }
}

// press_age is the time from the key's press to the frame start, in seconds. J is pressed at t0
// with the frame at t0 + 3 ms, giving 0.003. K is pressed after the frame start and gives 0 rather
// than a negative age. An unpressed key gives nullopt, and every age is gone after end_frame.
TEST(InputKeys, PressAgesMeasureToTheFrameStart) {
  Input in(nullptr);
  const auto t0 = Clock::now();
  in.key_down(K::KeyJ, false, t0);
  in.key_down(K::KeyK, false, t0 + std::chrono::milliseconds(10));  // after the frame start
  in.begin_frame(t0 + std::chrono::milliseconds(3));
  ASSERT_TRUE(in.press_age(K::KeyJ).has_value());
  EXPECT_NEAR(*in.press_age(K::KeyJ), 0.003f, 1e-6f);
  EXPECT_EQ(in.press_age(K::KeyK), 0.0f);
  EXPECT_FALSE(in.press_age(K::KeyL).has_value());
  in.end_frame();
  EXPECT_FALSE(in.press_age(K::KeyJ).has_value());
}

// reset empties the key sets, text and press times but leaves mute_frames as set, so a pending
// mute still applies after a reset.
TEST(InputKeys, ResetClearsKeysTextAndPressTimes) {
  Input in(nullptr);
  in.key_down(K::KeyA, false);
  in.text_input("a");
  in.mute_frames = 1;
  in.reset();
  EXPECT_TRUE(in.held_keys.empty());
  EXPECT_TRUE(in.pressed_keys.empty());
  EXPECT_TRUE(in.text.empty());
  EXPECT_TRUE(in.press_times.empty());
  EXPECT_EQ(in.mute_frames, 1);
  // A repeat after the reset is ignored: the key is no longer held.
  in.key_down(K::KeyA, true);
  EXPECT_TRUE(in.repeated_keys.empty());
}

// A digit key maps to its value minus one, with Digit0 as 9: Digit5 gives 4. With Digit1 (0) and
// Digit0 (9) pressed in one frame, the result is 9. NumpadEnter counts as Enter. enter_pressed is
// false again in the next frame because no new press came.
TEST(InputKeys, FlagsAndDigits) {
  Input in(nullptr);
  in.key_down(K::Digit1, false);
  in.key_down(K::Digit0, false);
  in.key_down(K::NumpadEnter, false);
  in.key_down(K::Home, false);
  in.begin_frame();
  EXPECT_EQ(in.digit_pressed, 9);
  EXPECT_TRUE(in.enter_pressed);
  EXPECT_TRUE(in.home_pressed);
  EXPECT_FALSE(in.end_pressed);
  in.end_frame();
  in.key_down(K::Digit5, false);
  in.begin_frame();
  EXPECT_EQ(in.digit_pressed, 4);
  EXPECT_FALSE(in.enter_pressed);
}

// A muted begin_frame counts mute_frames down from 1 to 0. It clears text and leaves the derived
// flags unset (enter_pressed, nav_confirm, digit_pressed), while the key sets and press times keep
// the Enter press.
TEST(InputKeys, MuteFramesSwallowOneFrame) {
  Input in(nullptr);
  in.begin_frame();
  in.end_frame();
  in.mute_frames = 1;
  in.key_down(K::Enter, false);
  in.key_down(K::Digit2, false);
  in.text_input("x");
  in.begin_frame();
  EXPECT_EQ(in.mute_frames, 0);
  EXPECT_TRUE(in.text.empty());
  EXPECT_FALSE(in.enter_pressed);
  EXPECT_FALSE(in.nav_confirm);
  EXPECT_FALSE(in.digit_pressed.has_value());
  // Key sets and press times are untouched.
  EXPECT_TRUE(in.pressed(K::Enter));
  EXPECT_TRUE(in.press_times.count(K::Enter));
  in.end_frame();
  // Held through the muted frame: no edge afterwards.
  in.text_input("y");
  in.begin_frame();
  EXPECT_FALSE(in.nav_confirm);
  EXPECT_EQ(in.text, "y");
}

// Movement signs: ArrowUp gives forward +1 and KeyS gives forward -1; KeyA gives strafe +1 and
// KeyE gives turn -1. Opposite keys cancel the axis, but the menu direction still picks one: down
// over up, right over left. Two axes at once (up and right) give no menu direction.
TEST(InputMovement, KeysAndMenuDirectionAsATable) {
  struct Case {
    const char* label;
    std::vector<K> held;
    float forward, strafe, turn;
    bool up, down, left, right;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0, 0, 0, false, false, false, false},
      {"up", {K::ArrowUp}, 1, 0, 0, true, false, false, false},
      {"down", {K::KeyS}, -1, 0, 0, false, true, false, false},
      {"up and down together", {K::ArrowUp, K::ArrowDown}, 0, 0, 0, false, true, false, false},
      {"up and right: no menu direction", {K::ArrowUp, K::ArrowRight}, 1, 0, -1, false, false, false, false},
      {"strafe left", {K::KeyA}, 0, 1, 0, false, false, true, false},
      {"turn right", {K::KeyE}, 0, 0, -1, false, false, false, false},
      {"left and right: right wins", {K::ArrowLeft, K::ArrowRight}, 0, 0, 0, false, false, false, true},
  };
  for (const auto& c : cases) {
    Input in(nullptr);
    for (K k : c.held) in.key_down(k, false);
    in.begin_frame();
    EXPECT_FLOAT_EQ(in.forward, c.forward) << c.label;
    EXPECT_FLOAT_EQ(in.strafe, c.strafe) << c.label;
    EXPECT_FLOAT_EQ(in.turn, c.turn) << c.label;
    EXPECT_EQ(in.nav_up, c.up) << c.label;
    EXPECT_EQ(in.nav_down, c.down) << c.label;
    EXPECT_EQ(in.nav_left, c.left) << c.label;
    EXPECT_EQ(in.nav_right, c.right) << c.label;
  }
}

// nav_confirm is an edge, true only in the first frame Enter is held. bound(Action::Confirm) is
// the level and stays true while the key is held.
TEST(InputMovement, EdgesOnlyInTheFrameTheLevelRises) {
  Input in(nullptr);
  in.key_down(K::Enter, false);
  in.begin_frame();
  EXPECT_TRUE(in.nav_confirm);
  in.end_frame();
  in.begin_frame();
  EXPECT_FALSE(in.nav_confirm);
  EXPECT_TRUE(in.bound(Action::Confirm));
}

// Magnitudes up to the threshold become 0. Larger ones are rescaled so the range still ends at 1,
// with the sign kept: (0.5 - 0.1875) / (1 - 0.1875) = 0.3125 / 0.8125 = 0.384615.
TEST(InputPads, DeadZoneAsATable) {
  struct Case {
    float raw, expected;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 0.0f}, {0.1f, 0.0f}, {0.1875f, 0.0f}, {0.5f, 0.384615f},
                                         {-0.5f, -0.384615f}, {1.0f, 1.0f}, {-1.0f, -1.0f}}) {
    EXPECT_NEAR(apply_dead_zone(c.raw, 0.1875f), c.expected, 1e-5f) << c.raw;
  }
}

// The layer reports up as positive, but Input stores the stick negated: sticks[1] and MenuY are
// -0.384615. That negative value gives nav_up and a positive forward.
TEST(InputPads, HalfUpOnTheLeftStickMovesForwardAndMenusUp) {
  std::vector<PadReading> pads(1);
  pads[0].left_y = 0.5f;  // the layer reports up as positive
  Input in(std::make_unique<FakePads>(&pads));
  in.begin_frame();
  EXPECT_TRUE(in.pad.connected);
  EXPECT_NEAR(in.pad.sticks[1], -0.384615f, 1e-5f);
  EXPECT_NEAR(in.axis(Axis::MenuY), -0.384615f, 1e-5f);
  EXPECT_TRUE(in.nav_up);
  EXPECT_NEAR(in.forward, 0.384615f, 1e-5f);

  // 0.1 lies inside the dead zone, so the next frame reads zero on the stick and on forward.
  pads[0].left_y = 0.1f;
  in.end_frame();
  in.begin_frame();
  EXPECT_EQ(in.pad.sticks[1], 0.0f);
  EXPECT_EQ(in.forward, 0.0f);
}

// Pads add per channel and clamp: 0.8 + 0.9 on the stick and 0.7 + 0.6 on value 7 both give 1. A
// button counts as held if any one pad presses it.
TEST(InputPads, TwoGamepadsAddClampAndCombine) {
  std::vector<PadReading> pads(2);
  pads[0].left_x = 0.8f;
  pads[1].left_x = 0.9f;
  pads[0].values[7] = 0.7f;
  pads[1].values[7] = 0.6f;
  pads[1].pressed[0] = true;
  pads[1].values[0] = 1.0f;
  const PadState s = accumulate_pads(pads, 0.1875f);
  EXPECT_FLOAT_EQ(s.sticks[0], 1.0f);
  EXPECT_FLOAT_EQ(s.values[7], 1.0f);
  EXPECT_TRUE(s.held[0]);
  EXPECT_FALSE(s.held[1]);
}

// The right trigger value 0.6 drives forward directly. It binds MoveForward only through bound,
// since key_bound looks at keys alone. D-pad down (button 13) gives nav_down.
TEST(InputPads, TriggersDriveForwardAndButtonsBindActions) {
  std::vector<PadReading> pads(1);
  pads[0].values[7] = 0.6f;  // right trigger
  pads[0].pressed[7] = true;
  pads[0].pressed[13] = true;  // d-pad down
  pads[0].values[13] = 1.0f;
  Input in(std::make_unique<FakePads>(&pads));
  in.begin_frame();
  EXPECT_FLOAT_EQ(in.forward, 0.6f);
  EXPECT_TRUE(in.bound(Action::MoveForward));
  EXPECT_FALSE(in.key_bound(Action::MoveForward));
  EXPECT_TRUE(in.nav_down);
}

// With no layer, the pad stays disconnected, axes read 0 and no action is bound.
TEST(InputPads, WithoutALayerEverythingReadsZero) {
  Input in(nullptr);
  in.begin_frame();
  EXPECT_FALSE(in.pad.connected);
  EXPECT_EQ(in.axis(Axis::MoveX), 0.0f);
  EXPECT_FALSE(in.bound(Action::Start));
}

}  // namespace
