// The tutorial's reading of a frame's keys: each action key of both layouts gives its pack sound
// (its answer sound under Shift), full stop the rest sound, and the ways out: Q and Escape
// always, Control + Enter only where the caller allows it.
#include "flow/learn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kelmoran::flow::learn::step;
using kelmoran::flow::learn::Step;
using kelmoran::script::Keys;
using quorvane::input::KeyCode;
using Sounds = std::vector<std::string>;

Keys keys(std::vector<KeyCode> pressed, std::vector<KeyCode> held = {}) {
  Keys k;
  for (auto key : pressed) {
    k.pressed.insert(key);
    k.held.insert(key);
  }
  for (auto key : held) k.held.insert(key);
  return k;
}

TEST(LearnKeys, EveryActionKeyOfBothLayoutsPlaysItsSound) {
  const KeyCode first[] = {KeyCode::Space,   KeyCode::Tab,       KeyCode::Enter,      KeyCode::Backspace,
                           KeyCode::ArrowUp, KeyCode::ArrowDown, KeyCode::ArrowRight, KeyCode::ArrowLeft};
  const KeyCode second[] = {KeyCode::KeyD, KeyCode::KeyE, KeyCode::KeyF, KeyCode::KeyR,
                            KeyCode::KeyI, KeyCode::KeyK, KeyCode::KeyL, KeyCode::KeyJ};
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i + 2);
    EXPECT_EQ(step(keys({first[i]}), false, false).sounds, Sounds{"a" + n}) << n;
    EXPECT_EQ(step(keys({second[i]}), true, false).sounds, Sounds{"a" + n}) << n;
    // A key of the other layout is no action key here.
    EXPECT_TRUE(step(keys({first[i]}), true, false).sounds.empty()) << n;
    EXPECT_TRUE(step(keys({second[i]}), false, false).sounds.empty()) << n;
    // Shift, either one, held: the answer sound.
    EXPECT_EQ(step(keys({first[i]}, {KeyCode::ShiftLeft}), false, false).sounds, Sounds{"o" + n}) << n;
    EXPECT_EQ(step(keys({second[i]}, {KeyCode::ShiftRight}), true, false).sounds, Sounds{"o" + n}) << n;
  }
}

TEST(LearnKeys, FrameCases) {
  struct Case {
    const char* what;
    Keys keys;
    bool second;
    bool allow_leave;
    Step expected;
  };
  const Case cases[] = {
      {"keypad Enter is Enter", keys({KeyCode::NumpadEnter}), false, false, {std::nullopt, {"a4"}}},
      {"full stop is the rest sound in either layout", keys({KeyCode::Period}), true, false, {std::nullopt, {"a1"}}},
      {"Shift does not change the rest sound", keys({KeyCode::Period}, {KeyCode::ShiftLeft}), false, false,
       {std::nullopt, {"a1"}}},
      {"several keys in one frame each play", keys({KeyCode::Space, KeyCode::ArrowLeft, KeyCode::Period}), false,
       false, {std::nullopt, {"a2", "a9", "a1"}}},
      {"other keys play nothing", keys({KeyCode::KeyA, KeyCode::F1}), false, false, {}},
      {"a held key is not pressed again", keys({}, {KeyCode::Space}), false, false, {}},
      {"Q leaves in the first layout", keys({KeyCode::KeyQ}), false, false, {true, {}}},
      {"Q leaves in the letters layout, where it is no action key", keys({KeyCode::KeyQ}), true, false, {true, {}}},
      {"Escape leaves", keys({KeyCode::Escape, KeyCode::Space}), false, true, {true, {}}},
      {"Control + Enter from the main menu is an Enter", keys({KeyCode::Enter}, {KeyCode::ControlLeft}), false,
       false, {std::nullopt, {"a4"}}},
      {"Control + Enter goes on where allowed", keys({KeyCode::Enter}, {KeyCode::ControlLeft}), false, true,
       {false, {}}},
      {"right Control + keypad Enter goes on in the letters layout",
       keys({KeyCode::NumpadEnter}, {KeyCode::ControlRight}), true, true, {false, {}}},
      {"going on is tested before leaving", keys({KeyCode::Enter, KeyCode::Escape}, {KeyCode::ControlLeft}), false,
       true, {false, {}}},
      {"Control alone goes nowhere", keys({KeyCode::ControlLeft}), false, true, {}},
  };
  // The order of several sounds in one frame is the snapshot's, which nothing relies on.
  auto sorted = [](Step s) {
    std::sort(s.sounds.begin(), s.sounds.end());
    return s;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(step(c.keys, c.second, c.allow_leave)), sorted(c.expected)) << c.what;
  }
}

}  // namespace
