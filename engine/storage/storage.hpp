#pragma once
// The small persistent key-value store: one JSON object in "save.json" in the user's data folder,
// written durably whenever it changes. It keeps the engine's settings (under "settings") and a few
// text values of the game.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::storage {

using Json = nlohmann::ordered_json;

// Containers nested deeper than this make a store unreadable; the store needs two levels.
inline constexpr int kMaxDepth = 64;
// A store file larger than this is not read (and is kept aside like a damaged one): a real store
// holds a few hundred bytes, and a huge file would stall start-up and take its size in memory.
inline constexpr std::size_t kMaxStoreBytes = std::size_t{1} << 20;

// Parses a store file's text: exactly one JSON object, only JSON whitespace after it.
// Anything else (invalid JSON, another type, nesting beyond kMaxDepth) gives nothing.
std::optional<Json> parse_store(std::string_view text);

// The store's file name in its folder.
inline constexpr std::string_view kStoreFileName = "save.json";

// Where `Storage::open` keeps the store: kStoreFileName in `QUORVANE_DATA_DIR` when that variable is
// set (even empty), else in the user's data folder for `app_id`, else in ".".
std::filesystem::path default_path(std::string_view app_id);

// Whether a bare file name is one a store whose file is named `store_name` writes in its folder:
// the store itself, the temporary its writes go through ("save.json.tmp"), or a damaged store kept
// aside ("save.json.corrupt-<file_time_stamp>", with "-1" to "-99" after it for more in the same
// millisecond). Only these names, not every one that begins like them.
bool is_store_file(std::string_view file_name, std::string_view store_name = kStoreFileName);

class Storage {
public:
  // An empty store kept in memory only: with no path, `flush` writes nothing.
  Storage();

  static Storage open(std::string_view app_id);
  // Reads the store at `path`. A missing file gives an empty store. A file that exists but cannot be
  // read or parsed, or is larger than kMaxStoreBytes, also gives an empty store; it is copied aside, once, before the first write would
  // replace it, so the player's values are never lost to a damaged or hand-edited file.
  static Storage open_at(std::filesystem::path path);

  // The member's value when it is a JSON string; nothing for a missing key or any other type.
  std::optional<std::string> get(std::string_view key) const;
  // Stores the text under the key (in place, or appended) and writes the store at once.
  void set(std::string_view key, std::string value);
  // Writes the store when it changed since the last write attempt: at once, or, once
  // `write_in_background` was called, by handing the new text to the store's writer thread.
  void flush();

  // From now on `flush` never waits on the disk: the text is serialised here and written by one
  // thread of the store's own, in order, a newer text replacing one not yet started (the file
  // only ever holds a whole version, and the newest one last). The frame loop calls this; a store
  // written by hand in a tool or test stays synchronous.
  void write_in_background();
  // Every text handed over so far is written (or failed and logged); true when not in background.
  bool written() const;
  // Waits until `written()` or `deadline`; false on time-out.
  bool wait_written(std::chrono::steady_clock::time_point deadline) const;
  // The last wait before the process leaves: up to `deadline`, which also bounds the wait when the
  // last copy of the store goes. A text still not written then is named in the log and left to its
  // thread, so a stalled disk never keeps the game from leaving.
  bool settle_at_exit(std::chrono::steady_clock::time_point deadline);

  // The raw member, or null when missing (the settings read their whole object through this).
  const Json* find(std::string_view key) const;
  // Stores any JSON value under the key (in place, or appended) and marks the store changed,
  // without writing; `flush` writes it.
  void put(std::string_view key, Json value);

  // The file of the store (empty: kept in memory only).
  std::filesystem::path path;
  // The members in file order; a replaced key keeps its place.
  Json values = Json::object();
  // True when `values` changed since the last write attempt.
  bool dirty = false;

  struct Writer;  // the background writer's state, shared with its thread

private:
  // The file at `path` exists but could not be read as a store; copied aside before the first
  // write. Handed to the writer with the first background write.
  bool damaged_ = false;
  std::shared_ptr<Writer> writer_;
};

}  // namespace quorvane::storage
