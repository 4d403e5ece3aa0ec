#pragma once
// Durable file writes: a crash or a full disk never leaves a half-written file where a good one was.

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::storage {

// Writes `bytes` to a fresh temporary file at `temp` (which must sit in the same folder as `target`),
// flushes it to the storage device, renames it over `target` and flushes the folder.
// The temporary is created exclusively and never through a symbolic link: a stale temporary left by
// a crash is removed first (removing a link never touches what it points to).
// On failure the error text names the step that failed; a temporary that was created is removed.
tl::expected<void, std::string> write_durable(const std::filesystem::path& target,
                                              const std::filesystem::path& temp, std::string_view bytes);

// Where a durable write of `target` stages its bytes: a hidden name beside it, "." + the target's
// file name + "." + `owner` + "-tmp" (".bpm.txt.mygame-tmp" for the owner "mygame"), which no
// file of the user's is likely to bear and which tells the owner's leftovers apart from them.
std::filesystem::path temp_beside(const std::filesystem::path& target, std::string_view owner);
// Whether a bare file name is one that `temp_beside` gives for `owner`.
bool is_temp_name(std::string_view file_name, std::string_view owner);
// Removes from `folder` itself (not below it) every file whose name `is_temp_name` for `owner`:
// what writes that never finished left behind. A link of that name is removed, never followed.
// Only for a moment when none of the owner's writes into the folder can be running. Errors are
// ignored (the next write of the same file removes its temporary anyway); the count removed.
std::size_t remove_temps(const std::filesystem::path& folder, std::string_view owner);

// Creates `path` exclusively (never through a link) with `bytes`, flushed to the device together with
// its folder. Fails with EEXIST's text when something is already there.
tl::expected<void, std::string> create_durable(const std::filesystem::path& path, std::string_view bytes);

// A test seam: called on the writing thread at the start of every durable write (these two and
// the game's save writer), with the file about to be written. A gate that blocks holds the write
// there, as a stalled disk would; an empty function removes the gate.
using WriteGate = std::function<void(const std::filesystem::path& target)>;
void set_write_gate(WriteGate gate);
// Runs the gate, when one is set, for a write of `target`.
void pass_write_gate(const std::filesystem::path& target);

// Reads a whole regular file of at most `max_bytes` bytes. Files from outside are read whole and
// parsed on the main thread, so a huge one would freeze the game: a larger file is refused (code
// EFBIG) after reading at most one byte past the bound, and anything but a regular file (a FIFO
// would block the reader for ever) is refused unread (code EINVAL). Other error texts are the
// system's description (errno).
struct ReadError {
  int code = 0;  // errno
  std::string text;
};
tl::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// The UTC time as "2026-12-10T11-37-56-123Z": usable inside a file name on every platform.
std::string file_time_stamp();
// Whether the text has the shape file_time_stamp gives: "2026-12-10T11-37-56-123Z", digit for digit.
bool is_file_time_stamp(std::string_view text);

}  // namespace quorvane::storage
