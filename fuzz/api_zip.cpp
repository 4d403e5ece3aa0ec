// Pack archives arrive from the server: whatever the bytes, extraction ends in success or an
// error, and nothing is ever written outside the destination folder.
#include "api/archive.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string templ = (fs::temp_directory_path() / "kelmoran-fuzz-zip-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    return fs::path(templ);
  }();
  static const bool cleaned_at_exit = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    return true;
  }();
  (void)cleaned_at_exit;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = work_dir();
  const fs::path archive = dir / "in.zip";
  const fs::path out = dir / "out" / "pack";
  {
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto result = kelmoran::api::extract_zip(archive, out);
  if (!result && result.error().message.empty()) std::abort();
  // Only the archive and the destination's own folder may exist beside each other.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename();
    if (name != "in.zip" && name != "out") std::abort();
  }
  for (fs::directory_iterator it(dir / "out", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != "pack") std::abort();
  }
  for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_symlink()) std::abort();
  }
  fs::remove_all(dir / "out", ec);
  return 0;
}
