#pragma once
// Unpacking a pack's ZIP archive.

#include "api/disk_budget.hpp"
#include "api/error.hpp"

#include <tl/expected.hpp>

#include <filesystem>

namespace kelmoran::api {

// Unpacks every stored or Deflate entry of the archive under `destination` (created with its
// parents), in the order of the archive's central directory, copying 8 KiB at a time and
// checking each entry's checksum. Entries whose names would land outside the destination (a
// leading "/", climbing out with "..") or that are symbolic links are skipped; a "." component
// is ignored and a backslash is an ordinary character. Any other problem stops the extraction
// with the ZIP library's or the system's description: an unreadable archive or entry header, an
// encrypted entry, another compression method, a checksum mismatch, a folder or file that cannot
// be made. What was written before stays. Stored permissions and times are not applied.
// The archive's declared sizes are summed first, and the bytes actually written counted: past
// bounds.max_pack_bytes it fails as too large (ErrorKind::PackTooLarge), and when the
// destination's disk would fall below bounds.min_free_bytes as full (ErrorKind::DiskFull).
tl::expected<void, ApiError> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                         DiskBounds bounds = {});

}  // namespace kelmoran::api
