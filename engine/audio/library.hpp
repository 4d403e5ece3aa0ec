#pragma once
// The engine's one store of sounds: names ("ui/menuMove") mapped to files, decoded on first use
// (or ahead of time on a "preload" thread) and shared read-only with every voice that plays them.
// A copy of a Library shares the same tables, so it is cheap and thread-safe to hand around.

#include "audio/shared.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::audio {

namespace library {
// The folder scan behind register_dir and load_dir: every file with a sound extension under `dir`,
// named by its path relative to `root` without its last extension, "/" as separator, in listing
// order. Links are followed a bounded number of levels and no folder is listed twice.
void collect(const std::filesystem::path& root, const std::filesystem::path& dir,
             std::vector<std::pair<std::string, std::filesystem::path>>& out);
}  // namespace library

class Library {
public:
  Library();

  // Scans the folder and records every sound by name without decoding; returns the files found.
  std::size_t register_dir(const std::filesystem::path& dir) const;
  // Scans the folder and decodes everything now, on this thread; returns the sounds stored.
  std::size_t load_dir(const std::filesystem::path& dir) const;
  // Records (or replaces) one name's file, forgetting an earlier decoded copy and failure.
  void register_file(std::string name, std::filesystem::path path) const;

  // The decoded sound, decoding it first when it is registered but not yet in memory.
  std::shared_ptr<const DecodedSound> get(std::string_view name) const;
  bool has(std::string_view name) const;
  bool is_decoded(std::string_view name) const;
  bool is_failed(std::string_view name) const;
  // Frees the decoded copy of a registered sound; a sound whose file is unknown stays.
  void evict(std::string_view name) const;
  // Every known name, sorted by bytes, each once.
  std::vector<std::string> names() const;
  // Decodes the names not yet in memory on a detached "preload" thread; never waits.
  void preload(std::vector<std::string> names) const;

private:
  template <typename T>
  struct Table {
    mutable std::shared_mutex lock;
    T items;
  };
  using Decoded = Table<std::map<std::string, std::shared_ptr<const DecodedSound>, std::less<>>>;
  using Paths = Table<std::map<std::string, std::filesystem::path, std::less<>>>;
  using Failed = Table<std::set<std::string, std::less<>>>;

  std::shared_ptr<Decoded> decoded_;
  std::shared_ptr<Paths> paths_;
  std::shared_ptr<Failed> failed_;
};

}  // namespace quorvane::audio
