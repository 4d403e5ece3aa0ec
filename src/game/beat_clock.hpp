#pragma once
// The arithmetic of the level screen's beat grid and of the music position, kept free of audio and
// input so it can be checked on its own.
//
// Beat k of a grid falls at origin + k * period. Every next beat time is computed from the origin,
// never by adding a period to the previous beat, so late frames never accumulate drift; and a
// beat that is due fires once in the frame that sees it, however late that frame is.

#include <cstdint>
#include <functional>
#include <optional>

namespace kelmoran::game {

class BeatClock {
public:
  // Starts a new grid: beat 0 at `now`, the first beat due one period later.
  void start(double now, double period);
  // No beat is due until the next start.
  void stop() { next_ = std::nullopt; }

  // Fires at most one beat: true when the next beat is due at `now` (now >= its time). The beat
  // after it is then planned from the origin.
  bool poll(double now);

  double origin() const { return origin_; }
  double period() const { return period_; }
  void set_period(double period) { period_ = period; }
  std::uint32_t beat_number() const { return beat_number_; }
  std::optional<double> next_beat() const { return next_; }

private:
  double origin_ = 0.0;
  double period_ = 0.5;
  std::uint32_t beat_number_ = 0;
  std::optional<double> next_;
};

// Seconds of level music played, tracked from the rate the music is played at, so that the beats
// can be put back on the music's own grid after a pause has slowed and stopped it.
struct MusicPosition {
  double pos = 0.0;
  double rate = 1.0;
  std::optional<double> clock;

  // Brings `pos` up to `t`. Music that is not playing (`has_voice` false) does not advance.
  void update(double t, bool has_voice);
  // Glides the rate to `target` over 0.5 s, counting the music played during the linear glide.
  // Returns when the glide ends.
  double ramp(double now, double target, bool has_voice);
};

// The offset (game clock minus stamp clock) of two clocks that tick together from different
// origins. It is read as a game-clock reading between two stamp-clock readings, and the pair read
// closest together of a few is kept: on a busy machine the thread may be preempted between two
// readings, which would move the offset by as long as it waited. The error is at most half the
// kept pair's distance.
double clock_offset(const std::function<double()>& stamp, const std::function<double()>& game);

// Seconds from now until the music's next beat boundary, given the music position: a whole
// period when the music is exactly on a boundary or has not started, never negative, never more
// than a period.
double delay_to_next_boundary(double music_pos, double period);

}  // namespace kelmoran::game
