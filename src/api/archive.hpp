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
// Before the ZIP library reads the archive's directory, its headers are walked here, so that
// neither memory nor time grows with the archive: a directory of more than bounds.max_entries
// entries fails as too large (ErrorKind::PackTooLarge) at the first header past the bound, and
// one that does not end where it is declared to, or an archive with two end records that each
// lead to a directory, as inconsistent. Before anything is written, the archive's directory is
// weighed: more than bounds.max_entries files and folders to make fails as too large, and so do
// declared sizes past bounds.max_pack_bytes, each file counted at its file_cost and each folder
// at one overhead. The bytes actually written are counted the same way as they come: past
// bounds.max_pack_bytes it fails as too large, and when the destination's disk would fall below
// bounds.min_free_bytes as full (ErrorKind::DiskFull).
tl::expected<void, ApiError> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                         DiskBounds bounds = {});

}  // namespace kelmoran::api
