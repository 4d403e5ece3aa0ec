#pragma once
// The pack editor: a folder of sound files picked by the player, checked, made the current pack,
// its beat periods recorded by tapping along with each level's music, and uploaded.

#include "script/keys.hpp"
#include "script/script.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelmoran::flow::editor {

// The entry from the main menu: the folder picker (on a background task), the file checks, then
// the editor menu.
script::Task<void> open(script::Script s);
// The editor menu for the folder.
script::Task<void> edit(script::Script s, std::filesystem::path folder);
// Records the beat periods of levels from..to by tapping Space, then writes "bpm.txt".
script::Task<void> record(script::Script s, std::filesystem::path folder, std::vector<std::string> periods,
                          std::uint32_t from, std::uint32_t to);
// Uploads the folder to the pack server on a background task, with "tick" while it waits.
script::Task<void> upload(script::Script s, std::filesystem::path folder);
// Makes the folder the current pack.
script::Task<void> play(script::Script s, std::filesystem::path folder);

// The period of a level from its taps' intervals (milliseconds, the first one measured from the
// start of the music): the mean of all but the first, rounded down, at least 1. None below ten
// intervals.
std::optional<std::int64_t> period_of(const std::vector<std::int64_t>& intervals);

// The times the recorder reads: when a key went down (the key snapshot's clock minus the key's
// press age, so a tap is timed to the press, not to the frame that saw it) and the snapshot's
// clock. Tests replace them to place taps at exact times; an empty clock restores the real one.
struct Clock {
  std::function<double(const script::Keys&, script::KeyCode)> press_time;
  std::function<double(const script::Keys&)> now;
};
void set_clock(Clock clock);

}  // namespace kelmoran::flow::editor
