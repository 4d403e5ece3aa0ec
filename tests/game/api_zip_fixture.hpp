#pragma once
// Small ZIP archives made in a test with libzip's writer, plus byte patches for what the writer
// will not make (names with NUL, duplicate names, damaged data).

#include <zip.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmoran::testing {

struct ZipEntry {
  enum class Kind { File, Folder, Link };
  std::string name;
  std::string data;
  Kind kind = Kind::File;
  // ZIP_CM_STORE, ZIP_CM_DEFLATE, ZIP_CM_BZIP2...
  int method = ZIP_CM_STORE;
  bool encrypted = false;

  static ZipEntry file(std::string name, std::string data, int method = ZIP_CM_STORE) {
    return ZipEntry{std::move(name), std::move(data), Kind::File, method, false};
  }
  static ZipEntry folder(std::string name) { return ZipEntry{std::move(name), {}, Kind::Folder, ZIP_CM_STORE, false}; }
  // A Unix symbolic link whose data is its target.
  static ZipEntry link(std::string name, std::string target) {
    return ZipEntry{std::move(name), std::move(target), Kind::Link, ZIP_CM_STORE, false};
  }
};

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes);

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  if (entries.empty()) {
    // libzip writes no file for an archive without entries: the bare end record is one.
    write_bytes(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    return;
  }
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    if (e.kind == ZipEntry::Kind::Folder) {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) throw std::runtime_error("zip entry refused: " + e.name);
    const auto i = static_cast<zip_uint64_t>(index);
    if (e.kind != ZipEntry::Kind::Folder) zip_set_file_compression(z, i, e.method, 0);
    if (e.kind == ZipEntry::Kind::Link) {
      zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    if (e.encrypted && zip_file_set_encryption(z, i, ZIP_EM_AES_256, "secret") != 0) {
      throw std::runtime_error("no encryption in this libzip");
    }
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    throw std::runtime_error("zip_close failed");
  }
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Replaces every occurrence of `from` by `to` (of the same length) in the file: a name stands in
// both the local and the central header.
inline void patch_bytes(const std::filesystem::path& path, const std::string& from, const std::string& to) {
  if (from.size() != to.size()) throw std::runtime_error("patch must keep the length");
  std::string bytes = read_bytes(path);
  std::size_t at = 0;
  while ((at = bytes.find(from, at)) != std::string::npos) {
    bytes.replace(at, from.size(), to);
    at += to.size();
  }
  write_bytes(path, bytes);
}

}  // namespace kelmoran::testing
