#pragma once
// The few desktop services the game needs: plain text on the clipboard, the folder picker, and
// opening a web address or a file with the desktop's programs. No state is kept here.
//
// Programs are always started from an argument vector (posix_spawn), never through a shell, so
// no address, title or path can become a command. Opening an address or a file only starts the
// program: it is reaped in the background, so the frame loop never waits for a browser.

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;

namespace kelmoran::platform {

// The clipboard's plain text (invalid UTF-8 replaced by U+FFFD), or a message to speak.
tl::expected<std::string, std::string> paste_text();

// The longest text the clipboard carries, in bytes, for the game's window (none: not open). Under
// X the clipboard's text goes to the server, and to every program that asks for it, as one
// request: the largest the server takes (XExtendedMaxRequestSize x 4 - 28, or XMaxRequestSize x 4
// - 24 without big requests). Elsewhere (Wayland, no display) kClipboardFallbackLimit.
inline constexpr std::size_t kClipboardFallbackLimit = std::size_t{15} << 20;
std::size_t clipboard_limit(SDL_Window* window);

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
