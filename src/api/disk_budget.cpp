/*
 * Turns DiskBounds into refusals. expect checks a declared size against the bytes still allowed
 * and the free space above the floor, without counting it. take counts each write in written_ and
 * spends a cached allowance room_, asking statvfs again only when a write exceeds it.
 */
#include "api/disk_budget.hpp"

#include "api/os_error.hpp"
#include "base/saturating.hpp"

#include <fmt/format.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace kelmoran::api {

ApiError pack_too_large_error(const DiskBounds& bounds) {
  return ApiError{fmt::format("the pack is larger than {} bytes", bounds.max_pack_bytes), 0, ErrorKind::PackTooLarge};
}

ApiError disk_full_error(const DiskBounds& bounds) {
  return ApiError{fmt::format("the disk would have less than {} bytes free", bounds.min_free_bytes), 0,
                  ErrorKind::DiskFull};
}

ApiError too_many_entries_error(const DiskBounds& bounds) {
  return ApiError{fmt::format("the pack holds more than {} files and folders", bounds.max_entries), 0,
                  ErrorKind::PackTooLarge};
}

std::uint64_t file_cost(std::uint64_t bytes) {
  // Rounds up to whole blocks: 1 byte costs 4096 + 4096 = 8192, and 0 bytes costs only the 4096
  // overhead.
  const std::uint64_t blocks = bytes / kFileBlockBytes + (bytes % kFileBlockBytes != 0 ? 1 : 0);
  return quorvane::base::saturating_add(quorvane::base::saturating_mul(blocks, kFileBlockBytes), kFileOverheadBytes);
}

tl::expected<std::uint64_t, ApiError> DiskBudget::room_now() {
  struct statvfs st {};
  if (::statvfs(folder_.c_str(), &st) != 0) return tl::unexpected(os_error(errno));
  const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  // Free space above the kept floor, or 0 when already below it.
  return free > bounds_.min_free_bytes ? free - bounds_.min_free_bytes : 0;
}

tl::expected<void, ApiError> DiskBudget::expect(std::uint64_t bytes) {
  // Bytes still allowed for this pack; the min keeps the unsigned subtraction from wrapping.
  if (bytes > bounds_.max_pack_bytes - std::min(written_, bounds_.max_pack_bytes)) {
    return tl::unexpected(pack_too_large_error(bounds_));
  }
  auto room = room_now();
  if (!room) return tl::unexpected(std::move(room.error()));
  if (bytes > *room) return tl::unexpected(disk_full_error(bounds_));
  return {};
}

tl::expected<void, ApiError> DiskBudget::take(std::uint64_t bytes) {
  if (bytes > bounds_.max_pack_bytes - std::min(written_, bounds_.max_pack_bytes)) {
    return tl::unexpected(pack_too_large_error(bounds_));
  }
  if (bytes > room_) {
    auto room = room_now();
    if (!room) return tl::unexpected(std::move(room.error()));
    // Capping the allowance at kLookEvery forces a fresh look after at most 1 MiB: with 100 MiB
    // free, an 8 KiB write leaves room_ at 1 MiB minus 8 KiB.
    room_ = std::min(*room, kLookEvery);
    if (bytes > *room) return tl::unexpected(disk_full_error(bounds_));
    // A write larger than the look interval is judged against the whole room at once.
    room_ = std::max(room_, bytes);
  }
  room_ -= bytes;
  written_ += bytes;
  return {};
}

}  // namespace kelmoran::api
