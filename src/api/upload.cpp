#include "api/upload.hpp"

#include "api/client.hpp"
#include "api/os_error.hpp"
#include "base/utf8.hpp"
#include "state/text_checks.hpp"
#include "storage/durable.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace kelmoran::api {

namespace fs = std::filesystem;

namespace {

// An archive of this size fits the server's limits many times over; anything larger is no pack.
constexpr std::size_t kMaxArchiveBytes = std::size_t{1} << 31;

ApiError zip_error(zip_t* archive) { return ApiError{zip_strerror(archive), 0}; }

bool is_save_file(const std::string& name) { return name.starts_with("save.kelmoran") || name == "save.kelmbackup"; }

// Removes the private work folder whatever way the upload ends.
struct WorkFolder {
  fs::path path;
  ~WorkFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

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

std::string upload_body(std::string_view boundary, std::string_view label, std::string_view suffix,
                        std::string_view archive) {
  std::string body;
  body.reserve(archive.size() + 512);
  body += fmt::format("--{}\r\n", boundary);
  body += fmt::format("Content-Disposition: form-data; name=\"pack\"; filename=\"{}_{}.zip\"\r\n", label, suffix);
  body += "Content-Type: application/zip\r\n\r\n";
  body += archive;
  body += fmt::format("\r\n--{}--\r\n", boundary);
  return body;
}

tl::expected<void, ApiError> zip_folder(const fs::path& folder, const fs::path& archive) {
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
  // Last in, first out: a folder's files are added before anything below it.
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fail(os_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path path = it->path();
      if (state::text::same_path(path, archive)) continue;
      std::error_code kind_ec;
      // symlink_status: a link is never followed, to a folder or to a file.
      const fs::file_status status = it->symlink_status(kind_ec);
      if (kind_ec) continue;
      if (fs::is_directory(status)) {
        stack.push_back(path);
        continue;
      }
      if (!fs::is_regular_file(status) || is_save_file(path.filename().string())) continue;
      std::string name = quorvane::base::utf8_lossy(fs::relative(path, folder, ec).generic_string());
      if (ec || name.empty()) continue;
      zip_source_t* source = zip_source_file(zip, path.c_str(), 0, -1);
      if (source == nullptr) return fail(zip_error(zip));
      const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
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
    if (ec) return fail(os_error(ec));
  }
  // The files are read here, one at a time, as the archive is written.
  if (zip_close(zip) != 0) return fail(zip_error(zip));
  return {};
}

tl::expected<void, ApiError> upload_pack(const fs::path& folder, const fs::path& work) {
  const std::string label = upload_label(folder);
  std::error_code ec;
  fs::create_directories(work, ec);
  std::string templ = (work / ".kelmoran-upload-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return tl::make_unexpected(os_error(errno));
  WorkFolder private_dir{fs::path(templ)};
  const fs::path archive = private_dir.path / (label + ".zip");
  if (auto zipped = zip_folder(folder, archive); !zipped) return tl::make_unexpected(zipped.error());
  auto bytes = quorvane::storage::read_file(archive, kMaxArchiveBytes);
  if (!bytes) return tl::make_unexpected(ApiError{bytes.error().text, 0});

  std::mt19937_64 rng{std::random_device{}()};
  const std::string boundary = fmt::format("----kelmoran{}", rng());
  Request request;
  request.method = Method::Post;
  request.path = "/upload";
  request.content_type = "multipart/form-data; boundary=" + boundary;
  request.body = upload_body(boundary, label, random_suffix(rng), *bytes);
  bytes->clear();
  bytes->shrink_to_fit();
  request.timeout = kUploadTimeout;
  return send(request).and_then(check).map([](const Response&) {});
}

}  // namespace kelmoran::api
