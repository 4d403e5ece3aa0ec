#pragma once
// What the pack editor asks of a pack folder built by hand: the sound files it requires and
// recommends (each "<name>.ogg" directly in the folder), how many levels its music supports, and
// the beat-period file "bpm.txt" it records (entry k is level k's beat period in milliseconds;
// entry 0 times nothing and is written back as it was).

#include "text.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmoran::flow::editor {

// A folder lacking one of these is not opened by the editor.
inline constexpr std::string_view kRequiredFiles[] = {"a1", "a2", "a3", "a4", "a5", "o2", "o3", "o4", "o5",
                                                      "1music", "2music", "3music", "fail", "name", "loop",
                                                      "select", "win"};
// A folder lacking some of these is opened after a warning.
inline constexpr std::string_view kOptionalFiles[] = {"boot", "credits", "nlevel", "pre1", "a6", "o6",
                                                      "a7", "o7", "o8", "a8", "a9", "o9"};

// The names among `names` whose "<name>.ogg" is not a file in `folder`, in the order given.
std::vector<std::string> missing_list(const std::filesystem::path& folder, std::span<const std::string_view> names);

// The report read to the player: the title key ("missing-files" or "missing-optional"), then one
// line per missing name: "<name>.ogg: " and what that file is for ("pack-file-<name>").
text::Text file_report(std::string_view title_key, const std::vector<std::string>& names);

// The levels the folder's music supports: the three required pieces, then one more for each
// "<k>music" from k = 4 up to the first one missing.
std::uint32_t music_levels(const std::filesystem::path& folder);

// The entries of "bpm.txt", split at commas and kept unchanged; a last entry that is blank is
// dropped. A missing file, or an empty one, reads as the single entry "0", so no level ever
// shifts down when it is recorded. A file that is there but cannot be read (no permission, not
// UTF-8, larger than a pack's "bpm.txt" can be) is an error with its reason: the editor must not
// write over it.
tl::expected<std::vector<std::string>, std::string> read_periods_file(const std::filesystem::path& folder);
// As read_periods_file, with the single entry "0" for a file that cannot be read.
std::vector<std::string> read_periods(const std::filesystem::path& folder);

// The text of "bpm.txt" for the entries: each followed by ",", an empty one written as "0" so the
// entries after it keep their levels. No line break.
std::string format_periods(const std::vector<std::string>& entries);

// Writes "bpm.txt" in the folder atomically (a fresh temporary, flushed, renamed over): an old
// file is either kept whole or replaced whole. Blocking: a background task's job. The error is
// the system's reason.
tl::expected<void, std::string> write_periods(const std::filesystem::path& folder, const std::vector<std::string>& entries);

}  // namespace kelmoran::flow::editor
