// Readers that take a folder get their input as a folder: the fuzzer's bytes are read as a list
// of entries, each starting with a line "=== NAME" and holding the bytes up to the next such
// line. "=== NAME/" makes a folder and "=== NAME -> TARGET" a symbolic link. Names are relative
// paths under the folder; one that would climb out of it, or is absolute, is skipped, so the
// harness itself never writes elsewhere. Seeds stay readable text.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzz_support {

// A folder of this process's own under the temporary folder, emptied for each input.
class Scratch {
 public:
  explicit Scratch(std::string_view what) {
    std::error_code ec;
    root_ = std::filesystem::temp_directory_path(ec) /
            ("kelmoran-fuzz-" + std::string(what) + "-" + std::to_string(::getpid()));
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // The emptied folder.
  const std::filesystem::path& fresh() {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
    std::filesystem::create_directories(root_, ec);
    return root_;
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

inline bool safe_name(const std::filesystem::path& name) {
  if (name.empty() || name.is_absolute()) return false;
  int depth = 0;
  for (const auto& part : name) {
    if (part == "..") return false;
    ++depth;
  }
  return depth <= 6;
}

// Writes the entries of `input` under `folder`.
inline void write_entries(const std::filesystem::path& folder, std::string_view input) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::size_t at = input.starts_with("=== ") ? 0 : input.find("\n=== ");
  while (at != std::string_view::npos) {
    if (input[at] == '\n') ++at;
    const std::size_t line_end = input.find('\n', at);
    const std::string_view header = input.substr(at + 4, line_end == std::string_view::npos ? std::string_view::npos : line_end - at - 4);
    const std::size_t body_start = line_end == std::string_view::npos ? input.size() : line_end + 1;
    // The header's own line break can start the next header: the body is then empty.
    const std::size_t next = line_end == std::string_view::npos ? std::string_view::npos : input.find("\n=== ", line_end);
    const std::string_view body = next == std::string_view::npos ? input.substr(body_start)
                                  : next < body_start             ? std::string_view{}
                                                                  : input.substr(body_start, next - body_start);
    at = next;

    const std::size_t arrow = header.find(" -> ");
    const std::string name_text(arrow == std::string_view::npos ? header : header.substr(0, arrow));
    if (name_text.find('\0') != std::string::npos) continue;
    const fs::path name(name_text);
    if (!safe_name(name)) continue;
    // Never through a link made by an earlier entry: that could lead anywhere.
    bool through_link = false;
    fs::path prefix = folder;
    for (const auto& part : name.parent_path()) {
      prefix /= part;
      if (fs::is_symlink(fs::symlink_status(prefix, ec))) through_link = true;
    }
    const fs::path where = folder / name;
    if (through_link || fs::is_symlink(fs::symlink_status(where, ec))) continue;
    fs::create_directories(where.parent_path(), ec);
    if (arrow != std::string_view::npos) {
      const std::string target(header.substr(arrow + 4));
      if (target.find('\0') == std::string::npos) fs::create_symlink(target, where, ec);
    } else if (name_text.ends_with('/')) {
      fs::create_directories(where, ec);
    } else {
      std::ofstream out(where, std::ios::binary | std::ios::trunc);
      out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
  }
}

}  // namespace fuzz_support
