/*
 * Downloads a pack's audio preview and keeps it in a cache folder that only this user can enter.
 * preview_dir picks the shared temporary folder when ensure_private_dir can claim it, else a
 * folder under the given parent. fetch_preview sends the request, takes 404 as no preview, makes
 * the folder private and stores the body through replace_file, so the target is swapped in whole
 * by rename.
 */
#include "api/preview.hpp"

#include "api/client.hpp"
#include "api/os_error.hpp"
#include "base/utf8.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kelmoran::api {
namespace {

namespace fs = std::filesystem;

// Makes the folder (and its parents) and checks that only this user can reach into it.
tl::expected<void, ApiError> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return tl::unexpected(os_error(ec));
  }
  // EEXIST is accepted because the folder may already be there, perhaps not ours, which the lstat
  // below settles.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(os_error(errno));
  struct stat st {};
  // lstat, not stat: a symbolic link placed at this name is seen as a link and refused instead of
  // followed.
  if (::lstat(dir.c_str(), &st) != 0) return tl::unexpected(os_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return tl::unexpected(ApiError{fmt::format("{} is not a private folder of this user", dir.string()), 0});
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return tl::unexpected(os_error(errno));
  return {};
}

// Writes to a fresh name of its own in the folder, then renames it over the target.
tl::expected<void, ApiError> replace_file(const fs::path& target, std::string_view data) {
  std::string temp = target.string() + ".XXXXXX";
  // mkostemp replaces the six Xs with a unique name and creates the file exclusively, readable by
  // the owner only; O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return tl::unexpected(os_error(errno));
  auto written = write_all(fd, data);
  if (::close(fd) != 0 && written) written = tl::unexpected(os_error(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = tl::unexpected(os_error(errno));
  // On any failure the temporary is removed, so no half-written file stays in the cache.
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

fs::path preview_dir(const fs::path& private_parent) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (!ec) {
    const fs::path shared = temp / kPreviewFolderName;
    if (ensure_private_dir(shared)) return shared;
  }
  return private_parent / kPreviewFolderName;
}

std::string preview_file_name(std::string_view pack) {
  std::string out = "preview-";
  std::size_t pos = 0;
  while (pos < pack.size()) {
    const std::size_t at = pos;
    const char32_t cp = quorvane::base::next_code_point(pack, pos);
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    // In utf8proc's order Lu through Lo are the letter categories and Nd through No the number
    // ones, so "Ab-3é" becomes "preview-Ab_3é.ogg".
    const bool letter = category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
    const bool digit = category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO;
    const bool keep = letter || digit;
    if (keep) {
      out.append(pack.substr(at, pos - at));
    } else {
      // Each dropped code point becomes one underscore whatever its byte length, so "../x" gives
      // "preview-___x.ogg" and no separator survives.
      out += '_';
    }
  }
  return out + ".ogg";
}

tl::expected<std::optional<fs::path>, ApiError> fetch_preview(std::string_view pack, const fs::path& cache_dir) {
  Request request;
  request.path = "/preview";
  request.query = {{"name", std::string(pack)}};
  request.timeout = kPreviewTimeout;
  request.body_limit = kPreviewMaxBytes;
  auto response = send(request);
  if (!response) return tl::unexpected(std::move(response.error()));
  // Before the acceptance rule: a pack without a preview is not a failure.
  if (response->status == 404) return std::optional<fs::path>{};
  auto accepted = check(std::move(*response));
  if (!accepted) return tl::unexpected(std::move(accepted.error()));
  if (auto made = ensure_private_dir(cache_dir); !made) return tl::unexpected(std::move(made.error()));
  const fs::path target = cache_dir / preview_file_name(pack);
  if (auto written = replace_file(target, accepted->body); !written) return tl::unexpected(std::move(written.error()));
  return std::optional<fs::path>{target};
}

}  // namespace kelmoran::api
