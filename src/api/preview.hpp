#pragma once
// Short audio previews of packs on the server, kept in a cache folder.

#include "api/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmoran::api {

inline constexpr std::chrono::seconds kPreviewTimeout{20};
inline constexpr std::size_t kPreviewMaxBytes = 32 * 1024 * 1024;
inline constexpr std::string_view kPreviewFolderName = "kelmoran-previews";

// The preview cache: kPreviewFolderName in the system's temporary folder, which every user
// shares, when it is (or can be made) a folder of this user's alone (mode 0700, not a link);
// otherwise the same name under `private_parent` (the settings store's folder).
std::filesystem::path preview_dir(const std::filesystem::path& private_parent);

// "preview-" + the name with every character that is not a Unicode letter or digit turned into
// "_" + ".ogg".
std::string preview_file_name(std::string_view pack);

// GETs base() + "/preview?name=<pack>" and writes the body (at most kPreviewMaxBytes) to
// cache_dir / preview_file_name(pack), replacing it in one step, so workers fetching the same
// name at once never leave a mixed file. None when the server has no preview (404). The cache
// folder is created private to this user, and refused when it is a link or someone else's.
// Blocks: call it on a background task.
tl::expected<std::optional<std::filesystem::path>, ApiError> fetch_preview(std::string_view pack,
                                                                           const std::filesystem::path& cache_dir);

}  // namespace kelmoran::api
