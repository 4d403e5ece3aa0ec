/*
 * Holds X errors from a process-wide Xlib handler in a locked list until the frame loop logs them
 * or the Catch whose requests raised them takes them. Installation counts who needs the handler
 * (the run and each live Catch) and gives the replaced handler back when none does. A Catch syncs,
 * notes the next request serial and registers it with its connection in Recorded. Its finish syncs
 * again and takes every error on that connection from that serial on. Until then, log_recorded
 * leaves those errors in place.
 */
#include "app/x_errors.hpp"

#include "log/log.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace quorvane::x_errors {
namespace {

constexpr std::string_view kTarget = "quorvane::app";
// Errors kept for the log between two frames; a flood past it is counted, not kept.
constexpr std::size_t kMaxKept = 512;

// What the handler recorded. Its own lock: the handler takes nothing else.
struct Recorded {
  std::mutex mutex;
  std::vector<Error> errors;
  std::size_t dropped = 0;
  // The Catches under way, by connection and first request: their errors are theirs to take,
  // never the log's, whichever thread looks first.
  std::vector<std::pair<const _XDisplay*, unsigned long>> catching;
};

// An error is held back from the log while any open Catch on the error's connection has a first
// serial at or below the error's serial.
bool caught_by(const Recorded& r, const Error& e) {
  return std::any_of(r.catching.begin(), r.catching.end(),
                     [&](const auto& c) { return c.first == e.display && e.serial >= c.second; });
}
Recorded& recorded() {
  static auto* r = new Recorded();  // never destroyed: an X call may fail during exit
  return *r;
}
// Errors plus drops not yet taken, read without the lock so that log_recorded can return at once
// when nothing is pending.
std::atomic<std::size_t> pending_count{0};

// Always returns 0 and makes no X request; once kMaxKept errors are held, it only counts further
// ones.
int record(Display* display, XErrorEvent* event) {
  Recorded& r = recorded();
  std::lock_guard lock(r.mutex);
  if (r.errors.size() >= kMaxKept) {
    ++r.dropped;
  } else {
    r.errors.push_back(Error{display, event->serial, event->error_code, event->request_code, event->minor_code,
                             event->resourceid});
  }
  pending_count.store(r.errors.size() + r.dropped);
  return 0;
}

// Who has the handler in place: the frame loop for the run, and Catches that found it absent.
struct Installation {
  std::mutex mutex;
  bool for_run = false;
  int catches = 0;
  bool installed = false;
  XErrorHandler replaced = nullptr;
};
Installation& installation() {
  static auto* i = new Installation();
  return *i;
}

// Installing twice does nothing, so record is never saved as the handler to hand back.
void install_locked(Installation& in) {
  if (in.installed) return;
  in.replaced = XSetErrorHandler(record);
  in.installed = true;
}

// The replaced handler goes back only when neither the run nor any Catch still needs record.
void uninstall_if_unused_locked(Installation& in) {
  if (!in.installed || in.for_run || in.catches > 0) return;
  XSetErrorHandler(in.replaced);
  in.replaced = nullptr;
  in.installed = false;
}

// Unregisters the Catch first, so later errors are no longer held for it, then moves its errors
// out in arrival order.
std::vector<Error> take_matching(const _XDisplay* display, unsigned long first_serial) {
  Recorded& r = recorded();
  std::lock_guard lock(r.mutex);
  const auto mine = std::find(r.catching.begin(), r.catching.end(), std::pair<const _XDisplay*, unsigned long>(display, first_serial));
  if (mine != r.catching.end()) r.catching.erase(mine);
  std::vector<Error> out;
  // The predicate keeps every other error at the front, in order; the Catch's errors fall into the
  // tail that is moved out and erased.
  auto kept = std::stable_partition(r.errors.begin(), r.errors.end(), [&](const Error& e) {
    return !(e.display == display && e.serial >= first_serial);
  });
  out.assign(std::make_move_iterator(kept), std::make_move_iterator(r.errors.end()));
  r.errors.erase(kept, r.errors.end());
  pending_count.store(r.errors.size() + r.dropped);
  return out;
}

}  // namespace

void take_over() {
  Installation& in = installation();
  std::lock_guard lock(in.mutex);
  if (in.for_run) return;
  install_locked(in);
  in.for_run = true;
}

void restore() {
  Installation& in = installation();
  std::lock_guard lock(in.mutex);
  if (!in.for_run) return;
  in.for_run = false;
  uninstall_if_unused_locked(in);
}

bool active() {
  Installation& in = installation();
  std::lock_guard lock(in.mutex);
  return in.for_run;
}

// Only with the X11 driver compiled in, and only when SDL reports the window's subsystem as X11;
// every other case gives null.
_XDisplay* display_of(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    return info.info.x11.display;
  }
#else
  (void)window;
#endif
  return nullptr;
}

std::string describe(_XDisplay* describe_with, const Error& e) {
  std::string error = fmt::format("error {}", e.error_code);
  std::string request = fmt::format("request {}", e.request_code);
  if (describe_with != nullptr) {
    char text[256] = {};
    XGetErrorText(describe_with, e.error_code, text, sizeof text);
    if (text[0] != '\0') error = text;
    // Only core request codes, below 128, are looked up by number under XRequest; a code of 128 or
    // above keeps its number and gets the minor code appended below, as in request 140.3.
    if (e.request_code < 128) {
      const std::string code = std::to_string(e.request_code);
      char name[128] = {};
      XGetErrorDatabaseText(describe_with, "XRequest", code.c_str(), "", name, sizeof name);
      if (name[0] != '\0') request = name;
    }
  }
  if (e.request_code >= 128) request += fmt::format(".{}", e.minor_code);
  return fmt::format("{} on {}, resource {:#x}", error, request, e.resource);
}

void log_recorded(_XDisplay* describe_with) {
  // Lets a frame with no errors return without taking the lock.
  if (pending_count.load() == 0) return;
  std::vector<Error> errors;
  std::size_t dropped = 0;
  {
    Recorded& r = recorded();
    std::lock_guard lock(r.mutex);
    // Errors a Catch holds move to the front and stay; the rest, still in order, are moved out for
    // logging.
    auto caught = std::stable_partition(r.errors.begin(), r.errors.end(), [&](const Error& e) { return caught_by(r, e); });
    errors.assign(std::make_move_iterator(caught), std::make_move_iterator(r.errors.end()));
    r.errors.erase(caught, r.errors.end());
    dropped = std::exchange(r.dropped, 0);
    // dropped was just zeroed, so the pending count is only the errors still held for Catches.
    pending_count.store(r.errors.size());
  }
  for (const Error& e : errors) {
    // Another program's doing (a window gone, a request too large for the server): the game goes on.
    log::warn(kTarget, "x11: {}{}", describe(describe_with, e),
              e.display == describe_with ? "" : " (on another connection of ours)");
  }
  if (dropped > 0) log::warn(kTarget, "x11: {} more errors not told", dropped);
}

Catch::Catch(_XDisplay* display) : display_(display) {
  {
    Installation& in = installation();
    std::lock_guard lock(in.mutex);
    // Installs only if nothing else has; the count keeps the handler in place until this Catch
    // ends.
    install_locked(in);
    ++in.catches;
    installed_ = true;
  }
  // Earlier requests' errors belong to whoever made them.
  XSync(display_, False);
  // The serial the Catch's first own request will get; the earlier requests, already synced, have
  // lower serials.
  first_serial_ = NextRequest(display_);
  Recorded& r = recorded();
  std::lock_guard lock(r.mutex);
  r.catching.emplace_back(display_, first_serial_);
}

std::vector<Error> Catch::finish() {
  // The sync makes the server answer every request sent so far, so their errors are recorded
  // before they are taken.
  XSync(display_, False);
  finished_ = true;
  return take_matching(display_, first_serial_);
}

Catch::~Catch() {
  // An unfinished Catch still takes its errors, so they never reach the log; the result is
  // discarded.
  if (!finished_) (void)finish();
  if (!installed_) return;
  Installation& in = installation();
  std::lock_guard lock(in.mutex);
  --in.catches;
  uninstall_if_unused_locked(in);
}

}  // namespace quorvane::x_errors
