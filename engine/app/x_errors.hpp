#pragma once
// X errors survived. Xlib hands every error a request met to one handler for the whole process,
// and SDL's own passes it on to Xlib's default, which ends the process. Yet other programs on
// the desktop can make our requests fail whenever they like: one that asks for the clipboard and
// quits before the answer leaves SDL writing to a window that is gone (BadWindow), one that asks
// for more than the server can hold makes the answer fail (BadAlloc). So once SDL's video has
// started, the frame loop puts a handler of its own in place that records each error and returns;
// the frame loop logs what it recorded, and code that must know whether its own calls failed
// (the clipboard) runs them under a Catch.
//
// The handler may be entered from any thread, on any X connection (SDL's, or one of the game's
// own): it only appends to a locked list. It makes no X request, so an error's description is
// looked up when it is logged, on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;
struct SDL_Window;

namespace quorvane::x_errors {

// One error as Xlib reported it, and the connection it came from.
struct Error {
  const _XDisplay* display = nullptr;
  unsigned long serial = 0;
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
  unsigned long resource = 0;
};

// Puts the recording handler in place for the rest of the run; the one it replaced (SDL's) is
// kept to be handed back by restore(). Call it once SDL's video has started (it sets its own
// then). A second call does nothing.
void take_over();
// Hands the replaced handler back (before SDL's video ends: it restores Xlib's default then).
void restore();
// Whether the recording handler is in place for the run.
bool active();

// The X connection the window is on; null when it is not on X.
_XDisplay* display_of(SDL_Window* window);

// Logs every error recorded and not yet logged, each as a warning (the request, the error and
// the resource), and forgets them. `describe_with`, a live connection, gives the names of the
// request and the error; without one only their numbers are told. Main thread; makes no request.
void log_recorded(_XDisplay* describe_with);

// A short description of an error: "BadWindow (invalid Window parameter) on X_ChangeProperty,
// resource 0x..." (numbers only without a connection to look names up).
std::string describe(_XDisplay* describe_with, const Error& error);

// Runs X calls with their errors kept apart for the caller: every error of a request made on
// `display` between the Catch's start and finish() is returned by finish() instead of being
// logged by the frame loop. Where the recording handler is not in place (no frame loop), it is
// put in place for the Catch's lifetime. Flushes the connection's earlier requests first (XSync),
// so that their errors are not taken for the caller's.
class Catch {
public:
  explicit Catch(_XDisplay* display);
  ~Catch();
  Catch(const Catch&) = delete;
  Catch& operator=(const Catch&) = delete;
  // Waits for the server to answer every request made so far (XSync) and gives their errors.
  std::vector<Error> finish();

private:
  _XDisplay* display_;
  unsigned long first_serial_ = 0;
  bool installed_ = false;
  bool finished_ = false;
};

}  // namespace quorvane::x_errors
