/*
 * Implements the beat grid, the tracked music position and two timing helpers that turn clock
 * readings into offsets and restart delays.
 */
#include "game/beat_clock.hpp"

#include <cmath>
#include <limits>

namespace kelmoran::game {

void BeatClock::start(double now, double period) {
  origin_ = now;
  period_ = period;
  beat_number_ = 0;
  next_ = now + period;
}

bool BeatClock::poll(double now) {
  // The negated comparison also turns away a NaN time. Example: with origin 10 and period 0.5,
  // after the third beat next_ is 10 + 0.5 × 4 = 12.
  if (!next_ || !(now >= *next_)) return false;
  if (beat_number_ < std::numeric_limits<std::uint32_t>::max()) ++beat_number_;
  next_ = origin_ + period_ * (static_cast<double>(beat_number_) + 1.0);
  return true;
}

void MusicPosition::update(double t, bool has_voice) {
  // Advancing needs an earlier reading, so the first call only records t.
  if (clock && has_voice) pos += (t - *clock) * rate;
  clock = t;
}

double MusicPosition::ramp(double now, double target, bool has_voice) {
  if (!clock || !has_voice) {
    clock = now;
    if (!has_voice) {
      clock = now + 0.5;
      rate = target;
      return now + 0.5;
    }
  } else {
    update(now, has_voice);
  }
  // The glide is counted in advance as the mean of the old and new rates over 0.5 s: from rate 1
  // to 0.1 it adds 0.275 s of music. clock is then set to the glide's end. With no voice, pos is
  // left as it was.
  pos += (target + rate) / 2.0 * 0.5;
  clock = now + 0.5;
  rate = target;
  return now + 0.5;
}

double clock_offset(const std::function<double()>& stamp, const std::function<double()>& game) {
  double gap = std::numeric_limits<double>::infinity();
  double offset = 0.0;
  // A pair read within 20 microseconds is as close as a thread left alone reads them.
  for (int tries = 0; tries < 5 && !(gap <= 20e-6); ++tries) {
    const double before = stamp();
    const double g = game();
    const double after = stamp();
    if (after - before < gap) {
      gap = after - before;
      offset = g - (before + after) / 2.0;
    }
  }
  return offset;
}

double delay_to_next_boundary(double music_pos, double period) {
  // Example: position 1.2 with period 0.5 gives 0.5 − 0.2 = 0.3 s.
  double d = music_pos > 0.0 ? period - std::fmod(music_pos, period) : period;
  d = std::fmax(d, 0.0);
  d = std::fmin(d, period);
  // A NaN position or period restarts at once rather than never.
  return std::isnan(d) ? 0.0 : d;
}

}  // namespace kelmoran::game
