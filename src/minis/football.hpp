#pragma once
// The penalty shoot-out: a match told by a commentator's voiced clips, the player's team and the
// computer's taking turns at penalties until one side has five goals. The player picks where to
// shoot and where to dive with the arrows; every penalty saved as keeper earns a safeguard.

#include "minis/common.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kelmoran::minis::football {

// Left, centre and right: where a shot goes or a keeper dives.
using Direction = int;
enum class Result { Goal, Saved, Missed };

// What the match's sounds need: the clip variant, the draws and the crowd's voice. Copies share
// the crowd's voice and the random source.
struct Match {
  int variant = 1;
  Services services;
  std::optional<quorvane::audio::VoiceHandle> crowd;
};

// The pan of a clip played at a direction: -0.8, 0 or +0.8.
float pan(Direction d);

// Starts the match's voiced clip with the options; none when no variant has it.
Task<std::optional<quorvane::audio::VoiceHandle>> clip(Script s, Match m, std::string name,
                                                       quorvane::audio::PlayOpts opts);
// Plays the clip with the default options and waits for its end.
Task<void> say(Script s, Match m, std::string name);
// Starts the clip panned to a direction, not waiting.
Task<void> at(Script s, Match m, std::string name, Direction d);
// Left and Right move from the centre, Enter takes the direction; Escape gives none.
Task<std::optional<Direction>> choose_direction(Script s, Match m);
// One penalty: the shooter's and the keeper's directions, and the player's (where a miss goes).
Task<Result> shot(Script s, Match m, Direction shooter, Direction keeper, Direction player);
// Says the score, the player's team and goals first.
Task<void> scoreline(Script s, Match m, std::uint32_t a, std::uint32_t b, std::int64_t t1, std::int64_t t2);

Task<void> play(Script s);

}  // namespace kelmoran::minis::football
