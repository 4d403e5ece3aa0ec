#pragma once
// Downloading a pack from the server and installing it in the packs folder. Both calls block:
// run each on a background task, one pack at a time.

#include "api/disk_budget.hpp"
#include "api/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <string_view>

namespace kelmoran::api {

inline constexpr std::chrono::seconds kFetchTimeout{600};

// Installation works in a folder named this prefix and six random characters, beside the pack's
// own folder. Pack listings skip such names.
inline constexpr std::string_view kStagePrefix = ".kelmoran-stage-";

// Whether a bare name is one the downloads and installations give their own files and folders in
// the packs folder: a download, a staging folder, an old pack on its way out (each a prefix of its
// own and six letters or digits).
bool is_install_work_name(std::string_view name);

// Streams base() + "/getpack?name=<name>" into a new file of the packs folder (created with its
// parents when missing) named ".kelmoran-download-" and six random characters, 8 KiB at a time,
// and returns its path. The name must pass safe_pack_name ("unusable pack name" error
// otherwise, nothing touched). The download stops and fails when it would write more than
// bounds.max_pack_bytes or leave the disk with less than bounds.min_free_bytes free. On any
// failure the file this call made is removed (and nothing else). The whole download must finish
// within `timeout`.
tl::expected<std::filesystem::path, ApiError> fetch_pack(const std::filesystem::path& packs_dir, std::string_view name,
                                                         std::chrono::milliseconds timeout = kFetchTimeout,
                                                         DiskBounds bounds = {});

// Replaces packs_dir/name with the archive's contents, and deletes the archive whatever happens
// once the name is accepted. The archive is unpacked into a staging folder first and must yield
// a playable pack ("bpm.txt" with at least one level at its top); only then is it swapped in at
// once, so the old pack stays whole and playable until the new one is, and a kill at any moment
// leaves one or the other under the name. A destination that is not a folder (a file, a link) is
// never removed: that is an error. The extraction keeps to `bounds` (see extract_zip).
tl::expected<void, ApiError> install_pack(const std::filesystem::path& archive, const std::filesystem::path& packs_dir,
                                          std::string_view name, DiskBounds bounds = {});

// Removes what killed downloads and installations left in the packs folder (only names of the
// installation's own). Run once at start-up, before any installation can start: two
// installations may run at once later, and neither may clear the other's files.
void remove_leftovers(const std::filesystem::path& packs_dir);

// "unusable pack name " and the name between double quotes, with \" \\ and control characters
// escaped (a tab is \t).
ApiError unusable_name_error(std::string_view name);

}  // namespace kelmoran::api
