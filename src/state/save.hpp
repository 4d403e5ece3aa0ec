#pragma once
// The save file: where it lives, how it is found at start (packs folder, its temporary file,
// the backup, then the fallback folder), how a damaged save is set aside, and the durable write.

#include "state/player.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kelmoran::player {

inline constexpr std::string_view kSaveName = "save.kelmoran";
inline constexpr std::string_view kBackupName = "save.kelmbackup";
// A save of the game's old format, which is not loaded: its player is granted cash once instead.
inline constexpr std::string_view kOldSaveName = "save.kelm";
// A save file larger than kMaxSaveBytes (state/player.hpp) is not read and counts as damaged (a
// main save is set aside, never deleted): without a bound a huge file would stall start-up for
// seconds and take gigabytes while it is decoded. No save the game writes is larger.

// The same folder, with the file's name followed by ".tmp".
std::filesystem::path tmp_path(const std::filesystem::path& path);

// Writes the bytes to the temporary file (created afresh, never through a link), flushes it
// to the storage device, closes it, renames it over `path` and flushes the folder. Any
// failure is returned. A temporary that could not be written or flushed whole is removed; one
// that is complete stays when only the rename failed (it is a load candidate).
tl::expected<void, std::error_code> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The text the backup in `dir` is refreshed with: a byte copy of the file that loaded. None when
// the backup itself loaded, or the file cannot be read again (logged).
std::optional<std::string> backup_text(const std::filesystem::path& dir, const std::filesystem::path& loaded);

// Sets the main save of `dir` aside under "save.kelmoran.corrupt-<UTC time>"; the new name.
std::optional<std::string> quarantine(const std::filesystem::path& dir);

// The set-aside name for a moment given in milliseconds since the Unix epoch.
std::string corrupt_name(std::int64_t unix_millis);

// Whether a bare file name is one of the save's own: the save and the backup, their temporaries
// (tmp_path), a main save set aside (corrupt_name) and the old-format save. Only these names, not
// every one that begins like them.
bool is_save_file(std::string_view name);

struct LoadResult {
  std::optional<Player> player;         // set when a candidate decoded
  std::filesystem::path path;           // the file it came from
  bool damaged = false;                 // some candidate existed but could not be read or decoded
  bool main_damaged = false;            // the main save of the packs folder itself was one of them
};

// Tries every candidate in order and takes the first that decodes.
LoadResult load(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& fallback);

// What the start-up load step found.
struct StartupLoad {
  enum class Kind { Loaded, Nothing, Damaged } kind = Kind::Nothing;
  std::optional<Player> player;  // Loaded: the record to install
  std::string set_aside;         // the damaged main save's new name (empty when none was set aside)
  bool damaged_in_place = false; // a damaged main save could not be set aside and is still there
  // Loaded: what "save.kelmbackup" is to hold now. The caller writes it (off the frame) before any
  // new save, so the backup is always the record that loaded at this start.
  std::optional<std::string> backup;
};

// The start-up load step without the context: creates the folder, loads, reads the backup's new
// text, and sets a damaged main save aside (also when a later candidate loaded, so the next save
// cannot destroy a file that might still be recovered). Writes no save.
StartupLoad startup_load(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& fallback);

}  // namespace kelmoran::player
