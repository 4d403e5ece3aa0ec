#pragma once
// Listening to the music of the current pack's levels without playing them: Down and Up step
// through the levels (wrapping round), each unlocked level plays its music looped, a level not
// yet reached plays the lock sound instead, and Left or Escape leaves. A key loop, not a menu:
// the music itself is what the player browses.

#include "audio/audio.hpp"
#include "script/script.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kelmoran::flow::listen {

// The level after a step of +1 or −1 from the cursor (0: none chosen yet), wrapping within 1 to
// `levels`; the cursor unchanged when the pack has no levels.
std::uint64_t step_cursor(std::uint64_t cursor, int step, std::uint64_t levels);

// Plays "<n>music" of the pack folder, looped, on the "sfx" bus; none when the file is missing.
script::WithCtx<std::optional<quorvane::audio::VoiceHandle>> play_level(script::Script s,
                                                                      std::filesystem::path folder, std::uint64_t n);

// The listening loop over the current pack, from the main menu.
script::Task<void> listen(script::Script s);

}  // namespace kelmoran::flow::listen
