#include "platform.hpp"

#include "base/utf8.hpp"
#include "log/log.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

// Last: Xlib's header defines macros (None, Status, Bool) that other headers must not see.
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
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

namespace {

std::string unknown_clipboard_error(std::string_view description) {
  return fmt::format("Unknown error while interacting with the clipboard: {}", description);
}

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

// The first X error met while the clipboard call is guarded. Xlib's error handler is one plain
// function for the whole process; it is only ours on the main thread, for the length of the call.
struct CaughtXError {
  unsigned char error_code = 0;
  unsigned char request_code = 0;
};
std::optional<CaughtXError> caught_x_error;

// Records instead of ending the process, as Xlib's default handler (behind SDL's own) would. It
// may make no request itself: the error is described once the guard is lifted.
int record_x_error(Display*, XErrorEvent* event) {
  if (!caught_x_error) caught_x_error = CaughtXError{event->error_code, event->request_code};
  return 0;
}

// Runs the calls with X errors recorded instead of ending the process; the first error met, as a
// message. Errors of earlier requests are left to the handler that was there when they were made,
// and every error of these calls arrives before that handler (SDL's own) is put back.
template <typename F>
std::optional<std::string> guarded(Display* display, F&& calls) {
  XSync(display, False);
  caught_x_error.reset();
  const XErrorHandler previous = XSetErrorHandler(record_x_error);
  calls();
  XSync(display, False);
  XSetErrorHandler(previous);
  const auto caught = std::exchange(caught_x_error, std::nullopt);
  if (!caught) return std::nullopt;
  char description[256] = {};
  XGetErrorText(display, caught->error_code, description, sizeof description);
  const std::string code = std::to_string(caught->request_code);
  char request[128] = {};
  XGetErrorDatabaseText(display, "XRequest", code.c_str(), code.c_str(), request, sizeof request);
  return unknown_clipboard_error(fmt::format("X error {} on {}", description, request));
}

#endif

}  // namespace

tl::expected<std::string, std::string> paste_text() {
  if (!video_ready()) return tl::unexpected(std::string(kClipboardUnsupported));
  if (SDL_HasClipboardText() != SDL_TRUE) return tl::unexpected(std::string(kClipboardEmpty));
  char* raw = SDL_GetClipboardText();
  if (raw == nullptr) return tl::unexpected(unknown_clipboard_error(SDL_GetError()));
  std::string text = quorvane::base::utf8_lossy(raw);
  SDL_free(raw);
  if (text.empty()) return tl::unexpected(std::string(kClipboardEmpty));
  return text;
}

std::size_t clipboard_limit(SDL_Window* window) {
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
  return kClipboardFallbackLimit;
}

tl::expected<void, std::string> copy_text(SDL_Window* window, const std::string& text) {
  if (!video_ready()) return tl::unexpected(std::string(kClipboardUnsupported));
  const std::size_t limit = clipboard_limit(window);
  if (text.size() > limit) {
    return tl::unexpected(unknown_clipboard_error(
        fmt::format("the text ({} bytes) is larger than the clipboard carries ({} bytes)", text.size(), limit)));
  }
  return detail::set_clipboard_text(window, text);
}

namespace detail {

tl::expected<void, std::string> set_clipboard_text(SDL_Window* window, const std::string& text) {
  if (!video_ready()) return tl::unexpected(std::string(kClipboardUnsupported));
#if defined(SDL_VIDEO_DRIVER_X11)
  if (const auto x = x_window(window)) {
    // SDL writes the whole text as one request and then takes the selection even when the server
    // refused that request, and an error of it reaches Xlib's default handler, which ends the
    // process. A text longer than any request without big requests is first written to a
    // property of the window's own and removed again: a server that refuses it has not seen the
    // clipboard touched, so the clipboard keeps its text, whichever program holds it.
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
