/*
 * Implements the rules of play as standalone functions: the beat period taken from the pack's
 * list, a press's offset from its beat, accuracy and points from that offset, a finished level's
 * bonus, and the pitch rates of two sounds. Each function works on its arguments alone, with no
 * shared state. Points and bonuses reach integers through saturating conversions.
 */
#include "game/judging.hpp"

#include "base/saturating.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmoran::game {

namespace base = quorvane::base;

double beat_period(const std::vector<double>& bpms, std::uint64_t level) {
  // The level is used directly as an index, so with three entries level 3 already falls back to
  // 0.5 s.
  if (level >= bpms.size()) return kDefaultBeatMs / 1000.0;
  const double ms = bpms[static_cast<std::size_t>(level)];
  // The negated range test also sends NaN to the default, since every comparison with NaN is
  // false.
  if (!(ms >= kMinBeatMs && ms <= kMaxBeatMs)) return kDefaultBeatMs / 1000.0;
  return ms / 1000.0;
}

double answer_offset_ms(double press, std::optional<double> cue_time, std::optional<double> paused_at,
                        double beat_start, double period) {
  const double beat_ms = period * 1000.0;
  // -1 stands for "no reference", which the check below always sends to the fallback.
  double l = cue_time ? (press - *cue_time) * 1000.0 : -1.0;
  // Example: a period of 0.5 s gives beat_ms 500; a press 1.2 s after the cue gives 1200 > 1000,
  // so the offset is measured from beat_start instead.
  if (l < 0.0 || l > 2.0 * beat_ms) l = (paused_at.value_or(press) - beat_start) * 1000.0;
  return l;
}

std::uint64_t accuracy(double offset_ms, double beat_ms) {
  const double half = beat_ms / 2.0;
  // A triangle peaking at half a beat: with beat_ms 500 (half 250), offset 250 gives 100, offset
  // 100 gives 40, and offset 600 gives -40, clamped to 0 below; beat_ms 0 gives a non-finite
  // value.
  double a = std::ceil((half - std::fabs(half - offset_ms)) / half * 100.0);
  if (!std::isfinite(a)) return 0;
  a = std::fmin(std::fmax(a, 0.0), 100.0);
  return static_cast<std::uint64_t>(a);
}

std::int64_t answer_points(std::uint64_t accuracy, double beat_ms) {
  // Example: accuracy 100 at beat_ms 500 gives ceil(350000 / 500) = 700.
  const double p = std::ceil(static_cast<double>(accuracy) * kPointsConstant / beat_ms);
  return base::saturating_cast<std::int64_t>(p);
}

std::uint64_t floor_mean(std::span<const std::uint64_t> values) {
  if (values.empty()) return 0;
  // Summed in a wider type: accuracies are at most 100, but the list is outside data's length.
  unsigned __int128 sum = 0;
  for (const auto v : values) sum += v;
  return static_cast<std::uint64_t>(sum / values.size());
}

std::int64_t floor_mean(std::span<const std::int64_t> values) {
  if (values.empty()) return 0;
  __int128 sum = 0;
  for (const auto v : values) sum += v;
  // Division truncates toward zero, so a sum of -7 over 2 values gives -3 here and -4 after the
  // step below.
  __int128 q = sum / static_cast<__int128>(values.size());
  if (sum % static_cast<__int128>(values.size()) != 0 && sum < 0) --q;  // floor, not truncation
  return static_cast<std::int64_t>(q);
}

LevelBonus level_bonus(std::span<const std::uint64_t> accuracies, std::span<const std::int64_t> points,
                       std::uint64_t level) {
  LevelBonus out;
  const std::uint64_t n = accuracies.size();
  const std::uint64_t a = floor_mean(accuracies);
  out.mean_accuracy = a;
  // A mean above 90 raises the trend, exactly 90 keeps it, and anything lower or no answers at all
  // lowers it.
  if (n > 0 && a > kTrendThreshold) {
    out.trend_step = 1;
  } else if (n > 0 && a == kTrendThreshold) {
    out.trend_step = 0;
  } else {
    out.trend_step = -1;
  }
  const std::int64_t p = points.empty() ? 0 : std::max<std::int64_t>(floor_mean(points), 0);
  // Example: 10 answers, mean accuracy 90, mean points 600 give 18000; at level 4 the bonus is 400
  // + 18000 + 500 = 18900.
  const double product =
      points.empty() ? 0.0 : static_cast<double>(n) * static_cast<double>(a) * static_cast<double>(p) / 300.0;
  std::int64_t bonus = base::saturating_cast<std::int64_t>(100.0 * static_cast<double>(level));
  bonus = base::saturating_add(bonus, base::saturating_round<std::int64_t>(product));
  bonus = base::saturating_add(bonus, std::int64_t{500});
  out.bonus = bonus;
  return out;
}

float safeguard_rate(std::int64_t left, std::int64_t peak) {
  // Example: with peak 4, left 4 gives 1.6 - 0.7 * 4 / 5 = 1.04 and left 0 gives 1.6; peak -1
  // divides by zero and falls back to 1.0.
  const double r = 1.6 - 0.7 * static_cast<double>(left) / (static_cast<double>(peak) + 1.0);
  return static_cast<float>(std::isfinite(r) ? r : 1.0);
}

// Accuracy 0 gives 1.0 and accuracy 100 gives about 1.99.
float cling_rate(std::uint64_t accuracy) { return 1.0f + static_cast<float>(accuracy) / 101.0f; }

// Level 1 allows exactly 7 beats; level 3 allows 9 to 11.
std::uint64_t level_length_min(std::uint64_t level) { return base::saturating_add(level, std::uint64_t{6}); }

std::uint64_t level_length_max(std::uint64_t level) {
  return base::saturating_add(base::saturating_add(level, level), std::uint64_t{5});
}

}  // namespace kelmoran::game
