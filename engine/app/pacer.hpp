#pragma once
// Frame pacing: frames keep a fixed grid of deadlines; a frame more than a whole interval late
// starts a new grid at that frame instead of catching up in a burst.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvane {

class Pacer {
public:
  using Clock = std::chrono::steady_clock;
  using Instant = Clock::time_point;

  // fps must be positive (the configuration refuses 0 before it gets here).
  explicit Pacer(std::uint32_t fps);

  // The window has just been created: frames are timed from now.
  void start(Instant now);
  // Called whenever the loop is idle. Returns the frame's dt in seconds when a frame is due now.
  std::optional<float> idle(Instant now);
  // The instant the loop may sleep until: the next frame's deadline.
  Instant deadline(Instant now) const;

  std::chrono::nanoseconds interval() const { return interval_; }
  std::optional<Instant> next_frame() const { return next_; }
  std::optional<Instant> last_frame() const { return last_; }

private:
  std::optional<Instant> next_;
  std::optional<Instant> last_;
  std::chrono::nanoseconds interval_;
};

}  // namespace quorvane
