#pragma once
// Learning a pack's sounds: the player presses the keys of their key layout and hears the sound of
// each action, with no beat, no score and no time limit, until they leave. The keys are the level
// screen's own table (game::action_of_key), so what is learnt here is exactly what a level asks.
// The two-player flows open it for the pack of a game, with Control + Enter as the way on.

#include "script/keys.hpp"
#include "script/script.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kelmoran::flow::learn {

// What one frame's keys ask of the tutorial.
struct Step {
  // Set when the tutorial ends: true left with Q or Escape, false went on with Control + Enter.
  std::optional<bool> result;
  // The pack sounds to play, in the order of the snapshot's keys ("a<N>", "o<N>", "a1").
  std::vector<std::string> sounds;

  bool operator==(const Step&) const = default;
};

// Reads one frame's key snapshot in the layout (`second`: the letters layout). Shift held picks
// the answer sounds; Control + Enter ends only when `allow_leave`, and is otherwise an Enter.
Step step(const script::Keys& keys, bool second, bool allow_leave);

// Runs the tutorial over the named pack of the packs folder, or the current pack when none.
// True when the player left with Q or Escape, or when the flow around it is closing
// (Script::closing); false when they went on with Control + Enter (only with `allow_leave`).
script::Task<bool> learn(script::Script s, std::optional<std::string> pack, bool allow_leave);

}  // namespace kelmoran::flow::learn
