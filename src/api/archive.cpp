#include "api/archive.hpp"

#include "api/os_error.hpp"
#include "base/saturating.hpp"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace kelmoran::api {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 8192;

ApiError zip_code_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  ApiError out{zip_error_strerror(&error), 0};
  zip_error_fini(&error);
  return out;
}

ApiError zip_error(zip_error_t* error) { return ApiError{zip_error_strerror(error), 0}; }

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The entry's place under the destination as its normal components, or none when it must be
// skipped: an absolute name, or one that climbs above the destination at any point.
std::optional<std::vector<std::string_view>> entry_components(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

bool read_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) { return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }
std::uint64_t le64(const unsigned char* p) { return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// For each entry of the central directory, whether its stored name holds a NUL byte. libzip hands
// such a name back with the NUL turned into a space, so only the raw bytes tell. None when the
// directory cannot be walked here (libzip then has the last word on the archive).
std::optional<std::vector<bool>> names_with_nul(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, size - tail_size, tail.data(), tail.size())) return std::nullopt;
  std::optional<std::uint64_t> end_at;
  for (std::uint64_t i = tail_size - 22 + 1; i-- > 0;) {
    const unsigned char* p = tail.data() + i;
    if (le32(p) == 0x06054b50 && i + 22 + le16(p + 20) == tail_size) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return std::nullopt;
  const unsigned char* end = tail.data() + *end_at;
  const std::uint64_t end_pos = size - tail_size + *end_at;
  std::uint64_t entries = le16(end + 10);
  std::uint64_t dir_size = le32(end + 12);
  std::uint64_t dir_offset = le32(end + 16);
  if (entries == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
    unsigned char locator[20];
    if (end_pos < 20 || !read_at(fd, end_pos - 20, locator, sizeof locator) || le32(locator) != 0x07064b50) {
      return std::nullopt;
    }
    unsigned char end64[56];
    if (!read_at(fd, le64(locator + 8), end64, sizeof end64) || le32(end64) != 0x06064b50) return std::nullopt;
    entries = le64(end64 + 32);
    dir_size = le64(end64 + 40);
    dir_offset = le64(end64 + 48);
  }
  unsigned char header[46];
  // Data put before the archive shifts every offset: the directory then ends where the end record begins.
  if (!read_at(fd, dir_offset, header, sizeof header) || le32(header) != 0x02014b50) {
    if (dir_size > end_pos) return std::nullopt;
    dir_offset = end_pos - dir_size;
  }
  std::vector<bool> out;
  std::string name;
  std::uint64_t at = dir_offset;
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (!read_at(fd, at, header, sizeof header) || le32(header) != 0x02014b50) return std::nullopt;
    const std::uint16_t name_size = le16(header + 28);
    name.resize(name_size);
    if (!read_at(fd, at + sizeof header, name.data(), name.size())) return std::nullopt;
    out.push_back(name.find('\0') != std::string::npos);
    at += sizeof header + name_size + le16(header + 30) + le16(header + 32);
  }
  return out;
}

bool is_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  // Unix systems keep the file mode in the high half.
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

tl::expected<void, ApiError> extract_file(zip_t* archive, zip_uint64_t index, const fs::path& target,
                                          DiskBudget& budget) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return tl::unexpected(os_error(ec));
  // Never through a link: the destination is ours, and nothing in it should point elsewhere.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.fd < 0) return tl::unexpected(os_error(errno));
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return tl::unexpected(zip_error(zip_get_error(archive)));
  // The inode and directory entry before any byte, and the last block's unused part after.
  if (auto allowed = budget.take(kFileOverheadBytes); !allowed) return allowed;
  std::uint64_t written = 0;
  std::array<char, kChunk> buffer;
  while (true) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    // The checksum is tested as the end of the entry is read.
    if (n < 0) return tl::unexpected(zip_error(zip_file_get_error(entry.get())));
    if (n == 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    // Counted as written, not as declared: a header may understate what its entry inflates to.
    if (auto allowed = budget.take(piece.size()); !allowed) return allowed;
    if (auto put = write_all(out.fd, piece); !put) return put;
    written += piece.size();
  }
  if (const std::uint64_t tail = written % kFileBlockBytes; tail != 0) {
    if (auto allowed = budget.take(kFileBlockBytes - tail); !allowed) return allowed;
  }
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return tl::unexpected(os_error(errno));
  }
  out.fd = -1;
  return {};
}


// What extracting an archive would put on the disk, from its directory alone.
struct Planned {
  // Files and distinct folders made under the destination.
  std::uint64_t entries = 0;
  // Their disk cost: each file at file_cost of its declared size, each folder one overhead.
  std::uint64_t cost = 0;
};

// Folders are told apart by a hash of their components, built as the name is walked, so a name
// of thousands of components costs its length, not its square; the walk stops once the bound on
// entries is passed.
Planned plan(zip_t* archive, zip_uint64_t count, std::uint64_t max_entries) {
  Planned out;
  std::unordered_set<std::uint64_t> folders;
  for (zip_uint64_t i = 0; i < count && out.entries <= max_entries; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 || st.name == nullptr) continue;
    const std::string_view name(st.name);
    const auto parts = entry_components(name);
    if (!parts || parts->empty()) continue;
    const bool folder = name.ends_with('/') || name.ends_with('\\');
    const std::size_t made_folders = folder ? parts->size() : parts->size() - 1;
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t k = 0; k < made_folders && out.entries <= max_entries; ++k) {
      hash = (hash ^ std::hash<std::string_view>{}((*parts)[k])) * 1099511628211ULL + k;
      if (folders.insert(hash).second) {
        ++out.entries;
        out.cost = quorvane::base::saturating_add(out.cost, kFileOverheadBytes);
      }
    }
    if (folder) continue;
    ++out.entries;
    // An entry that declares no size still makes a file.
    out.cost = quorvane::base::saturating_add(out.cost, file_cost((st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0));
  }
  return out;
}

}  // namespace

tl::expected<void, ApiError> extract_zip(const fs::path& archive_path, const fs::path& destination,
                                         DiskBounds bounds) {
  Fd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return tl::unexpected(os_error(errno));
  const auto nul_names = names_with_nul(file.fd);
  int code = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_fdopen(file.fd, ZIP_RDONLY, &code));
  if (!archive) return tl::unexpected(zip_code_error(code));
  file.fd = -1;  // the archive owns it now

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // Names are checked against the raw directory: where it reads differently from libzip's view,
  // no entry's name can be trusted.
  if (!nul_names || nul_names->size() != static_cast<std::uint64_t>(count)) {
    return tl::unexpected(zip_code_error(ZIP_ER_INCONS));
  }
  // What the archive would make, summed before anything is written: a small archive of entries
  // that all point at the same data (or of zeros) can declare gigabytes, and one of many tiny
  // files takes a block and an inode for each.
  if (static_cast<std::uint64_t>(count) > bounds.max_entries) return tl::unexpected(too_many_entries_error(bounds));
  const Planned planned = plan(archive.get(), static_cast<zip_uint64_t>(count), bounds.max_entries);
  if (planned.entries > bounds.max_entries) return tl::unexpected(too_many_entries_error(bounds));
  if (planned.cost > bounds.max_pack_bytes) return tl::unexpected(pack_too_large_error(bounds));

  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return tl::unexpected(os_error(ec));
  DiskBudget budget(destination, bounds);
  if (auto room = budget.expect(planned.cost); !room) return tl::unexpected(std::move(room.error()));
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    if (zip_stat_index(archive.get(), index, 0, &st) != 0) return tl::unexpected(zip_error(zip_get_error(archive.get())));
    if ((st.valid & ZIP_STAT_NAME) == 0 || st.name == nullptr) continue;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
      return tl::unexpected(zip_code_error(ZIP_ER_ENCRNOTSUPP));
    }
    // libzip would also decode bzip2, xz and others; a pack holds only what every reader takes.
    if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 ||
        (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
      return tl::unexpected(zip_code_error(ZIP_ER_COMPNOTSUPP));
    }
    const std::string_view name(st.name);
    if ((*nul_names)[index] || is_link(archive.get(), index)) continue;
    const auto parts = entry_components(name);
    if (!parts || parts->empty()) continue;
    fs::path target = destination;
    for (const auto part : *parts) target /= fs::path(std::string(part));

    if (name.ends_with('/') || name.ends_with('\\')) {
      fs::create_directories(target, ec);
      if (ec) return tl::unexpected(os_error(ec));
      continue;
    }
    if (auto extracted = extract_file(archive.get(), index, target, budget); !extracted) return extracted;
  }
  return {};
}

}  // namespace kelmoran::api
