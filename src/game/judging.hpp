#pragma once
// The rules of play as pure arithmetic: timing an answer against its beat, accuracy, points, the
// level bonus, the safeguard sound's pitch and the beat period of a level. Every conversion from a
// float to an integer saturates (NaN gives 0), so a crafted pack can never overflow a score.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelmoran::game {

// The reference point of a beat lies this long after it: answers are timed from there.
inline constexpr double kCueDelay = 0.025;
inline constexpr double kPointsConstant = 3500.0;
inline constexpr std::uint64_t kPerfectThreshold = 95;
inline constexpr std::uint64_t kTrendThreshold = 90;
// A beat length outside these bounds (in ms) is treated like an unreadable one: a zero-length
// beat would make points unbounded, and an enormous one would never come.
inline constexpr double kMinBeatMs = 1.0;
inline constexpr double kMaxBeatMs = 60000.0;
inline constexpr double kDefaultBeatMs = 500.0;

// The beat period in seconds of a level: its entry of the pack's beat lengths in ms, or 0.5 s
// when the level is past the list or its entry is not within kMinBeatMs..kMaxBeatMs.
double beat_period(const std::vector<double>& bpms, std::uint64_t level);

// How far, in ms, an answer pressed at `press` lies from the beat's reference point. Outside one
// to two beats after the reference (or with no reference yet) the time since the beat started
// is used instead, measured up to the pause when one is in progress.
double answer_offset_ms(double press, std::optional<double> cue_time, std::optional<double> paused_at,
                        double beat_start, double period);

// 100 exactly half a beat after the reference point, falling linearly to 0 at the reference point
// and a whole beat after it; 0 for anything not finite.
std::uint64_t accuracy(double offset_ms, double beat_ms);

// ceil(accuracy * 3500 / beat_ms), saturated.
std::int64_t answer_points(std::uint64_t accuracy, double beat_ms);

// What a finished level earns. `level` is the number of the level about to start.
struct LevelBonus {
  std::int64_t bonus = 0;
  std::uint64_t mean_accuracy = 0;  // floored mean, 0 without answers
  std::int32_t trend_step = 0;      // +1, 0 or -1
};
LevelBonus level_bonus(std::span<const std::uint64_t> accuracies, std::span<const std::int64_t> points,
                       std::uint64_t level);

// The safeguard sound's rate: higher as fewer safeguards are left.
float safeguard_rate(std::int64_t left, std::int64_t peak);

// The accuracy "cling" rises with the accuracy.
float cling_rate(std::uint64_t accuracy);

// Beats in a level: from level + 6 to 2 * level + 5, both included (saturated).
std::uint64_t level_length_min(std::uint64_t level);
std::uint64_t level_length_max(std::uint64_t level);

// Mean of a list rounded down; 0 for an empty list.
std::uint64_t floor_mean(std::span<const std::uint64_t> values);
std::int64_t floor_mean(std::span<const std::int64_t> values);

}  // namespace kelmoran::game
