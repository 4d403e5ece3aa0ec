#pragma once
// Delayed and repeating callbacks on the frame clock. Timers are fired once per frame by the
// frame loop; callbacks may schedule and cancel timers of the same list.

#include "app/unique_function.hpp"

#include <cstdint>
#include <vector>

namespace quorvane {
class Ctx;
}

namespace quorvane::timers {

class Timers {
public:
  using Callback = UniqueFunction<void(Ctx&)>;

  // Runs the callback once, `delay` seconds from now. Returns the timer's id (ids start at 1).
  std::uint64_t later(double delay, Callback callback);
  // Runs the callback every `interval` seconds, first one interval from now. A timer that falls
  // behind catches up one interval per frame.
  std::uint64_t every(double interval, Callback callback);
  // Removes every timer with that id; an unknown id changes nothing.
  void cancel(std::uint64_t id);

  // Advances the timers' clock by dt and fires the due timers (once per frame).
  void take(Ctx& ctx, double dt);

  double now() const { return now_; }
  std::size_t size() const { return timers_.size(); }

private:
  struct Timer {
    bool repeat = false;
    double interval = 0.0;
    Callback callback;
    std::uint64_t id = 0;
    double due = 0.0;
  };
  std::vector<Timer> timers_;
  std::uint64_t next_id_ = 0;
  double now_ = 0.0;
};

}  // namespace quorvane::timers
