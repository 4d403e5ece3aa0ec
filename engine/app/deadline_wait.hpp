#pragma once
// The wait between frames: it ends at the next frame's deadline, to the timer's precision
// (SDL's own timed wait counts whole milliseconds and overshoots by one or two), or as soon as
// the window system's connection has something to read, so a key press is taken and stamped
// the moment it arrives instead of at the next frame.

#include <chrono>

struct SDL_Window;

namespace quorvane {

class DeadlineWait {
public:
  using Instant = std::chrono::steady_clock::time_point;
  enum class Woke { Deadline, Input, Interrupted };

  // Waits on the window's display connection when the loop can (X11); inactive otherwise.
  static DeadlineWait for_window(SDL_Window* window);

  // Watches `fd` (-1 for none). Inactive when the timer cannot be made.
  explicit DeadlineWait(int fd = -1);
  DeadlineWait(DeadlineWait&& other) noexcept;
  DeadlineWait& operator=(DeadlineWait&& other) noexcept;
  DeadlineWait(const DeadlineWait&) = delete;
  DeadlineWait& operator=(const DeadlineWait&) = delete;
  ~DeadlineWait();

  // False when there is nothing to watch or no timer: the caller must wait some other way.
  bool active() const { return watched_ >= 0 && timer_ >= 0; }

  // True when the display library already holds events it read from the connection earlier
  // (a read made for some other call): the connection will not signal those, so take them first.
  bool buffered() const;

  // Sleeps until `deadline` or until the watched connection is readable, whichever is first.
  // A deadline already passed returns Deadline at once; a signal returns Interrupted.
  Woke until(Instant deadline);

private:
  void* display_ = nullptr;  // the X display behind the connection, when there is one
  int watched_ = -1;
  int timer_ = -1;  // a timerfd on the monotonic clock, armed with each absolute deadline
};

}  // namespace quorvane
