#pragma once
// The few desktop services the game needs: plain text on the clipboard, the folder picker, and
// opening a web address or a file with the desktop's programs. No state is kept here.
//
// Programs are always started from an argument vector (posix_spawn), never through a shell, so
// no address, title or path can become a command. Opening an address or a file only starts the
// program: it is reaped in the background, so the frame loop never waits for a browser.

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;

namespace kelmoran::platform {

// ---- clipboard ----
//
// Under X the clipboard's text belongs to whichever program last copied, and is sent by it when
// asked: at once, seconds later (a busy program, a large text), or in pieces (X's INCR transfer).
// The game asks on an X connection of its own and waits for the owner as long as it keeps
// answering (and the caller's bound in all allows), off the frame, and never takes or clears the
// selection, so what another program holds is never erased by a paste. When the clipboard is the
// game's own (SDL's connection owns it), or not under X (Wayland, no display), SDL reads it.

// Tells a paste made on another thread to stop: it takes nothing more of the owner's text and
// gives up at once. Any thread; stop() may come before the paste starts, during it or after it.
class PasteStop {
public:
  PasteStop();
  ~PasteStop();
  PasteStop(const PasteStop&) = delete;
  PasteStop& operator=(const PasteStop&) = delete;

  void stop();
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  // When stop() was first called; only meaningful once stopped().
  std::chrono::steady_clock::time_point stopped_at() const;
  // Readable once stopped, so a wait on the owner can also wait on it; -1 when the system gave
  // none (a wait then looks at stopped() often instead).
  int fd() const { return fd_; }

private:
  std::atomic<bool> claimed_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<std::chrono::steady_clock::rep> at_{0};
  int fd_ = -1;
};

// How long a paste waits, and how much it reads.
inline constexpr std::chrono::milliseconds kPasteWait{5000};
// How long the rest of a text a paste no longer takes is still received, unread.
inline constexpr std::chrono::milliseconds kLetGoLimit{60'000};
struct PasteLimits {
  explicit PasteLimits(std::size_t max = 0) : max_bytes(max) {}
  // More than this is not read: the paste stops there and says the text was cut.
  std::size_t max_bytes = 0;
  // For the owner's first answer, and for each piece of a text sent in pieces.
  std::chrono::milliseconds first_answer = kPasteWait;
  std::chrono::milliseconds each_piece = kPasteWait;
  // For the whole paste, when bounded: past it the paste is told as held by another program.
  std::optional<std::chrono::milliseconds> in_all;
  // Stops the paste when told to (the player left the wait).
  std::shared_ptr<PasteStop> stop;
  // A paste that stops taking a text before its end (stopped, past `in_all`, or past
  // `max_bytes`) still receives the rest, unread and on a thread of its own, for this long after
  // it stopped; then its connection closes. An owner that serves one paste at a time (xclip) is so
  // free again for the next program, and the paste's caller never waits for it.
  std::chrono::milliseconds let_go = kLetGoLimit;
};

// The clipboard's text: valid UTF-8 (invalid sequences replaced by U+FFFD), never empty. When
// the clipboard held more than max_bytes, `cut` is set and `text` holds only its beginning.
struct Pasted {
  std::string text;
  bool cut = false;
};

// Where a paste reads from, taken on the main thread: under X, the display's name and the range
// of resource ids that SDL's connection gives out (its windows', the clipboard's owner when the
// game copied last). Not under X: `x_display` is empty.
struct ClipboardSource {
  std::string x_display;
  unsigned long sdl_ids = 0;  // the id bits outside the connection's resource id mask
  unsigned long id_mask = 0;  // that mask
};
ClipboardSource clipboard_source(SDL_Window* window);

// Reads the clipboard under X on a connection of its own, waiting as the limits say: the text, a
// message to speak, or none when it must be read through SDL (the game's own clipboard, or not
// under X): paste_through_sdl, on the main thread. Any thread; it waits.
tl::expected<std::optional<Pasted>, std::string> read_x_clipboard(const ClipboardSource& source,
                                                                  const PasteLimits& limits);
// The clipboard's text as SDL gives it. Main thread only.
tl::expected<Pasted, std::string> paste_through_sdl(std::size_t max_bytes);
// What a read_x_clipboard made elsewhere comes to, on the main thread: its text or message, or
// SDL's text where SDL must read it. `read` is none when the task that read ended without a result.
using XRead = tl::expected<std::optional<Pasted>, std::string>;
tl::expected<Pasted, std::string> finish_read(std::optional<XRead> read, std::size_t max_bytes);
// Both steps on the calling thread (main thread): for callers that may wait (tests).
tl::expected<Pasted, std::string> paste_text(SDL_Window* window, const PasteLimits& limits);
// How many pastes are receiving the rest of a text unread now (see PasteLimits::let_go): at most
// one per paste, each for a bounded time. Tests wait for none before their X server goes.
std::size_t pastes_letting_go();

// The longest text the clipboard carries, in bytes, for the game's window; none where the
// platform tells no limit (Wayland, no window). Under X the clipboard's text goes to the server,
// and to every program that asks for it, as one request: the largest the server takes
// (XExtendedMaxRequestSize x 4 - 28, or XMaxRequestSize x 4 - 24 without big requests).
std::optional<std::size_t> clipboard_limit(SDL_Window* window);

// Replaces the clipboard's content by the text; a message to speak on failure. A text longer than
// `clipboard_limit` is refused before anything reaches the clipboard. No text ends the process:
// an X error during the call is caught and reported, and the clipboard keeps its previous text.
tl::expected<void, std::string> copy_text(SDL_Window* window, const std::string& text);

// Runs the system's folder picker (zenity, else kdialog) and gives the chosen folder, or none
// when the player cancelled. A picker that cannot run at all logs a warning and gives none.
// It waits until the dialog closes: flows call it through Script::background.
std::optional<std::filesystem::path> pick_folder(std::string title, std::optional<std::filesystem::path> start);

// Opens an http or https address with the program named by BROWSER, else xdg-open. Only a
// failure to start the program is reported.
tl::expected<void, std::string> open_url(const std::string& address);
// Opens an existing local file or folder with xdg-open (never BROWSER).
tl::expected<void, std::string> open_path(const std::string& path);

// The same, judged by how the opener ends: it waits up to `limit` for the program to exit, and
// an exit with a non-zero status (xdg-open's 3 or 4 when no browser took the address) is a
// failure like a program that cannot start. A program still running at the limit has opened
// the page (a browser that stays); it is reaped in the background. These wait: flows call them
// through Script::background. An opener still running at the limit may yet fail (xdg-open gives
// up on a page no program takes after a while): `late`, when given, is then called with the
// error, from the thread that reaps it.
inline constexpr std::chrono::milliseconds kOpenerLimit{5000};
using LateFailure = std::function<void(const std::string& error)>;
tl::expected<void, std::string> open_url_judged(const std::string& address, std::chrono::milliseconds limit,
                                                LateFailure late = {});
tl::expected<void, std::string> open_path_judged(const std::string& path, std::chrono::milliseconds limit,
                                                 LateFailure late = {});

// The clipboard messages, by cause.
inline constexpr std::string_view kClipboardEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr std::string_view kClipboardUnsupported =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr std::string_view kClipboardOccupied =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr std::string_view kClipboardConversion =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";

// "Unknown error while interacting with the clipboard: " and the description.
std::string unknown_clipboard_error(std::string_view description);

// What the services would start, without starting it (also what the tests check).
namespace detail {

// copy_text without its size check: hands the text to the clipboard layer with X errors caught
// (what a limit told wrongly would meet).
tl::expected<void, std::string> set_clipboard_text(SDL_Window* window, const std::string& text);

using Argv = std::vector<std::string>;

// True for an address of the form http://... or https://... (any case) with no control
// characters; anything else (a file: address, an option such as "--new-window") is refused.
bool is_web_address(std::string_view address);
// The program and arguments that open the address. `browser` is the BROWSER variable as read
// (none when unset); an empty or non-UTF-8 value counts as unset. BROWSER names one program.
tl::expected<Argv, std::string> url_command(std::string_view address, std::optional<std::string> browser);
// The system opener's arguments for an existing file or folder, made absolute (so that a name
// beginning with "-" cannot be read as an option).
tl::expected<Argv, std::string> path_command(const std::filesystem::path& path);

enum class Picker { Zenity, Kdialog };
// The picker's arguments; the start folder is used only when it is an existing directory.
Argv picker_command(Picker picker, const std::string& title, const std::optional<std::filesystem::path>& start);

// Starts the program with stdin and stdout on /dev/null and reaps it on a background thread.
tl::expected<void, std::string> start_detached(const Argv& argv);
// Starts the program likewise and waits up to `limit` for it: a non-zero exit is an error,
// still running at the limit is success (and it is reaped in the background; a failure then
// goes to `late`).
tl::expected<void, std::string> start_judged(const Argv& argv, std::chrono::milliseconds limit, LateFailure late = {});

// The file of that program name found on PATH, if any.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace detail
}  // namespace kelmoran::platform
