// Downloads and installations stop before a pack from outside fills the disk: archive bombs made
// here (zeros, and many entries sharing one stretch of data) against the bound per pack and the
// free space kept, on a small disk of the test's own. Each stops cleanly: the old pack kept,
// nothing of the installation's own left, and a failure kind the player hears in their language.
#include "api/archive.hpp"
#include "api/download.hpp"
#include "game/api_packserver.hpp"
#include "game/api_zip_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelmoran::api::DiskBounds;
using kelmoran::api::ErrorKind;
using kelmoran::testing::read_bytes;
using kelmoran::testing::write_bytes;
using kelmoran::testing::ZipEntry;

constexpr std::uint64_t kMiB = 1 << 20;

std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// One stored entry's data written once, and `entries` central-directory records that all point
// at it under different names: a small file that declares entries × data bytes.
void write_overlapping_zip(const fs::path& path, std::size_t entries, const std::string& data) {
  const std::uint32_t crc = crc32(data);
  const auto size = static_cast<std::uint32_t>(data.size());
  std::string zip;
  const auto header = [&](std::string& out, bool central, const std::string& name) {
    put32(out, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(out, 20);
    put16(out, 20);  // version needed
    put16(out, 0);   // flags
    put16(out, 0);   // stored
    put32(out, 0);   // time and date
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);  // extra
    if (central) {
      put16(out, 0);  // comment
      put16(out, 0);  // disk
      put16(out, 0);  // internal attributes
      put32(out, 0);  // external attributes
      put32(out, 0);  // every entry's local header is the first
    }
    out += name;
  };
  header(zip, false, "s0.ogg");
  zip += data;
  const auto directory_at = static_cast<std::uint32_t>(zip.size());
  for (std::size_t i = 0; i < entries; ++i) header(zip, true, "s" + std::to_string(i) + ".ogg");
  const auto directory_size = static_cast<std::uint32_t>(zip.size() - directory_at);
  put32(zip, 0x06054b50);
  put32(zip, 0);
  put16(zip, static_cast<std::uint32_t>(entries));
  put16(zip, static_cast<std::uint32_t>(entries));
  put32(zip, directory_size);
  put32(zip, directory_at);
  put16(zip, 0);
  write_bytes(path, zip);
}

std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? read_bytes(e.path()) : "";
  }
  return out;
}

// A packs folder on a small disk with the pack "Rock" installed.
struct SmallPacks {
  test_support::SmallDisk disk{48 * kMiB};
  fs::path packs() const { return disk / "packs"; }
  SmallPacks() {
    if (!disk.mounted()) return;
    fs::create_directories(packs() / "Rock");
    write_bytes(packs() / "Rock" / "bpm.txt", "500,500,");
    write_bytes(packs() / "Rock" / "a1.ogg", "old a1");
  }
  void expect_only_rock(const std::string& label) const {
    EXPECT_EQ(tree(packs()), (std::map<std::string, std::string>{
                                 {"Rock", ""}, {"Rock/bpm.txt", "500,500,"}, {"Rock/a1.ogg", "old a1"}}))
        << label;
  }
};

TEST(ApiDiskBounds, ArchiveBombsStopBeforeTheyAreUnpacked) {
  const struct {
    std::string label;
    bool overlapping;  // else one entry of zeros, deflated
    DiskBounds bounds;
    ErrorKind kind;
  } cases[] = {
      {"zeros past the bound per pack", false, {8 * kMiB, 0}, ErrorKind::PackTooLarge},
      {"shared data past the bound per pack", true, {8 * kMiB, 0}, ErrorKind::PackTooLarge},
      {"zeros past the free space kept", false, {kelmoran::api::kMaxPackBytes, 32 * kMiB}, ErrorKind::DiskFull},
      {"shared data past the free space kept", true, {kelmoran::api::kMaxPackBytes, 32 * kMiB}, ErrorKind::DiskFull},
  };
  for (const auto& c : cases) {
    SmallPacks small;
    if (!small.disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
    const fs::path zip = small.packs() / ".kelmoran-download-bomb01";
    if (c.overlapping) {
      write_overlapping_zip(zip, 400, std::string(64 * 1024, 'z'));  // 25 MiB declared
    } else {
      kelmoran::testing::write_zip(
          zip, {ZipEntry::file("bpm.txt", "400,400,"), ZipEntry::file("a1.ogg", std::string(24 * kMiB, '\0'), ZIP_CM_DEFLATE)});
    }
    ASSERT_LT(fs::file_size(zip), 1 * kMiB) << c.label;
    const auto result = kelmoran::api::install_pack(zip, small.packs(), "Rock", c.bounds);
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().kind, c.kind) << c.label << ": " << result.error().message;
    small.expect_only_rock(c.label);
  }
}

// Every file and folder takes an inode and a block however few its bytes: an archive of many tiny
// entries is weighed at that cost, and refused whole before anything is written.
TEST(ApiDiskBounds, ArchivesOfManyEntriesAreWeighedAtTheirDiskCost) {
  const auto tiny_files = [](std::size_t n) {
    std::vector<ZipEntry> entries{ZipEntry::file("bpm.txt", "400,400,")};
    for (std::size_t i = 0; i < n; ++i) entries.push_back(ZipEntry::file("s" + std::to_string(i) + ".ogg", "x"));
    return entries;
  };
  const std::vector<ZipEntry> two_folders{ZipEntry::file("bpm.txt", "400,400,"), ZipEntry::file("a/1.ogg", "1"),
                                          ZipEntry::file("b/2.ogg", "2")};
  std::string deep;
  for (int i = 0; i < 10'001; ++i) deep += "d/";
  const struct {
    std::string label;
    std::vector<ZipEntry> entries;  // none: 10,001 entries of one byte sharing their data
    DiskBounds bounds;
    bool installs;
  } cases[] = {
      {"10,001 one-byte files", {}, {}, false},
      {"a file under 10,001 folders", {ZipEntry::file("bpm.txt", "400,400,"), ZipEntry::file(deep + "a.ogg", "x")}, {}, false},
      // 8 KiB each against 1 MiB, though their bytes are a few hundred.
      {"300 one-byte files in 1 MiB", tiny_files(300), {kMiB, 0}, false},
      {"100 one-byte files in 1 MiB", tiny_files(100), {kMiB, 0}, true},
      // Three files and the two folders they make: five entries, against a bound of four and of five.
      {"past the bound on entries", two_folders, {kelmoran::api::kMaxPackBytes, 0, 4}, false},
      {"as many as the bound on entries", two_folders, {kelmoran::api::kMaxPackBytes, 0, 5}, true},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    const fs::path packs = dir.path() / "packs";
    fs::create_directories(packs / "Rock");
    write_bytes(packs / "Rock" / "bpm.txt", "500,500,");
    const fs::path zip = packs / ".kelmoran-download-many01";
    if (c.entries.empty()) {
      write_overlapping_zip(zip, 10'001, "x");
    } else {
      kelmoran::testing::write_zip(zip, c.entries);
    }
    const auto result = kelmoran::api::install_pack(zip, packs, "Rock", c.bounds);
    if (c.installs) {
      EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error().message;
      EXPECT_EQ(read_bytes(packs / "Rock" / "bpm.txt"), "400,400,") << c.label;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().kind, ErrorKind::PackTooLarge) << c.label << ": " << result.error().message;
    EXPECT_EQ(tree(packs), (std::map<std::string, std::string>{{"Rock", ""}, {"Rock/bpm.txt", "500,500,"}})) << c.label;
  }
}

// An archive's directory written piece by piece at the end of a file, where a directory may
// declare more than is written: the rest is a hole, so a directory of a million entries costs
// the test the few it writes.
class SparseZip {
public:
  explicit SparseZip(const fs::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot create " + path.string());
  }
  ~SparseZip() { ::close(fd_); }
  SparseZip(const SparseZip&) = delete;
  SparseZip& operator=(const SparseZip&) = delete;

  struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  // `written` headers of stored files, then a hole to the length of `declared` such headers.
  Directory directory(std::uint64_t written, std::uint64_t declared) {
    std::string headers;
    for (std::uint64_t i = 0; i < written; ++i) {
      const std::string name = fmt::format("s{:07}.ogg", i);
      put32(headers, 0x02014b50);
      put16(headers, 20);
      put16(headers, 20);
      for (int k = 0; k < 5; ++k) put32(headers, 0);  // flags, method, time, date, checksum, sizes
      put16(headers, static_cast<std::uint32_t>(name.size()));
      for (int k = 0; k < 4; ++k) put16(headers, 0);  // extra, comment, disk, internal attributes
      put32(headers, 0);                              // external attributes
      put32(headers, 0);                              // the local header's offset
      headers += name;
    }
    const Directory out{end_, declared * (headers.size() / std::max<std::uint64_t>(written, 1))};
    append(headers);
    end_ = out.offset + out.size;
    return out;
  }
  // The end record (and for zip64 its record and locator before it) of a directory.
  void end_record(std::uint64_t entries, Directory dir, bool zip64) {
    std::string out;
    if (zip64) {
      const std::uint64_t record = end_;
      put32(out, 0x06064b50);
      put64(out, 44);
      put16(out, 45);
      put16(out, 45);
      put32(out, 0);
      put32(out, 0);
      put64(out, entries);
      put64(out, entries);
      put64(out, dir.size);
      put64(out, dir.offset);
      put32(out, 0x07064b50);
      put32(out, 0);
      put64(out, record);
      put32(out, 1);
    }
    put32(out, 0x06054b50);
    put32(out, 0);  // one disk
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries & 0xFFFF));
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries & 0xFFFF));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(dir.size));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(dir.offset));
    put16(out, 0);
    append(out);
  }
  void append(const std::string& bytes) {
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(end_)) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot write the archive");
    }
    end_ += bytes.size();
  }

private:
  int fd_;
  std::uint64_t end_ = 0;
};

// libzip reads a whole directory before it says how many entries it holds, and reads on past a
// count that lies low or was kept modulo 65,536 while directory bytes remain. Each of these
// directories is refused while it is walked here, before libzip reads it: those of many entries
// stop at the first header past the bound, before the hole after it, which libzip would have
// reached and failed at in other words.
TEST(ApiDiskBounds, ADirectoryIsWeighedByItsHeadersBeforeTheZipLibraryReadsIt) {
  using Dir = SparseZip::Directory;
  constexpr std::uint64_t kValid = kelmoran::api::kMaxPackEntries + 1;
  // 16 times 65,536 and 1,000: the 16-bit count reads 1,000.
  constexpr std::uint64_t kMany = 16 * 65536 + 1000;
  const std::string too_many = kelmoran::api::too_many_entries_error(DiskBounds{}).message;
  const std::string inconsistent = "Zip archive inconsistent";
  const struct {
    std::string label;
    std::function<void(SparseZip&)> build;
    std::string error;
  } cases[] = {
      {"valid up to entry 10,001, the rest a hole, its zip64 count honest",
       [&](SparseZip& z) { z.end_record(kMany, z.directory(kValid, kMany), true); }, too_many},
      {"valid up to entry 10,001, the rest a hole, its count lying low",
       [&](SparseZip& z) { z.end_record(10, z.directory(kValid, kMany), false); }, too_many},
      {"valid up to entry 10,001, the rest a hole, its count modulo 65,536",
       [&](SparseZip& z) { z.end_record(kMany, z.directory(kValid, kMany), false); }, too_many},
      {"valid up to entry 10,001, the rest a hole, its zip64 count lying low",
       [&](SparseZip& z) { z.end_record(10, z.directory(kValid, kMany), true); }, too_many},
      {"valid up to entry 10,001, the rest a hole, bytes after the end record",
       [&](SparseZip& z) {
         z.end_record(10, z.directory(kValid, kMany), false);
         z.append("left over");
       },
       too_many},
      {"a header runs past the declared end",
       [&](SparseZip& z) {
         const Dir d = z.directory(3, 3);
         z.end_record(3, Dir{d.offset, d.size - 10}, false);
       },
       inconsistent},
      {"bytes left after the last header",
       [&](SparseZip& z) {
         const Dir d = z.directory(3, 3);
         z.append(std::string(10, '\0'));
         z.end_record(3, Dir{d.offset, d.size + 10}, false);
       },
       inconsistent},
      {"fewer headers than declared",
       [&](SparseZip& z) { z.end_record(4, z.directory(3, 3), false); }, inconsistent},
      // libzip reads the directory of every end record in the file's last 64 KiB.
      {"a second end record leads to a hidden directory of 10,001 entries",
       [&](SparseZip& z) {
         z.end_record(10, z.directory(kValid, kMany), false);
         z.end_record(1, z.directory(1, 1), false);
       },
       inconsistent},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    const fs::path zip = dir / "many.zip";
    {
      SparseZip z(zip);
      c.build(z);
    }
    const auto result = kelmoran::api::extract_zip(zip, dir / "out");
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().message, c.error) << c.label;
    EXPECT_EQ(result.error().kind, c.error == too_many ? ErrorKind::PackTooLarge : ErrorKind::Other) << c.label;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.label;
  }
}

// A download has no size to declare: its bytes are counted as they arrive.
TEST(ApiDiskBounds, ADownloadStopsAtEitherBound) {
  kelmoran::testing::PackServer server;
  fs::create_directories(server.root() / "Big");
  write_bytes(server.root() / "Big" / "bpm.txt", "500,500,");
  std::string noise(12 * kMiB, '\0');
  std::mt19937 random(7);
  for (auto& c : noise) c = static_cast<char>(random());
  write_bytes(server.root() / "Big" / "a1.ogg", noise);  // stored as it is: 12 MiB to download
  test_support::ScopedEnv env("KELMORAN_API", server.url());

  const struct {
    std::string label;
    DiskBounds bounds;
    ErrorKind kind;
  } cases[] = {
      {"past the bound per pack", {4 * kMiB, 0}, ErrorKind::PackTooLarge},
      {"past the free space kept", {kelmoran::api::kMaxPackBytes, 40 * kMiB}, ErrorKind::DiskFull},
  };
  for (const auto& c : cases) {
    SmallPacks small;
    if (!small.disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
    const auto result = kelmoran::api::fetch_pack(small.packs(), "Big", kelmoran::api::kFetchTimeout, c.bounds);
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().kind, c.kind) << c.label << ": " << result.error().message;
    small.expect_only_rock(c.label);
  }
  // With no floor, the disk itself runs out: that is a full disk too.
  test_support::SmallDisk tiny(4 * kMiB);
  if (!tiny.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  const auto result = kelmoran::api::fetch_pack(tiny / "packs", "Big", kelmoran::api::kFetchTimeout, {kelmoran::api::kMaxPackBytes, 0});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::DiskFull) << result.error().message;
  EXPECT_TRUE(fs::is_empty(tiny / "packs"));
}

}  // namespace
