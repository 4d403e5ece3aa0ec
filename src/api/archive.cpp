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

// What libzip reads of an archive before it hands anything back: the last 65,578 bytes (an end
// record of 22 bytes, a comment of up to 65,536 bytes as it counts them, and the zip64 locator
// before the record), in which it takes every end record's signature for an end record and reads
// the whole directory of each that passes its first checks, by the directory's declared size:
// past a count that is not zip64's it goes on reading while directory bytes remain (the count may
// have been kept modulo 65,536), and a header that runs past the declared end turns what is left
// to read into a number near 2^64. So the directory is weighed here first, by the same rules, and
// libzip is let near the file only when what it would read is bounded by the entries allowed.
constexpr std::uint64_t kSearchBytes = 65536 + 22 + 20;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kHeaderSignature = 0x02014b50;
constexpr std::uint64_t kEndBytes = 22;
constexpr std::uint64_t kLocatorBytes = 20;
constexpr std::uint64_t kEnd64Bytes = 56;
constexpr std::uint64_t kHeaderBytes = 46;

// A directory an end record declares, as libzip reads that record.
struct Declared {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool zip64 = false;
};

// The directory the end record at `at` in `tail` (the file's last bytes, from `tail_at`) declares,
// or none when libzip drops the record before reading any directory. For a zip64 record, libzip's
// first checks are not all repeated: a record kept here that libzip would drop costs only a walk.
std::optional<Declared> declared_at(int fd, const std::vector<unsigned char>& tail, std::uint64_t tail_at,
                                    std::uint64_t at) {
  const unsigned char* end = tail.data() + at;
  const std::uint64_t end_pos = tail_at + at;
  Declared out;
  if (at >= kLocatorBytes && le32(end - kLocatorBytes) == kLocatorSignature) {
    // A locator before the record: libzip reads the zip64 record, whatever the record's own fields say.
    unsigned char end64[kEnd64Bytes];
    if (!read_at(fd, le64(end - kLocatorBytes + 8), end64, sizeof end64) || le32(end64) != kEnd64Signature) {
      return std::nullopt;
    }
    out.entries = std::max(le64(end64 + 24), le64(end64 + 32));
    out.size = le64(end64 + 40);
    out.offset = le64(end64 + 48);
    out.zip64 = true;
  } else {
    // One disk only, the same count on it as in all, and a comment that ends inside the file.
    if (le32(end + 4) != 0 || le16(end + 8) != le16(end + 10)) return std::nullopt;
    if (le16(end + 20) > tail.size() - at - kEndBytes) return std::nullopt;
    out.entries = le16(end + 10);
    out.size = le32(end + 12);
    out.offset = le32(end + 16);
  }
  // The directory lies before its end record.
  if (out.offset > end_pos || out.size > end_pos - out.offset) return std::nullopt;
  return out;
}

// The headers of the declared directory, read one after another up to its declared end: for each,
// whether its stored name holds a NUL byte. Refused as too large at the (max_entries + 1)th
// header, and as inconsistent when a header is damaged or runs past the declared end, or when the
// headers read are not as many as declared (zip64), or as many modulo 65,536 (libzip's reading).
tl::expected<std::vector<bool>, ApiError> walk(int fd, const Declared& dir, const DiskBounds& bounds) {
  std::vector<bool> out;
  std::string name;
  unsigned char header[kHeaderBytes];
  const std::uint64_t stop = dir.offset + dir.size;
  std::uint64_t at = dir.offset;
  while (at < stop) {
    if (stop - at < kHeaderBytes) return tl::unexpected(zip_code_error(ZIP_ER_INCONS));
    if (!read_at(fd, at, header, sizeof header)) return tl::unexpected(zip_code_error(ZIP_ER_READ));
    if (le32(header) != kHeaderSignature) return tl::unexpected(zip_code_error(ZIP_ER_INCONS));
    const std::uint64_t entry_size =
        kHeaderBytes + std::uint64_t{le16(header + 28)} + le16(header + 30) + le16(header + 32);
    if (entry_size > stop - at) return tl::unexpected(zip_code_error(ZIP_ER_INCONS));
    name.resize(le16(header + 28));
    if (!read_at(fd, at + kHeaderBytes, name.data(), name.size())) return tl::unexpected(zip_code_error(ZIP_ER_READ));
    out.push_back(name.find('\0') != std::string::npos);
    if (out.size() > bounds.max_entries) return tl::unexpected(too_many_entries_error(bounds));
    at += entry_size;
  }
  const std::uint64_t count = out.size();
  const bool as_declared = dir.zip64 ? count == dir.entries : count >= dir.entries && (count - dir.entries) % 65536 == 0;
  if (!as_declared) return tl::unexpected(zip_code_error(ZIP_ER_INCONS));
  return out;
}

// For each entry of the central directory libzip will read, whether its stored name holds a NUL
// byte: libzip hands such a name back with the NUL turned into a space, so only the raw bytes
// tell. Refused before libzip opens the file: a directory of more than bounds.max_entries entries
// (declared or read), one that does not end where it is declared to, and an archive with more
// than one end record that leads to a directory (libzip would read each, and which one it then
// keeps is its own choice; an end record of an empty directory costs it nothing and loses to any
// other). None when libzip finds nothing to read: it then fails with its own description.
tl::expected<std::optional<std::vector<bool>>, ApiError> read_directory(int fd, const DiskBounds& bounds) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return tl::unexpected(os_error(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < kEndBytes) return std::nullopt;
  const std::uint64_t tail_size = std::min(size, kSearchBytes);
  const std::uint64_t tail_at = size - tail_size;
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, tail_at, tail.data(), tail.size())) return tl::unexpected(zip_code_error(ZIP_ER_READ));
  std::optional<Declared> directory;
  int directories = 0;
  bool empty = false;
  for (std::uint64_t at = 0; at + kEndBytes <= tail_size; ++at) {
    if (le32(tail.data() + at) != kEndSignature) continue;
    const auto dir = declared_at(fd, tail, tail_at, at);
    if (!dir) continue;
    if (dir->size == 0) {
      // Nothing to read: libzip takes it as an empty archive when it declares no entry.
      empty = empty || dir->entries == 0;
      continue;
    }
    // A directory that does not begin with a header is dropped at its first read.
    unsigned char signature[4];
    if (!read_at(fd, dir->offset, signature, sizeof signature) || le32(signature) != kHeaderSignature) continue;
    if (dir->entries > bounds.max_entries) return tl::unexpected(too_many_entries_error(bounds));
    directory = dir;
    ++directories;
  }
  if (directories > 1) return tl::unexpected(zip_code_error(ZIP_ER_INCONS));
  if (!directory) return empty ? std::optional<std::vector<bool>>(std::vector<bool>{}) : std::nullopt;
  auto nul = walk(fd, *directory, bounds);
  if (!nul) return tl::unexpected(std::move(nul.error()));
  return std::optional<std::vector<bool>>(std::move(*nul));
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
  // What libzip would read is weighed before it reads it.
  const auto directory = read_directory(file.fd, bounds);
  if (!directory) return tl::unexpected(directory.error());
  const auto& nul_names = *directory;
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
  // files takes a block and an inode for each. (The entries themselves were counted in the walk.)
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
