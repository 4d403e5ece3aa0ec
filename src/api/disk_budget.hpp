#pragma once
// What one download or one installation may write: a bound per pack and a floor of free space
// kept on the packs folder's disk, so a hostile or broken archive cannot fill the player's disk
// (where their save lives too).

#include "api/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>

namespace kelmoran::api {

inline constexpr std::uint64_t kMaxPackBytes = 2ULL << 30;
inline constexpr std::uint64_t kMinFreeBytes = 64ULL << 20;
// Files and folders one pack may hold: real packs hold a few dozen, and every one costs an inode
// and a block however small it is.
inline constexpr std::uint64_t kMaxPackEntries = 10'000;
// What the file system takes for a file beyond its bytes: its data rounded up to a whole block,
// and an inode and a directory entry (counted as one more block). A folder costs one block.
inline constexpr std::uint64_t kFileBlockBytes = 4096;
inline constexpr std::uint64_t kFileOverheadBytes = 4096;

// The disk a file of `bytes` bytes takes, as counted against the bounds (saturating).
std::uint64_t file_cost(std::uint64_t bytes);

struct DiskBounds {
  // The most bytes one download, or one installation's extracted files, may write.
  std::uint64_t max_pack_bytes = kMaxPackBytes;
  // The free space the packs folder's file system keeps; writing that would go below it stops.
  std::uint64_t min_free_bytes = kMinFreeBytes;
  // The most files and folders one installation may make, or one upload may send.
  std::uint64_t max_entries = kMaxPackEntries;
};

ApiError pack_too_large_error(const DiskBounds& bounds);
ApiError disk_full_error(const DiskBounds& bounds);
// Too many files and folders (ErrorKind::PackTooLarge: the player hears the same "too large").
ApiError too_many_entries_error(const DiskBounds& bounds);

// Counts the bytes one operation writes (each file at its file_cost) under `folder` and refuses the write that would pass
// either bound. The free space is looked at again at least every kLookEvery bytes, so other
// writers on the same disk are noticed too.
class DiskBudget {
public:
  static constexpr std::uint64_t kLookEvery = 1ULL << 20;

  DiskBudget(std::filesystem::path folder, DiskBounds bounds) : folder_(std::move(folder)), bounds_(bounds) {}

  // Before writing `bytes` more.
  tl::expected<void, ApiError> take(std::uint64_t bytes);
  // Before starting on what is declared to come (an archive's stated sizes): refused at once
  // when it alone would pass a bound.
  tl::expected<void, ApiError> expect(std::uint64_t bytes);

private:
  tl::expected<std::uint64_t, ApiError> room_now();

  std::filesystem::path folder_;
  DiskBounds bounds_;
  std::uint64_t written_ = 0;
  // What may still be written before the free space is looked at again.
  std::uint64_t room_ = 0;
};

}  // namespace kelmoran::api
