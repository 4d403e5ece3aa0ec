#pragma once
// A small disk of the test's own: a tmpfs of a given size mounted on a fresh temporary folder,
// which the test can fill up or make read-only and then give back, the way a player's disk runs
// full or a volume is remounted. Mounting needs root (CAP_SYS_ADMIN); where it is refused,
// mounted() is false and the test skips. The mount is detached and its folder removed at the end.

#include "support/temp_dir.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace test_support {

class SmallDisk {
public:
  explicit SmallDisk(std::size_t bytes) : folder_("kelmoran-disk"), size_("size=" + std::to_string(bytes)) {
    mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, size_.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path operator/(const std::string& rel) const { return folder_.path() / rel; }

  // Writes a filler file until the disk has no byte left.
  void fill() {
    std::ofstream out(filler(), std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    // The last partial block may still fit byte by byte.
    out.clear();
    while (out.put('x') && out.flush()) {
    }
  }
  // Gives the filler's space back.
  void free_space() {
    std::error_code ec;
    std::filesystem::remove(filler(), ec);
  }
  // Remounts the disk read-only (true) or writable again (false).
  bool read_only(bool on) {
    const unsigned long flags = MS_REMOUNT | (on ? MS_RDONLY : 0UL);
    return ::mount("tmpfs", folder_.path().c_str(), "tmpfs", flags, size_.c_str()) == 0;
  }

private:
  std::filesystem::path filler() const { return folder_.path() / ".filler"; }

  TempDir folder_;
  std::string size_;
  bool mounted_ = false;
};

}  // namespace test_support
