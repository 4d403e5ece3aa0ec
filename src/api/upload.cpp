#include "api/upload.hpp"

#include "api/client.hpp"
#include "api/download.hpp"
#include "api/os_error.hpp"
#include "api/pack_name.hpp"
#include "base/saturating.hpp"
#include "base/utf8.hpp"
#include "state/beat.hpp"
#include "state/pack.hpp"
#include "state/save.hpp"
#include "state/text_checks.hpp"
#include "storage/durable.hpp"
#include "storage/storage.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <cstdlib>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmoran::api {

namespace fs = std::filesystem;

namespace {

ApiError zip_error(zip_t* archive) { return ApiError{zip_strerror(archive), 0}; }

// An upload's private folder: this prefix and six letters or digits, in the work folder.
constexpr std::string_view kUploadPrefix = ".kelmoran-upload-";

// The player's save and its companions (its temporary, backup and set-aside copies), and the
// settings store's file and its companions (when the data folder is the pack folder): their
// private records, wherever they lie. Named exactly as the game names them, so a pack's own file
// that only begins like them ("save.kelmish.ogg") is sent.
bool is_private_file(const std::string& name) {
  return player::is_save_file(name) || quorvane::storage::is_store_file(name);
}

// The game's own working files and folders, named exactly as the game names them: a durable
// write's temporary (".bpm.txt.kelmoran-tmp" beside "bpm.txt", left half written when the game was
// stopped), the packs folder's write probe, an upload's private folder (when the work folder is
// the pack folder) or a download's or installation's. None is part of a pack; ".kelmoranrc" may be.
bool is_game_work(const std::string& name) {
  return quorvane::storage::is_temp_name(name, pack::kWriteOwner) || name == state::kWriteProbeName ||
         is_unique_name(name, kUploadPrefix) || is_install_work_name(name);
}

// Removes the private work folder whatever way the upload ends.
struct WorkFolder {
  fs::path path;
  ~WorkFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One file to send: where it is and its name in the archive.
struct PackFile {
  fs::path path;
  std::string name;
};

// The files zip_folder sends, in its order, refused as a whole (before anything is written) when
// the pack they make could not be installed anywhere: past the bound on entries or on bytes,
// counted as an installation counts them.
tl::expected<std::vector<PackFile>, ApiError> pack_files(const fs::path& folder, const fs::path& archive,
                                                         const DiskBounds& bounds) {
  std::vector<PackFile> files;
  std::uint64_t entries = 0;
  std::uint64_t cost = 0;
  // Last in, first out: a folder's files are added before anything below it.
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return tl::make_unexpected(os_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path path = it->path();
      if (state::text::same_path(path, archive)) continue;
      std::error_code kind_ec;
      // symlink_status: a link is never followed, to a folder or to a file.
      const fs::file_status status = it->symlink_status(kind_ec);
      if (kind_ec) continue;
      const std::string file_name = path.filename().string();
      if (is_game_work(file_name)) continue;
      if (fs::is_directory(status)) {
        stack.push_back(path);
        // Counted as the folder an installation would make for it.
        ++entries;
        cost = quorvane::base::saturating_add(cost, kFileOverheadBytes);
      } else {
        if (!fs::is_regular_file(status) || is_private_file(file_name)) continue;
        std::string name = quorvane::base::utf8_lossy(fs::relative(path, folder, ec).generic_string());
        if (ec || name.empty()) continue;
        std::error_code size_ec;
        const std::uint64_t size = it->file_size(size_ec);
        if (size_ec) return tl::make_unexpected(os_error(size_ec));
        ++entries;
        cost = quorvane::base::saturating_add(cost, file_cost(size));
        files.push_back(PackFile{path, std::move(name)});
      }
      // Stopped as soon as it is known, so a folder of millions of files is not listed whole.
      if (entries > bounds.max_entries) return tl::make_unexpected(too_many_entries_error(bounds));
      if (cost > bounds.max_pack_bytes) return tl::make_unexpected(pack_too_large_error(bounds));
    }
    if (ec) return tl::make_unexpected(os_error(ec));
  }
  return files;
}

// A ZIP archive with no entries: its end record alone. libzip writes no file for one.
tl::expected<void, ApiError> write_empty_zip(const fs::path& archive) {
  static constexpr char kEnd[22] = {'P', 'K', 5, 6};
  Fd out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.fd < 0) return tl::make_unexpected(os_error(errno));
  if (auto written = write_all(out.fd, std::string_view(kEnd, sizeof kEnd)); !written) return written;
  const int closed = ::close(out.fd);
  out.fd = -1;
  if (closed != 0) return tl::make_unexpected(os_error(errno));
  return {};
}

std::string random_suffix(std::mt19937_64& rng) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string out;
  for (int i = 0; i < 10; ++i) out += kChars[pick(rng)];
  return out;
}

}  // namespace

std::string upload_label(const fs::path& folder) {
  std::string label = state::text::last_name(folder);
  if (label.empty()) return "pack";
  for (char& c : label) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || u < 0x20 || u == 0x7f) c = '_';
  }
  return label;
}

std::string upload_head(std::string_view boundary, std::string_view label, std::string_view suffix) {
  return fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"pack\"; filename=\"{}_{}.zip\"\r\n"
      "Content-Type: application/zip\r\n\r\n",
      boundary, label, suffix);
}

std::string upload_tail(std::string_view boundary) { return fmt::format("\r\n--{}--\r\n", boundary); }

tl::expected<void, ApiError> zip_folder(const fs::path& folder, const fs::path& archive, DiskBounds bounds) {
  auto files = pack_files(folder, archive, bounds);
  if (!files) return tl::make_unexpected(std::move(files.error()));
  if (files->empty()) return write_empty_zip(archive);
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    ApiError out{zip_error_strerror(&ze), 0};
    zip_error_fini(&ze);
    return tl::make_unexpected(out);
  }
  const auto fail = [&](ApiError e) -> tl::expected<void, ApiError> {
    zip_discard(zip);
    return tl::make_unexpected(std::move(e));
  };
  for (const PackFile& file : *files) {
    zip_source_t* source = zip_source_file(zip, file.path.c_str(), 0, -1);
    if (source == nullptr) return fail(zip_error(zip));
    const zip_int64_t index = zip_file_add(zip, file.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail(zip_error(zip));
    }
    if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                          static_cast<zip_uint32_t>(0100644) << 16) != 0) {
      return fail(zip_error(zip));
    }
  }
  // The files are read here, one at a time, as the archive is written.
  if (zip_close(zip) != 0) return fail(zip_error(zip));
  return {};
}

tl::expected<void, ApiError> upload_pack(const fs::path& folder, const fs::path& work, DiskBounds bounds) {
  const std::string label = upload_label(folder);
  std::error_code ec;
  fs::create_directories(work, ec);
  std::string templ = (work / (std::string(kUploadPrefix) + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return tl::make_unexpected(os_error(errno));
  WorkFolder private_dir{fs::path(templ)};
  const fs::path archive = private_dir.path / (label + ".zip");
  if (auto zipped = zip_folder(folder, archive, bounds); !zipped) return tl::make_unexpected(zipped.error());

  // Sent from its file as it is read, a piece at a time: an archive of any size costs no memory.
  auto file = std::make_shared<Fd>(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (file->fd < 0) return tl::make_unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return tl::make_unexpected(os_error(errno));
  const auto archive_size = static_cast<std::uint64_t>(st.st_size);

  std::mt19937_64 rng{std::random_device{}()};
  const std::string boundary = fmt::format("----kelmoran{}", rng());
  auto head = std::make_shared<const std::string>(upload_head(boundary, label, random_suffix(rng)));
  auto tail = std::make_shared<const std::string>(upload_tail(boundary));
  Request request;
  request.method = Method::Post;
  request.path = "/upload";
  request.content_type = "multipart/form-data; boundary=" + boundary;
  request.body_size = head->size() + archive_size + tail->size();
  request.body_source = [file, head, tail, archive_size, at = std::uint64_t{0}](
                            char* out, std::size_t room) mutable -> tl::expected<std::size_t, ApiError> {
    std::size_t filled = 0;
    const auto copy = [&](const std::string& text, std::uint64_t start) {
      if (at < start || at >= start + text.size() || filled == room) return;
      const std::size_t from = static_cast<std::size_t>(at - start);
      const std::size_t n = std::min(text.size() - from, room - filled);
      std::memcpy(out + filled, text.data() + from, n);
      filled += n;
      at += n;
    };
    copy(*head, 0);
    const std::uint64_t archive_end = head->size() + archive_size;
    while (filled < room && at >= head->size() && at < archive_end) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room - filled, archive_end - at));
      const ssize_t n = ::pread(file->fd, out + filled, want, static_cast<off_t>(at - head->size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return tl::make_unexpected(os_error(errno));
      // The archive is ours and private: shorter than it was means it was changed under us.
      if (n == 0) return tl::make_unexpected(ApiError{"the archive ended before it was sent", 0});
      filled += static_cast<std::size_t>(n);
      at += static_cast<std::uint64_t>(n);
    }
    copy(*tail, archive_end);
    return filled;
  };
  request.timeout = kUploadTimeout;
  return send(request).and_then(check).map([](const Response&) {});
}

}  // namespace kelmoran::api
