#include "app/deadline_wait.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvane {

DeadlineWait DeadlineWait::for_window(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 &&
      info.info.x11.display != nullptr) {
    DeadlineWait wait(ConnectionNumber(info.info.x11.display));
    wait.display_ = info.info.x11.display;
    return wait;
  }
#else
  (void)window;
#endif
  return DeadlineWait();
}

bool DeadlineWait::buffered() const {
#if defined(SDL_VIDEO_DRIVER_X11)
  // Only counts what Xlib has queued already; no I/O.
  if (display_ != nullptr) return XEventsQueued(static_cast<Display*>(display_), QueuedAlready) > 0;
#endif
  return false;
}

DeadlineWait::DeadlineWait(int fd) {
  if (fd < 0) return;
  watched_ = fd;
  // An absolute deadline on the monotonic clock (the clock of std::chrono::steady_clock): the
  // kernel fires it on time, without the timer slack a relative poll timeout would get.
  timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
}

DeadlineWait::DeadlineWait(DeadlineWait&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      watched_(std::exchange(other.watched_, -1)),
      timer_(std::exchange(other.timer_, -1)) {}

DeadlineWait& DeadlineWait::operator=(DeadlineWait&& other) noexcept {
  if (this != &other) {
    if (timer_ >= 0) ::close(timer_);
    display_ = std::exchange(other.display_, nullptr);
    watched_ = std::exchange(other.watched_, -1);
    timer_ = std::exchange(other.timer_, -1);
  }
  return *this;
}

DeadlineWait::~DeadlineWait() {
  if (timer_ >= 0) ::close(timer_);
}

DeadlineWait::Woke DeadlineWait::until(Instant deadline) {
  if (!active()) return Woke::Deadline;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  if (ns <= 0) return Woke::Deadline;
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Re-arming also clears an expiry left unread from an earlier wait.
  if (::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) return Woke::Deadline;
  if (std::chrono::steady_clock::now() >= deadline) return Woke::Deadline;

  pollfd fds[2] = {{watched_, POLLIN, 0}, {timer_, POLLIN, 0}};
  if (::poll(fds, 2, -1) < 0) return errno == EINTR ? Woke::Interrupted : Woke::Deadline;
  // Input wins a tie: it is what the wait must not hold back.
  if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) return Woke::Input;
  return Woke::Deadline;
}

}  // namespace quorvane
