#include "platform.hpp"

#include "app/x_errors.hpp"
#include "base/utf8.hpp"
#include "log/log.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

// Last: Xlib's header defines macros (None, Status, Bool) that other headers must not see.
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>
#endif

extern char** environ;

namespace kelmoran::platform {
namespace {

constexpr std::string_view kTarget = "kelmoran::platform";
// A folder path is short; anything longer than this from a picker is not a path we want.
constexpr std::size_t kMaxPickerOutput = 64 * 1024;

bool video_ready() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

std::string system_error(int err) { return std::strerror(err); }

// posix_spawn attributes: default signal handling and an empty signal mask in the child, so
// whatever the game blocks or ignores does not leak into the program it starts.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Starts argv[0] (looked up on PATH). `stdout_fd` < 0 sends the child's stdout to /dev/null.
tl::expected<pid_t, std::string> spawn(const detail::Argv& args, int stdout_fd) {
  if (args.empty() || args[0].empty()) return tl::unexpected(std::string("no program to start"));
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa.actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&fa.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  SpawnAttr attr;
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa.actions, &attr.attr, argv.data(), environ);
  if (rc != 0) return tl::unexpected(fmt::format("could not start {}: {}", args[0], system_error(rc)));
  return pid;
}

// Waits for the child; the exit status, or -1 when it did not exit normally.
int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for the program's end on a thread of its own, logging a failure.
void reap_in_background(pid_t child, std::string program, LateFailure late = {});

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

}  // namespace

// ---- clipboard -------------------------------------------------------------------------------

std::string unknown_clipboard_error(std::string_view description) {
  return fmt::format("Unknown error while interacting with the clipboard: {}", description);
}

PasteStop::PasteStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PasteStop::~PasteStop() {
  if (fd_ >= 0) ::close(fd_);
}

void PasteStop::stop() {
  if (claimed_.exchange(true)) return;
  at_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  stopped_.store(true, std::memory_order_release);
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    // Only a full counter refuses it, and the flag above is set all the same.
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }
}

std::chrono::steady_clock::time_point PasteStop::stopped_at() const {
  const std::chrono::steady_clock::duration since(at_.load(std::memory_order_relaxed));
  return std::chrono::steady_clock::time_point(since);
}

namespace {
std::atomic<std::size_t> letting_go{0};
}  // namespace

std::size_t pastes_letting_go() { return letting_go.load(); }

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)

// The X connection SDL draws the window on, and the window; none for another video driver or
// no window.
struct XWindow {
  Display* display = nullptr;
  Window window = 0;
};
std::optional<XWindow> x_window(SDL_Window* window) {
  if (window == nullptr) return std::nullopt;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  if (info.info.x11.display == nullptr) return std::nullopt;
  return XWindow{info.info.x11.display, info.info.x11.window};
}

std::string x_error_message(Display* display, const quorvane::x_errors::Error& error) {
  return unknown_clipboard_error(fmt::format("X error {}", quorvane::x_errors::describe(display, error)));
}

// Runs the calls with their X errors caught instead of ending the process; the first error met,
// as a message.
template <typename F>
std::optional<std::string> guarded(Display* display, F&& calls) {
  quorvane::x_errors::Catch caught(display);
  calls();
  const auto errors = caught.finish();
  if (errors.empty()) return std::nullopt;
  return x_error_message(display, errors.front());
}

using Clock = std::chrono::steady_clock;

// A connection of the paste's own, with an unmapped window that receives the owner's answer:
// SDL's event loop never sees its events.
class PasteConnection {
public:
  explicit PasteConnection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) return;
    catch_.emplace(display_);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    // The pieces of a text sent in pieces arrive as changes of the window's property.
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard = XInternAtom(display_, "CLIPBOARD", False);
    utf8 = XInternAtom(display_, "UTF8_STRING", False);
    incr = XInternAtom(display_, "INCR", False);
    property = XInternAtom(display_, "KELMORAN_PASTE", False);
  }
  ~PasteConnection() {
    if (display_ == nullptr) return;
    // Nothing more is asked of the owner: a piece left unread stays on our window, which goes.
    XDestroyWindow(display_, window_);
    catch_.reset();
    XCloseDisplay(display_);
  }
  PasteConnection(const PasteConnection&) = delete;
  PasteConnection& operator=(const PasteConnection&) = delete;

  Display* display() const { return display_; }
  Window window() const { return window_; }
  // The first X error met so far, as a message.
  std::optional<std::string> failed() {
    const auto errors = catch_->finish();
    catch_.emplace(display_);
    if (errors.empty()) return std::nullopt;
    return x_error_message(display_, errors.front());
  }

  // Waits for an event of our window that `wanted` accepts, until the deadline, or until `stop`
  // (when given) is told; an event not yet taken then stays for whoever looks next.
  enum class Waited { Came, Late, Stopped };
  template <typename P>
  Waited wait_for(Clock::time_point deadline, const PasteStop* stop, P&& wanted) {
    for (;;) {
      if (stop != nullptr && stop->stopped()) return Waited::Stopped;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (wanted(event)) return Waited::Came;
      }
      const auto now = Clock::now();
      if (!(now < deadline)) return Waited::Late;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      left = std::min<long long>(left, 60'000);
      // Without a descriptor to wake it, the stop is looked at every 20 ms.
      if (stop != nullptr && stop->fd() < 0) left = std::min<long long>(left, 20);
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop != nullptr ? stop->fd() : -1, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) return Waited::Late;
    }
  }

  // The property's type and its bytes, up to `room` of them (more: `more` is set). Read in
  // parts, so no single reply is larger than a few megabytes.
  struct Value {
    Atom type = 0;
    int format = 0;
    std::string bytes;
    bool more = false;
    bool ok = false;
  };
  Value read_property(std::size_t room) {
    constexpr long kPartUnits = 1 << 20;  // 4 MiB
    Value v;
    long offset = 0;
    for (;;) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      const int status = XGetWindowProperty(display_, window_, property, offset, kPartUnits, False, AnyPropertyType,
                                            &type, &format, &items, &after, &data);
      if (status != Success) {
        if (data != nullptr) XFree(data);
        return v;
      }
      v.type = type;
      v.format = format;
      const std::size_t bytes = format == 8 ? items : format == 16 ? items * 2 : items * 4;
      if (data != nullptr) {
        const std::size_t take = std::min(bytes, room - std::min(room, v.bytes.size()) + 1);
        v.bytes.append(reinterpret_cast<const char*>(data), take);
        XFree(data);
      }
      if (v.bytes.size() > room) {
        v.more = true;
        break;
      }
      if (after == 0 || bytes == 0) break;
      offset += static_cast<long>(bytes / 4);
    }
    v.ok = true;
    return v;
  }

  void delete_property() {
    XDeleteProperty(display_, window_, property);
    XFlush(display_);
  }

  // What the property holds now, without its bytes.
  struct Held {
    bool ok = false;
    bool present = false;
    Atom type = 0;
    unsigned long bytes = 0;
  };
  Held held() {
    Held h;
    int format = 0;
    unsigned long items = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, window_, property, 0, 0, False, AnyPropertyType, &h.type, &format,
                                          &items, &h.bytes, &data);
    if (data != nullptr) XFree(data);
    h.ok = status == Success;
    h.present = h.type != None;
    return h;
  }

  // What the owner still owes a paste that stops taking it: its answer to the request, or the
  // pieces of a text sent in pieces.
  enum class Owed { Answer, Pieces };

  // Receives what is owed, unread, so the owner ends its transfer as with any program: the
  // answer (a text sent whole is let go at once; one sent in pieces is asked for piece by piece),
  // and each piece, until the owner has sent its last. `next_by` is when the next thing owed is
  // given up on, as the paste would have (each piece after it gets `each_piece`); nothing is
  // waited for past `until`. Only sizes are looked at: no byte of the text crosses the connection.
  void let_rest_go(Owed owed, Clock::time_point next_by, Clock::time_point until,
                   std::chrono::milliseconds each_piece) {
    const auto new_value = [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property &&
             e.xproperty.state == PropertyNewValue;
    };
    if (owed == Owed::Answer) {
      Atom answered = None;
      const auto came = wait_for(std::min(next_by, until), nullptr, [&](const XEvent& e) {
        if (e.type != SelectionNotify || e.xselection.requestor != window_) return false;
        answered = e.xselection.property;
        return true;
      });
      if (came != Waited::Came || answered == None) return;
      const Held answer = held();
      if (!answer.ok || !answer.present) return;
      // A whole text goes; the start of a text in pieces asks for its first piece.
      delete_property();
      if (answer.type != incr) return;
    } else if (const Held piece = held(); piece.ok && piece.present) {
      // A piece left unread (a text refused for its size) goes, and asks for the next; an empty
      // one was the last.
      delete_property();
      if (piece.bytes == 0) return;
    }
    next_by = Clock::now() + each_piece;
    for (;;) {
      if (wait_for(std::min(next_by, until), nullptr, new_value) != Waited::Came) return;
      const Held piece = held();
      if (!piece.ok) return;
      // The notice of a piece already let go, come late: the next piece is still on its way.
      if (!piece.present) continue;
      delete_property();
      if (piece.bytes == 0) return;
      next_by = Clock::now() + each_piece;
    }
  }

  Atom clipboard = 0, utf8 = 0, incr = 0, property = 0;

private:
  Display* display_;
  Window window_ = 0;
  std::optional<quorvane::x_errors::Catch> catch_;
};

// A text the paste no longer takes (refused for its size, left by the player, past the bound in
// all) is still received to its end, unread and off the caller's wait: an owner that serves one
// paste at a time (xclip) would otherwise wait for ever for this one, and no program could paste
// its text again. Nothing is received after `until`: the connection then closes.
void let_go_in_background(std::unique_ptr<PasteConnection> x, PasteConnection::Owed owed, Clock::time_point next_by,
                          Clock::time_point until, std::chrono::milliseconds each_piece) {
  letting_go.fetch_add(1);
  try {
    std::thread([x = std::move(x), owed, next_by, until, each_piece]() mutable {
      x->let_rest_go(owed, next_by, until, each_piece);
      x.reset();
      letting_go.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // The connection closes here; only an owner that waits for it is left waiting.
    letting_go.fetch_sub(1);
  }
}

// Latin-1 (what STRING holds) as UTF-8.
std::string latin1_to_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (const unsigned char c : in) quorvane::base::append_utf8(out, static_cast<char32_t>(c));
  return out;
}

#endif

// A text cut at `max_bytes` loses the sequence the cut went through, not a U+FFFD in its place.
std::string cut_whole(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  text.resize(max_bytes);
  std::size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && text.size() - start < 3) --start;
  if (start > 0) {
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (need > text.size() - (start - 1)) text.resize(start - 1);
  }
  return text;
}

tl::expected<Pasted, std::string> finish_paste(std::string text, bool cut, std::size_t max_bytes) {
  if (!cut && text.size() > max_bytes) cut = true;
  if (cut) text = cut_whole(std::move(text), max_bytes);
  Pasted out{quorvane::base::utf8_lossy(text), cut};
  if (out.text.empty() && !cut) return tl::unexpected(std::string(kClipboardEmpty));
  return out;
}

}  // namespace

ClipboardSource clipboard_source(SDL_Window* window) {
  ClipboardSource source;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (const auto x = x_window(window)) {
    const char* name = DisplayString(x->display);
    if (name == nullptr || *name == '\0') return source;
    // SDL owns the clipboard through a window of its own, not the game's: every resource of its
    // connection shares the bits outside the connection's resource id mask.
    xcb_connection_t* connection = XGetXCBConnection(x->display);
    const xcb_setup_t* setup = connection != nullptr ? xcb_get_setup(connection) : nullptr;
    if (setup == nullptr) return source;
    source.x_display = name;
    source.id_mask = setup->resource_id_mask;
    source.sdl_ids = x->window & ~static_cast<unsigned long>(setup->resource_id_mask);
  }
#else
  (void)window;
#endif
  return source;
}

tl::expected<std::optional<Pasted>, std::string> read_x_clipboard(const ClipboardSource& source,
                                                                  const PasteLimits& limits) {
  if (source.x_display.empty()) return std::optional<Pasted>{};
#if defined(SDL_VIDEO_DRIVER_X11)
  using Owed = PasteConnection::Owed;
  using Waited = PasteConnection::Waited;
  const auto start = Clock::now();
  const PasteStop* stop = limits.stop.get();
  // What a stopped paste answers: nobody waits for it any more.
  const std::string left = unknown_clipboard_error("the paste was stopped");
  if (stop != nullptr && stop->stopped()) return tl::unexpected(left);
  std::optional<Clock::time_point> all_by;
  if (limits.in_all) all_by = start + *limits.in_all;
  const auto within_all = [&](Clock::time_point t) { return all_by ? std::min(t, *all_by) : t; };
  auto connection = std::make_unique<PasteConnection>(source.x_display);
  PasteConnection& x = *connection;
  if (x.display() == nullptr) {
    return tl::unexpected(unknown_clipboard_error(fmt::format("cannot open the display {}", source.x_display)));
  }
  // A wait that ended without what it waited for. Told to stop, or past the bound in all, the
  // paste gives up and what the owner still owes is let go from then on; an owner silent for
  // longer than a step allows has stopped sending, and the connection simply closes.
  const auto gave_up = [&](Waited waited, Owed owed, Clock::time_point step_by) -> std::string {
    if (waited == Waited::Stopped) {
      let_go_in_background(std::move(connection), owed, step_by, stop->stopped_at() + limits.let_go, limits.each_piece);
      return left;
    }
    if (all_by && !(step_by < *all_by)) {
      let_go_in_background(std::move(connection), owed, step_by, *all_by + limits.let_go, limits.each_piece);
    }
    return std::string(kClipboardOccupied);
  };
  // A text refused while it comes in pieces: the rest is let go from now.
  const auto let_pieces_go = [&] {
    const auto now = Clock::now();
    let_go_in_background(std::move(connection), Owed::Pieces, now + limits.each_piece, now + limits.let_go,
                         limits.each_piece);
  };
  const Window owner = XGetSelectionOwner(x.display(), x.clipboard);
  if (owner == None) return tl::unexpected(std::string(kClipboardEmpty));
  if ((owner & ~source.id_mask) == source.sdl_ids) return std::optional<Pasted>{};

  // UTF-8 first; an owner that has none may still have Latin-1. Each is asked for once.
  for (const Atom target : {x.utf8, static_cast<Atom>(XA_STRING)}) {
    XConvertSelection(x.display(), x.clipboard, target, x.property, x.window(), CurrentTime);
    XFlush(x.display());
    Atom answered = None;
    const auto answer_by = Clock::now() + limits.first_answer;
    const auto came = x.wait_for(within_all(answer_by), stop, [&](const XEvent& e) {
      if (e.type != SelectionNotify || e.xselection.requestor != x.window()) return false;
      answered = e.xselection.property;
      return true;
    });
    if (came != Waited::Came) return tl::unexpected(gave_up(came, Owed::Answer, answer_by));
    if (answered == None) continue;  // not in this form
    const bool latin1_asked = target == XA_STRING;
    auto as_text = [&](const std::string& bytes, Atom type) {
      const bool latin1 = type == XA_STRING || (latin1_asked && type != x.utf8);
      return latin1 ? latin1_to_utf8(bytes) : bytes;
    };
    PasteConnection::Value first = x.read_property(limits.max_bytes);
    if (!first.ok) {
      if (auto e = x.failed()) return tl::unexpected(*e);
      return tl::unexpected(unknown_clipboard_error("the clipboard's text could not be read"));
    }
    if (first.type != x.incr) {
      if (first.format != 8) return tl::unexpected(std::string(kClipboardConversion));
      if (!first.more) x.delete_property();
      if (auto e = x.failed()) return tl::unexpected(*e);
      return finish_paste(as_text(first.bytes, first.type), first.more, limits.max_bytes).map([](Pasted p) {
        return std::optional<Pasted>(std::move(p));
      });
    }
    // In pieces: deleting the property asks for the next one; an empty piece ends the text.
    std::string bytes;
    Atom type = None;
    x.delete_property();
    for (;;) {
      const auto piece_by = Clock::now() + limits.each_piece;
      const auto piece = x.wait_for(within_all(piece_by), stop, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == x.window() && e.xproperty.atom == x.property &&
               e.xproperty.state == PropertyNewValue;
      });
      if (piece != Waited::Came) return tl::unexpected(gave_up(piece, Owed::Pieces, piece_by));
      PasteConnection::Value part = x.read_property(limits.max_bytes - std::min(limits.max_bytes, bytes.size()));
      if (!part.ok) {
        if (auto e = x.failed()) return tl::unexpected(*e);
        return tl::unexpected(unknown_clipboard_error("the clipboard's text could not be read"));
      }
      if (part.bytes.empty()) {
        x.delete_property();
        break;
      }
      if (part.format != 8) {
        let_pieces_go();
        return tl::unexpected(std::string(kClipboardConversion));
      }
      type = part.type;
      bytes += part.bytes;
      // Past the bound: what it holds is not taken, and the rest comes only to be let go.
      if (part.more || bytes.size() > limits.max_bytes) {
        std::string text = as_text(bytes, type);
        let_pieces_go();
        return finish_paste(std::move(text), true, limits.max_bytes).map([](Pasted p) {
          return std::optional<Pasted>(std::move(p));
        });
      }
      x.delete_property();
    }
    if (auto e = x.failed()) return tl::unexpected(*e);
    return finish_paste(as_text(bytes, type), false, limits.max_bytes).map([](Pasted p) {
      return std::optional<Pasted>(std::move(p));
    });
  }
  return tl::unexpected(std::string(kClipboardEmpty));
#else
  (void)limits;
  return std::optional<Pasted>{};
#endif
}

tl::expected<Pasted, std::string> paste_through_sdl(std::size_t max_bytes) {
  if (!video_ready()) return tl::unexpected(std::string(kClipboardUnsupported));
  if (SDL_HasClipboardText() != SDL_TRUE) return tl::unexpected(std::string(kClipboardEmpty));
  char* raw = SDL_GetClipboardText();
  if (raw == nullptr) return tl::unexpected(unknown_clipboard_error(SDL_GetError()));
  std::string text(raw);
  SDL_free(raw);
  return finish_paste(std::move(text), false, max_bytes);
}

tl::expected<Pasted, std::string> finish_read(std::optional<XRead> read, std::size_t max_bytes) {
  if (!read) return tl::unexpected(unknown_clipboard_error("the clipboard could not be read"));
  if (!*read) return tl::unexpected(std::move(read->error()));
  if (**read) return std::move(***read);
  // The game's own clipboard, or not under X: SDL has it at hand.
  return paste_through_sdl(max_bytes);
}

tl::expected<Pasted, std::string> paste_text(SDL_Window* window, const PasteLimits& limits) {
  if (!video_ready()) return tl::unexpected(std::string(kClipboardUnsupported));
  return finish_read(read_x_clipboard(clipboard_source(window), limits), limits.max_bytes);
}

std::optional<std::size_t> clipboard_limit(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (const auto x = x_window(window)) {
    Display* display = x->display;
    // A request counts in units of four bytes. ChangeProperty takes 24 bytes before its data,
    // 28 with the big-requests length (XExtendedMaxRequestSize is 0 when the server lacks it).
    const long extended = XExtendedMaxRequestSize(display);
    const long units = extended > 0 ? extended : XMaxRequestSize(display);
    const std::size_t header = extended > 0 ? 28 : 24;
    if (units > 0 && static_cast<std::size_t>(units) * 4 > header) return static_cast<std::size_t>(units) * 4 - header;
  }
#else
  (void)window;
#endif
  return std::nullopt;
}

tl::expected<void, std::string> copy_text(SDL_Window* window, const std::string& text) {
  if (!video_ready()) return tl::unexpected(std::string(kClipboardUnsupported));
  const auto limit = clipboard_limit(window);
  if (limit && text.size() > *limit) {
    return tl::unexpected(unknown_clipboard_error(
        fmt::format("the text ({} bytes) is larger than the clipboard carries ({} bytes)", text.size(), *limit)));
  }
  return detail::set_clipboard_text(window, text);
}

namespace detail {

tl::expected<void, std::string> set_clipboard_text(SDL_Window* window, const std::string& text) {
  if (!video_ready()) return tl::unexpected(std::string(kClipboardUnsupported));
#if defined(SDL_VIDEO_DRIVER_X11)
  if (const auto x = x_window(window)) {
    // SDL writes the whole text as one request and then takes the selection even when the server
    // refused that request. A text longer than any request without big requests is first written
    // to a property of the window's own and removed again: a server that refuses it has not seen
    // the clipboard touched, so the clipboard keeps its text, whichever program holds it.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      return tl::unexpected(unknown_clipboard_error("the text is larger than any X request"));
    }
    if (text.size() > static_cast<std::size_t>(XMaxRequestSize(x->display)) * 4 - 24) {
      const Atom probe = XInternAtom(x->display, "KELMORAN_CLIPBOARD_PROBE", False);
      const auto refused = guarded(x->display, [&] {
        XChangeProperty(x->display, x->window, probe, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        XDeleteProperty(x->display, x->window, probe);
      });
      if (refused) return tl::unexpected(*refused);
    }
    int rc = 0;
    if (const auto caught = guarded(x->display, [&] { rc = SDL_SetClipboardText(text.c_str()); })) {
      return tl::unexpected(*caught);
    }
    if (rc != 0) return tl::unexpected(unknown_clipboard_error(SDL_GetError()));
    return {};
  }
#else
  (void)window;
#endif
  if (SDL_SetClipboardText(text.c_str()) != 0) return tl::unexpected(unknown_clipboard_error(SDL_GetError()));
  return {};
}

}  // namespace detail

// ---- folder picker ---------------------------------------------------------------------------

std::optional<std::filesystem::path> pick_folder(std::string title, std::optional<std::filesystem::path> start) {
  std::optional<detail::Picker> picker;
  if (detail::find_program("zenity")) {
    picker = detail::Picker::Zenity;
  } else if (detail::find_program("kdialog")) {
    picker = detail::Picker::Kdialog;
  }
  if (!picker) {
    quorvane::log::warn(kTarget, "platform: no folder picker found (zenity or kdialog)");
    return std::nullopt;
  }
  if (!has_display()) {
    quorvane::log::warn(kTarget, "platform: no display for the folder picker");
    return std::nullopt;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    quorvane::log::warn(kTarget, "platform: folder picker: {}", system_error(errno));
    return std::nullopt;
  }
  auto pid = spawn(detail::picker_command(*picker, title, start), fds[1]);
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    quorvane::log::warn(kTarget, "platform: folder picker: {}", pid.error());
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      if (out.size() < kMaxPickerOutput) out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fds[0]);
  const int status = wait_child(*pid);
  // Both pickers exit with 1 when the dialog is cancelled.
  if (status == 1) return std::nullopt;
  if (status != 0) {
    quorvane::log::warn(kTarget, "platform: the folder picker failed (status {})", status);
    return std::nullopt;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty() || out.size() >= kMaxPickerOutput) return std::nullopt;
  return std::filesystem::path(out);
}

// ---- opening addresses and files ------------------------------------------------------------

tl::expected<void, std::string> open_url(const std::string& address) {
  std::optional<std::string> browser;
  if (const char* v = std::getenv("BROWSER")) browser = std::string(v);
  auto cmd = detail::url_command(address, std::move(browser));
  if (!cmd) return tl::unexpected(cmd.error());
  return detail::start_detached(*cmd);
}

tl::expected<void, std::string> open_path(const std::string& path) {
  auto cmd = detail::path_command(path);
  if (!cmd) return tl::unexpected(cmd.error());
  return detail::start_detached(*cmd);
}

tl::expected<void, std::string> open_url_judged(const std::string& address, std::chrono::milliseconds limit,
                                                LateFailure late) {
  std::optional<std::string> browser;
  if (const char* v = std::getenv("BROWSER")) browser = std::string(v);
  auto cmd = detail::url_command(address, std::move(browser));
  if (!cmd) return tl::unexpected(cmd.error());
  return detail::start_judged(*cmd, limit, std::move(late));
}

tl::expected<void, std::string> open_path_judged(const std::string& path, std::chrono::milliseconds limit,
                                                 LateFailure late) {
  auto cmd = detail::path_command(path);
  if (!cmd) return tl::unexpected(cmd.error());
  return detail::start_judged(*cmd, limit, std::move(late));
}

namespace detail {

bool is_web_address(std::string_view address) {
  auto starts_with_nocase = [&](std::string_view prefix) {
    if (address.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = address[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (!starts_with_nocase("http://") && !starts_with_nocase("https://")) return false;
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

tl::expected<Argv, std::string> url_command(std::string_view address, std::optional<std::string> browser) {
  if (!is_web_address(address)) {
    return tl::unexpected(fmt::format("only http and https addresses can be opened: {}", quorvane::base::utf8_lossy(address)));
  }
  if (browser && !browser->empty() && quorvane::base::is_valid_utf8(*browser)) {
    return Argv{*browser, std::string(address)};
  }
  return Argv{"xdg-open", std::string(address)};
}

tl::expected<Argv, std::string> path_command(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    return tl::unexpected(fmt::format("no such file: {}", quorvane::base::utf8_lossy(path.string())));
  }
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return tl::unexpected(fmt::format("{}: {}", quorvane::base::utf8_lossy(path.string()), ec.message()));
  return Argv{"xdg-open", absolute.lexically_normal().string()};
}

Argv picker_command(Picker picker, const std::string& title, const std::optional<std::filesystem::path>& start) {
  std::optional<std::string> folder;
  std::error_code ec;
  if (start && !start->empty() && std::filesystem::is_directory(*start, ec)) {
    auto absolute = std::filesystem::absolute(*start, ec);
    if (!ec) folder = absolute.lexically_normal().string();
  }
  if (picker == Picker::Zenity) {
    Argv argv{"zenity", "--file-selection", "--directory", "--title=" + title};
    // A trailing separator makes zenity open inside the folder rather than beside it.
    if (folder) argv.push_back("--filename=" + (folder->ends_with('/') ? *folder : *folder + "/"));
    return argv;
  }
  Argv argv{"kdialog", "--title", title, "--getexistingdirectory"};
  if (folder) argv.push_back(*folder);
  return argv;
}

tl::expected<void, std::string> start_detached(const Argv& argv) {
  auto pid = spawn(argv, -1);
  if (!pid) return tl::unexpected(pid.error());
  reap_in_background(*pid, argv[0]);
  return {};
}

tl::expected<void, std::string> start_judged(const Argv& argv, std::chrono::milliseconds limit, LateFailure late) {
  auto pid = spawn(argv, -1);
  if (!pid) return tl::unexpected(pid.error());
  // Looked at every 20 ms: an opener that gives up does so within moments, and this runs on a
  // background task, never the frame.
  constexpr auto kLook = std::chrono::milliseconds(20);
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(*pid, &status, WNOHANG);
    if (r == *pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status)) return tl::unexpected(fmt::format("{} ended with status {}", argv[0], WEXITSTATUS(status)));
      return tl::unexpected(fmt::format("{} did not end normally", argv[0]));
    }
    if (r < 0 && errno != EINTR) return tl::unexpected(fmt::format("cannot watch {}: {}", argv[0], system_error(errno)));
    if (!(std::chrono::steady_clock::now() < until)) break;
    std::this_thread::sleep_for(kLook);
  }
  reap_in_background(*pid, argv[0], std::move(late));
  return {};
}

}  // namespace detail

namespace {

void reap_in_background(pid_t child, std::string program, LateFailure late) {
  try {
    std::thread([child, program, late = std::move(late)] {
      const int status = wait_child(child);
      if (status == 0) return;
      quorvane::log::warn(kTarget, "platform: {} ended with status {}", program, status);
      // A status it chose to end with, not a signal (a browser it ran, closed by force).
      if (late && status > 0) late(fmt::format("{} ended with status {}", program, status));
    }).detach();
  } catch (const std::system_error& e) {
    // The program runs; only its exit goes unobserved.
    quorvane::log::warn(kTarget, "platform: cannot watch {}: {}", program, e.what());
  }
}

}  // namespace

namespace detail {

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    if (access(p.c_str(), X_OK) == 0) return p;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace kelmoran::platform
