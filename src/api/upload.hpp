#pragma once
// Sending a pack folder to the pack server: the folder zipped and posted as a multipart form.

#include "api/disk_budget.hpp"
#include "api/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelmoran::api {

inline constexpr std::chrono::milliseconds kUploadTimeout{600'000};

// The pack's name as the form carries it: the folder's last component (invalid UTF-8 replaced),
// "pack" when the path has none. A double quote, CR, LF or other control character would end or
// add a form header, so each becomes "_"; ordinary names are unchanged.
std::string upload_label(const std::filesystem::path& folder);

// The multipart body around the archive, byte for byte: one part "pack" whose file name is
// "<label>_<suffix>.zip", of type application/zip. upload_head is what comes before the archive's
// bytes and upload_tail what follows them.
std::string upload_head(std::string_view boundary, std::string_view label, std::string_view suffix);
std::string upload_tail(std::string_view boundary);

// Zips the folder into `archive`: one Deflate entry per regular file at any depth, named by its
// path relative to the folder with "/" between folders, mode 0644; a folder's own files before its
// subfolders' files. Links are never followed (a link loop would never end, and a link could send
// any file of the machine). Left out wherever they lie, by the exact names the game gives them
// (a name that only begins like one is a pack's own and is sent): the save's files (the save,
// the backup, their temporaries, a set-aside save, the old-format save: the player's private
// record), the settings store's ("save.json", its temporary and set-aside copies, there when the
// data folder is the pack folder), and the game's working files and folders (a durable write's
// temporary ending in ".kelmoran-tmp", which a stopped game leaves half written; the write probe;
// an upload's, a download's and an installation's own folders and files). Files are streamed into
// the archive, not held whole.
// A folder that no installation would take is refused before the archive is made
// (ErrorKind::PackTooLarge): more files and folders than bounds.max_entries, or more than
// bounds.max_pack_bytes counted as an installation counts them (file_cost). A folder with no
// file gives a valid archive without entries.
tl::expected<void, ApiError> zip_folder(const std::filesystem::path& folder, const std::filesystem::path& archive,
                                        DiskBounds bounds = {});

// Zips the folder in a private temporary folder (removed afterwards, also after a failure) and
// posts it to base + "/upload", sent from the archive's file as it goes, so memory stays flat
// whatever its size. Blocking: a background task's job. `work` is where the private folder is made
// (the packs folder, as a rule, so a large pack needs no space elsewhere).
tl::expected<void, ApiError> upload_pack(const std::filesystem::path& folder, const std::filesystem::path& work,
                                         DiskBounds bounds = {});

}  // namespace kelmoran::api
