#pragma once
// The settings menu: the player's preferences (key layout, score reading, speech interruption,
// music volume) changed in place with Left and Right, and the sub-flows behind its other items:
// the speech rate and voice, the language, moving the save between computers through the
// clipboard, and moving the packs folder.

#include "script/script.hpp"
#include "state/player.hpp"
#include "text.hpp"
#include "ui/menu.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelmoran::flow::settings {

// One visit of the settings menu: shows it, runs the chosen sub-flow, and returns.
script::Task<void> menu(script::Script s);

// What the menu shows, read from the game state in one go.
struct Snapshot {
  player::Player player;
  bool speech = false;  // the speech thread answered the voice query
  std::string folder;   // the packs folder as display text
};
ui::menu::Menu build_menu(const Snapshot& snap);
// Called whenever Left or Right moves a selector or the slider: applies and saves the value.
void on_change(quorvane::Ctx& ctx, const std::string& id, std::int64_t value);

// The speech rate and voice, changed with the arrows and saved when left.
script::Task<void> speech(script::Script s);
// The language sub-menu.
script::Task<void> language(script::Script s);

// Puts the encoded save on the clipboard.
script::Task<void> export_(script::Script s);
// Replaces the player with a save taken from the clipboard, after a question. Escape while it
// waits for the clipboard's text ends it at once, with nothing changed and nothing said.
script::Task<void> import(script::Script s);
// Moves the packs folder (and the save with it) to a folder the player picks.
script::Task<void> folder(script::Script s);
// Applies a new player record to the running game: language, speech, volume, current pack.
script::Task<void> reload_player(script::Script s);

// Placed in `lastLost` before an export when the player never lost cash, so that the exported
// save can be imported anywhere at once.
inline constexpr std::string_view kNeverLost = "2019-01-01T00:00:00.000Z";
// An import must wait this long after the last cash loss: moving a save back and forth must not
// undo a bet.
inline constexpr std::int64_t kImportWaitSeconds = 3600;
// An import waits this long in all for the program that holds the clipboard to send its text
// (however slowly it keeps sending); past it the clipboard is told as held by another program.
inline constexpr std::chrono::milliseconds kImportPasteLimit{60'000};

// The whole seconds an import must still wait at `now` after a loss at `last_lost` (capped at
// the full hour, so a loss dated in the future waits one hour); none when it may go ahead (no
// loss, or one whose time cannot be read).
std::optional<std::int64_t> import_wait(const std::optional<std::string>& last_lost,
                                        std::chrono::system_clock::time_point now);

// Why a pasted text is refused; each is told in its own words.
enum class ImportRefusal {
  TooLarge,  // longer than the clipboard carries a save, so no save the game exported
  Damaged,   // Base64 whose text begins as a save's does ("{") and then fails: cut short or altered
  NotASave,  // anything else
};
struct ImportError {
  ImportRefusal refusal = ImportRefusal::NotASave;
  std::string detail;  // the decoder's words, for the log
};
// Reads a pasted save: refuses text longer than `bound` (the clipboard's bound for a save),
// decodes it and normalises the record as a loaded save is (pack names that are not plain folder
// names count as missing).
tl::expected<player::Player, ImportError> decode_import(const std::string& text, std::size_t bound);
// What the player hears of a refused import ("Nothing was changed." ends each).
text::Text import_refusal_text(ImportRefusal refusal, std::size_t bound);

// What the chosen folder holds for a move, found off the frame.
struct FolderCheck {
  bool usable = false;                    // writable, and no damaged save left in the way
  std::optional<player::Player> player;   // the save found there, normalised
};
// Checks a folder for a move: writable, the save found there (a damaged main save set aside
// first, so the move never writes over it).
FolderCheck check_folder(const std::filesystem::path& dir);

}  // namespace kelmoran::flow::settings
