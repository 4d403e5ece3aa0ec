#include "api/download.hpp"

#include "api/archive.hpp"
#include "api/client.hpp"
#include "api/disk_budget.hpp"
#include "api/os_error.hpp"
#include "api/pack_name.hpp"
#include "base/utf8.hpp"
#include "state/pack.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kelmoran::api {
namespace {

namespace fs = std::filesystem;

// The names of the installation's own files in the packs folder: short, so that every name
// safe_pack_name accepts still fits the file system's limit beside them, and never a pack's
// (safe_pack_name refuses anything that begins with kWorkFilePrefix).
constexpr std::string_view kDownloadPrefix = ".kelmoran-download-";
// The old pack's name while the fallback swap (two renames) is under way.
constexpr std::string_view kOldPrefix = ".kelmoran-old-";
constexpr std::string_view kUnique = "XXXXXX";

// A fresh, unused name for one of our own files or folders: `prefix` and six random characters.
std::string unique_template(const fs::path& folder, std::string_view prefix) {
  return (folder / fs::path(std::string(prefix) + std::string(kUnique))).string();
}

// The download's own file, made under a fresh name of our own so nothing else can be in its
// way: removed on failure only while the path still names the very file this call made.
class TempFile {
public:
  TempFile(const fs::path& folder, DiskBounds bounds) : folder_(folder), budget_(folder, bounds) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  tl::expected<void, ApiError> create() {
    std::string path = unique_template(folder_, kDownloadPrefix);
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) return tl::unexpected(os_error(errno));
    path_ = path;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return tl::unexpected(os_error(errno));
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return {};
  }

  const fs::path& path() const { return path_; }

  tl::expected<void, ApiError> write(std::string_view data) {
    if (auto allowed = budget_.take(data.size()); !allowed) return allowed;
    return write_all(fd_, data);
  }

  tl::expected<void, ApiError> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return tl::unexpected(os_error(errno));
    return {};
  }

  void remove_own() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (path_.empty()) return;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_) {
      ::unlink(path_.c_str());
    }
  }

private:
  fs::path folder_;
  DiskBudget budget_;
  fs::path path_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

bool is_folder_no_link(const fs::path& path, bool& exists, int& error) {
  struct stat st {};
  error = 0;
  if (::lstat(path.c_str(), &st) != 0) {
    exists = false;
    error = errno == ENOENT ? 0 : errno;
    return false;
  }
  exists = true;
  return S_ISDIR(st.st_mode);
}

bool playable(const fs::path& folder) {
  struct stat st {};
  if (::lstat((folder / "bpm.txt").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto pack = pack::Pack::load(folder);
  return pack && pack->levels > 0;
}

// Puts the staged folder at the destination in one step; the old folder, if any, ends up under
// the staging name.
tl::expected<void, ApiError> swap_in(const fs::path& stage, const fs::path& destination, bool replace,
                                     const fs::path& packs_dir) {
  const unsigned flags = replace ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, stage.c_str(), AT_FDCWD, destination.c_str(), flags) == 0) return {};
  const int code = errno;
  if (code != EINVAL && code != ENOSYS) return tl::unexpected(os_error(code));
  // File systems without atomic exchange (FAT on a removable drive): two renames, so a kill in
  // between leaves the pack missing (downloaded again later), never half of one.
  if (replace) {
    // An empty folder of a fresh name of our own holds the place; a rename replaces it.
    std::string old_name = unique_template(packs_dir, kOldPrefix);
    if (::mkdtemp(old_name.data()) == nullptr) return tl::unexpected(os_error(errno));
    const fs::path old = old_name;
    if (::rename(destination.c_str(), old.c_str()) != 0) {
      const int failed = errno;
      ::rmdir(old.c_str());
      return tl::unexpected(os_error(failed));
    }
    if (::rename(stage.c_str(), destination.c_str()) != 0) {
      const int failed = errno;
      ::rename(old.c_str(), destination.c_str());
      return tl::unexpected(os_error(failed));
    }
    if (::rename(old.c_str(), stage.c_str()) != 0) {
      std::error_code ec;
      fs::remove_all(old, ec);
    }
    return {};
  }
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0) return tl::unexpected(os_error(EEXIST));
  if (::rename(stage.c_str(), destination.c_str()) != 0) return tl::unexpected(os_error(errno));
  return {};
}

tl::expected<void, ApiError> install_staged(const fs::path& archive, const fs::path& packs_dir, std::string_view name,
                                            DiskBounds bounds) {
  const fs::path destination = packs_dir / fs::path(std::string(name));

  bool exists = false;
  int error = 0;
  const bool folder = is_folder_no_link(destination, exists, error);
  if (error != 0) return tl::unexpected(os_error(error));
  if (exists && !folder) return tl::unexpected(ApiError{fmt::format("{} is not a folder", destination.string()), 0});

  // A fresh name of our own, so two installations at once never share or clear each other's.
  std::string stage_name = unique_template(packs_dir, kStagePrefix);
  if (::mkdtemp(stage_name.data()) == nullptr) return tl::unexpected(os_error(errno));
  const fs::path stage = stage_name;

  auto fail = [&](ApiError e) -> tl::expected<void, ApiError> {
    std::error_code ignored;
    fs::remove_all(stage, ignored);
    return tl::unexpected(std::move(e));
  };
  if (auto extracted = extract_zip(archive, stage, bounds); !extracted) return fail(std::move(extracted.error()));
  if (!playable(stage)) {
    return fail(ApiError{"the archive holds no playable pack (no \"bpm.txt\" with a level at its top)", 0});
  }
  if (auto swapped = swap_in(stage, destination, exists, packs_dir); !swapped) return fail(std::move(swapped.error()));
  // The old pack, now under the staging name.
  std::error_code ec;
  fs::remove_all(stage, ec);
  return {};
}

}  // namespace

bool is_install_work_name(std::string_view name) {
  return is_unique_name(name, kDownloadPrefix) || is_unique_name(name, kStagePrefix) || is_unique_name(name, kOldPrefix);
}

ApiError unusable_name_error(std::string_view name) {
  std::string quoted = "\"";
  const std::string text = quorvane::base::utf8_lossy(name);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t cp = quorvane::base::next_code_point(text, pos);
    switch (cp) {
      case U'"': quoted += "\\\""; break;
      case U'\\': quoted += "\\\\"; break;
      case U'\t': quoted += "\\t"; break;
      case U'\n': quoted += "\\n"; break;
      case U'\r': quoted += "\\r"; break;
      case U'\0': quoted += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          quoted += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          quoted.append(text, at, pos - at);
        }
    }
  }
  quoted += '"';
  return ApiError{"unusable pack name " + quoted, 0};
}

void remove_leftovers(const fs::path& packs_dir) {
  std::error_code ec;
  fs::directory_iterator it(packs_dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kStagePrefix) && !name.starts_with(kOldPrefix) && !name.starts_with(kDownloadPrefix)) continue;
    std::error_code remove_ec;
    fs::remove_all(it->path(), remove_ec);
  }
}

tl::expected<fs::path, ApiError> fetch_pack(const fs::path& packs_dir, std::string_view name,
                                            std::chrono::milliseconds timeout, DiskBounds bounds) {
  if (!safe_pack_name(name)) return tl::unexpected(unusable_name_error(name));
  std::error_code ec;
  fs::create_directories(packs_dir, ec);
  if (ec) return tl::unexpected(os_error(ec));

  TempFile file(packs_dir, bounds);
  if (auto created = file.create(); !created) {
    file.remove_own();
    return tl::unexpected(std::move(created.error()));
  }
  Request request;
  request.path = "/getpack";
  request.query = {{"name", std::string(name)}};
  request.timeout = timeout;
  request.sink = [&file](std::string_view chunk) { return file.write(chunk); };

  auto fetched = send(request).and_then(check).and_then([&](const Response&) { return file.close(); });
  if (!fetched) {
    file.remove_own();
    return tl::unexpected(std::move(fetched.error()));
  }
  return file.path();
}

tl::expected<void, ApiError> install_pack(const fs::path& archive, const fs::path& packs_dir, std::string_view name,
                                          DiskBounds bounds) {
  if (!safe_pack_name(name)) return tl::unexpected(unusable_name_error(name));
  auto installed = install_staged(archive, packs_dir, name, bounds);
  std::error_code ec;
  fs::remove(archive, ec);
  return installed;
}

}  // namespace kelmoran::api
