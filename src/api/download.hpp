#pragma once
// Downloading a pack from the server and installing it in the packs folder. Both calls block:
// run each on a background task, one pack at a time.

#include "api/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <string_view>

namespace kelmoran::api {

inline constexpr std::chrono::seconds kFetchTimeout{600};

// Installation works in a folder named this prefix followed by the pack name, beside the pack's
// own folder. Pack listings skip such names, and installation removes leftovers of an earlier
// one that was killed.
inline constexpr std::string_view kStagePrefix = ".kelmoran-stage-";

// Streams base() + "/getpack?name=<name>" into "<name>.temp" in the packs folder (created with
// its parents when missing), 8 KiB at a time with no size limit, and returns its path. The name
// must pass safe_pack_name ("unusable pack name" error otherwise, nothing touched). The file is
// opened without following a link; on any failure the file this call wrote is removed (and
// nothing else), so a refused, cut-off or timed-out download leaves no ".temp" behind. The whole
// download must finish within `timeout`.
tl::expected<std::filesystem::path, ApiError> fetch_pack(const std::filesystem::path& packs_dir, std::string_view name,
                                                         std::chrono::milliseconds timeout = kFetchTimeout);

// Replaces packs_dir/name with the archive's contents, and deletes the archive whatever happens
// once the name is accepted. The archive is unpacked into a staging folder first and must yield
// a playable pack ("bpm.txt" with at least one level at its top); only then is it swapped in at
// once, so the old pack stays whole and playable until the new one is, and a kill at any moment
// leaves one or the other under the name. A destination that is not a folder (a file, a link) is
// never removed: that is an error.
tl::expected<void, ApiError> install_pack(const std::filesystem::path& archive, const std::filesystem::path& packs_dir,
                                          std::string_view name);

// "unusable pack name " and the name between double quotes, with \" \\ and control characters
// escaped (a tab is \t).
ApiError unusable_name_error(std::string_view name);

}  // namespace kelmoran::api
