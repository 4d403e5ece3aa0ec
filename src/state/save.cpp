#include "state/save.hpp"

#include "base/utf8.hpp"
#include "log/log.hpp"
#include "state/base64.hpp"
#include "state/text_checks.hpp"
#include "storage/durable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <bit>
#include <map>
#include <optional>
#include <vector>

namespace kelmoran::player {

namespace fs = std::filesystem;
namespace text = kelmoran::state::text;

namespace {

constexpr std::string_view kTarget = "kelmoran::player";

// Outside data may nest arbitrarily deep; the JSON library copies values recursively, so a
// hostile save could exhaust the stack long after parsing. A record never nests beyond a few levels.
constexpr int kMaxDepth = 256;

bool nesting_within(std::string_view json, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : json) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// "syntax error ... at line 1 column 7" from the library's longer message and its byte offset.
std::string describe_parse_error(const nlohmann::json::parse_error& e, std::string_view json) {
  std::string message = e.what();
  if (const auto col = message.find("column "); col != std::string::npos) {
    if (const auto colon = message.find(": ", col); colon != std::string::npos) message = message.substr(colon + 2);
  }
  if (e.byte == 0) return message;
  // The library counts bytes from 1; lines and columns count characters from 1.
  const std::size_t end = std::min<std::size_t>(e.byte - 1, json.size());
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t pos = 0;
  while (pos < end) {
    const char32_t cp = quorvane::base::next_code_point(json, pos);
    if (cp == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, column);
}

// Builds the tree `Json::parse` builds, member for member (a repeated key keeps its first place and
// takes its last value), in time linear in the text: the ordered object's own insertion compares
// each new key with every member before it, so a save holding tens of thousands of keys in one
// object took seconds to read. Small objects are searched member by member; one that grows past a
// few members gets an index of its keys (open addressing over member positions) while it is read.
class TreeBuilder {
public:
  // Starts a new tree in `root`; an object already there keeps its storage for the new members.
  void reset(Json& root) {
    root_ = &root;
    open_.clear();
    slot_ = nullptr;
  }
  std::size_t depth() const { return open_.size(); }

  template <typename V>
  void put(V&& v) {
    (void)place(std::forward<V>(v));
  }
  // A container's address stays valid while it is open: its parent gains no member until it closes.
  void open(Json::value_t type) {
    if (open_.empty() && type == Json::value_t::object && root_->is_object()) {
      root_->get_ref<Json::object_t&>().clear();
      open_.push_back(Open{root_, {}});
      return;
    }
    open_.push_back(Open{place(type), {}});
  }
  void close() { open_.pop_back(); }
  void key(Json::string_t& k) { slot_ = &member(std::move(k)); }

private:
  static constexpr std::size_t kScanned = 16;  // members searched one by one before an index is built

  struct Open {
    Json* node;
    std::vector<std::uint32_t> index;  // member position + 1 by hash of its key; 0 is a free slot
  };

  // Where the next value goes: the root, the end of the open array, or the member just named.
  template <typename V>
  Json* place(V&& v) {
    if (open_.empty()) {
      *root_ = Json(std::forward<V>(v));
      return root_;
    }
    Json& parent = *open_.back().node;
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *slot_ = Json(std::forward<V>(v));
    return slot_;
  }

  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  static void rebuild(Open& top, const Json::object_t::Container& members, std::size_t slots) {
    top.index.assign(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::size_t at = hash(members[i].first) & mask;
      while (top.index[at] != 0) at = (at + 1) & mask;
      top.index[at] = static_cast<std::uint32_t>(i + 1);
    }
  }

  Json& member(std::string key) {
    Open& top = open_.back();
    Json::object_t::Container& members = top.node->get_ref<Json::object_t&>();
    if (top.index.empty() && members.size() < kScanned) {
      for (auto& m : members) {
        if (m.first == key) return m.second;
      }
    } else {
      // At most half full, so a probe ends soon at a free slot.
      if (top.index.size() < 2 * (members.size() + 1)) {
        rebuild(top, members, std::bit_ceil(4 * (members.size() + 1)));
      }
      const std::size_t mask = top.index.size() - 1;
      std::size_t at = hash(key) & mask;
      while (top.index[at] != 0) {
        auto& m = members[top.index[at] - 1];
        if (m.first == key) return m.second;
        at = (at + 1) & mask;
      }
      top.index[at] = static_cast<std::uint32_t>(members.size() + 1);
    }
    members.emplace_back(std::move(key), nullptr);
    return members.back().second;
  }

  Json* root_ = nullptr;
  std::vector<Open> open_;
  Json* slot_ = nullptr;
};

// Reads a save's JSON text into the record's tree, except the packs of "unlocks": a long-lived
// save holds thousands of them, and each goes straight into the record's map, read from a small
// tree of its own that is reused, instead of through a tree of them all that is read and then
// destroyed. What the record reads is what `Player::from_json` reads from the whole tree: a pack
// repeated keeps its last value (one that is not an object drops the pack), and an "unlocks"
// repeated keeps the last. The parser's errors are thrown as `Json::parse` throws them.
class SaveReader {
public:
  explicit SaveReader(Json& root) { main_.reset(root); }

  // The packs read, when the record had "unlocks" at all.
  std::optional<std::map<std::string, Unlock>> take_unlocks() {
    if (!unlocks_seen_) return std::nullopt;
    return std::move(unlocks_);
  }

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(Json::number_integer_t v) { return scalar(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(v); }
  // The parser hands over its own buffers, which it clears before reusing: they may be moved from.
  bool string(Json::string_t& v) { return scalar(std::move(v)); }
  bool binary(Json::binary_t& v) { return scalar(std::move(v)); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    switch (mode_) {
      case Mode::Main:
        if (main_.depth() == 1 && k == "unlocks") {
          unlocks_next_ = true;
        } else {
          main_.key(k);
        }
        break;
      case Mode::Unlocks: pack_ = std::move(k); break;
      case Mode::Pack: entry_.key(k); break;
      case Mode::Skip: break;
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

private:
  enum class Mode {
    Main,     // the record's tree
    Unlocks,  // inside "unlocks", between its packs
    Pack,     // inside one pack's object
    Skip,     // inside a value the record drops whole
  };

  template <typename V>
  bool scalar(V&& v) {
    switch (mode_) {
      case Mode::Main:
        if (std::exchange(unlocks_next_, false)) {
          begin_unlocks();  // not an object: no packs
        } else {
          main_.put(std::forward<V>(v));
        }
        break;
      case Mode::Unlocks: unlocks_.erase(pack_); break;  // a pack that is not an object is dropped
      case Mode::Pack: entry_.put(std::forward<V>(v)); break;
      case Mode::Skip: break;
    }
    return true;
  }

  bool open(Json::value_t type) {
    switch (mode_) {
      case Mode::Main:
        if (std::exchange(unlocks_next_, false)) {
          begin_unlocks();
          if (type == Json::value_t::object) {
            mode_ = Mode::Unlocks;
          } else {
            skip(Mode::Main);
          }
        } else {
          main_.open(type);
        }
        break;
      case Mode::Unlocks:
        if (type == Json::value_t::object) {
          mode_ = Mode::Pack;
          entry_.reset(pack_tree_);
          entry_.open(type);
        } else {
          unlocks_.erase(pack_);
          skip(Mode::Unlocks);
        }
        break;
      case Mode::Pack: entry_.open(type); break;
      case Mode::Skip: ++skipped_; break;
    }
    return true;
  }

  bool close() {
    switch (mode_) {
      case Mode::Main: main_.close(); break;
      case Mode::Unlocks: mode_ = Mode::Main; break;  // "unlocks" itself closed
      case Mode::Pack:
        entry_.close();
        if (entry_.depth() == 0) {
          unlocks_.insert_or_assign(pack_, Unlock::from_json(pack_tree_));
          mode_ = Mode::Unlocks;
        }
        break;
      case Mode::Skip:
        if (--skipped_ == 0) mode_ = after_skip_;
        break;
    }
    return true;
  }

  // Every "unlocks" replaces what an earlier one held.
  void begin_unlocks() {
    unlocks_seen_ = true;
    unlocks_.clear();
  }
  void skip(Mode after) {
    after_skip_ = after;
    skipped_ = 1;
    mode_ = Mode::Skip;
  }

  TreeBuilder main_;
  TreeBuilder entry_;
  Json pack_tree_ = Json::object();
  Mode mode_ = Mode::Main;
  Mode after_skip_ = Mode::Main;
  std::size_t skipped_ = 0;
  bool unlocks_next_ = false;
  bool unlocks_seen_ = false;
  std::string pack_;
  std::map<std::string, Unlock> unlocks_;
};

// Every save file is read through this bound, so an oversized one is a damaged one.
tl::expected<std::string, std::string> read_save_file(const fs::path& path) {
  auto bytes = quorvane::storage::read_file(path, kMaxSaveBytes);
  if (!bytes) return tl::make_unexpected(std::move(bytes.error().text));
  return std::move(*bytes);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

tl::expected<std::string, EncodeError> Player::encode(std::size_t bound) const {
  // Base64 makes four characters of every three bytes (the last group padded): the longest text
  // whose save fits the bound.
  const std::size_t most = bound / 4 * 3;
  std::optional<std::string> latin1;
  try {
    latin1 = latin1_json_text(*this, most);
  } catch (const std::exception& e) {
    return tl::make_unexpected(EncodeError{false, std::string(e.what())});
  }
  if (!latin1) return tl::make_unexpected(EncodeError{true, fmt::format("the save would be larger than {} bytes", bound)});
  return state::base64::encode(*latin1);
}

tl::expected<std::string, std::string> save_bytes(std::string_view file_text) {
  // A file edited by hand in another encoding still reaches the Base64 step, where its
  // replaced characters are reported.
  std::string compact;
  compact.reserve(file_text.size());
  if (std::all_of(file_text.begin(), file_text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // The saves the game writes: ASCII, where white space is a byte of its own.
    for (const char c : file_text) {
      if (!quorvane::base::is_white_space(static_cast<unsigned char>(c))) compact.push_back(c);
    }
  } else {
    const std::string lossy = quorvane::base::utf8_lossy(file_text);
    std::size_t pos = 0;
    while (pos < lossy.size()) {
      const std::size_t at = pos;
      const char32_t cp = quorvane::base::next_code_point(lossy, pos);
      if (!quorvane::base::is_white_space(cp)) compact.append(lossy, at, pos - at);
    }
  }
  return state::base64::decode(compact);
}

tl::expected<Player, std::string> Player::decode(std::string_view file_text) {
  const auto bytes = save_bytes(file_text);
  if (!bytes) return tl::make_unexpected(bytes.error());
  return from_save_bytes(*bytes);
}

tl::expected<Player, std::string> Player::from_save_bytes(std::string_view bytes) {
  std::string json;
  json.reserve(bytes.size() + bytes.size() / 8);
  for (const char b : bytes) quorvane::base::append_utf8(json, static_cast<unsigned char>(b));

  if (!nesting_within(json, kMaxDepth)) return tl::make_unexpected(std::string("the save nests too deeply"));
  Json value;
  std::optional<std::map<std::string, Unlock>> unlocks;
  try {
    SaveReader reader(value);
    Json::sax_parse(json, &reader);
    unlocks = reader.take_unlocks();
  } catch (const nlohmann::json::parse_error& e) {
    return tl::make_unexpected(describe_parse_error(e, json));
  } catch (const std::exception& e) {
    return tl::make_unexpected(std::string(e.what()));
  }
  if (!value.is_object()) return tl::make_unexpected(std::string("the save does not hold a player"));
  Player player = Player::from_json(value);
  if (unlocks) player.unlocks = std::move(*unlocks);
  return player;
}

fs::path tmp_path(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return path / ".tmp";
  fs::path out = path;
  out.replace_filename(name.string() + ".tmp");
  return out;
}

tl::expected<void, std::error_code> write_atomic(const fs::path& path, std::string_view bytes) {
  quorvane::storage::pass_write_gate(path);
  const fs::path tmp = tmp_path(path);
  // A fresh file, never through a link: a link planted under the temporary name must not
  // let the save truncate or replace some other file.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return tl::make_unexpected(last_error());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return tl::make_unexpected(last_error());

  // A temporary that was not written and flushed whole is removed: left behind it would be a
  // useless (often empty) load candidate. Once it is complete it stays, even when the rename
  // fails, since the next load tries it right after the save.
  const auto discard = [&](std::error_code err) -> tl::expected<void, std::error_code> {
    ::unlink(tmp.c_str());
    return tl::make_unexpected(err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 0x7FFFFFFF);
    const ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto err = last_error();
      ::close(fd);
      return discard(err);
    }
    if (n == 0) {
      ::close(fd);
      return discard(std::make_error_code(std::errc::io_error));
    }
    done += static_cast<std::size_t>(n);
  }
  // A rename before the data is on the device could leave an empty save after a power cut.
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const auto err = last_error();
    ::close(fd);
    return discard(err);
  }
  if (::close(fd) != 0) return discard(last_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return tl::make_unexpected(last_error());

  // Make the rename itself durable.
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return tl::make_unexpected(last_error());
  do {
    rc = ::fsync(dfd);
  } while (rc != 0 && errno == EINTR);
  // Some file systems cannot sync a folder at all; that is not a failed save.
  const bool failed = rc != 0 && errno != EINVAL && errno != ENOTSUP;
  const auto err = last_error();
  ::close(dfd);
  if (failed) return tl::make_unexpected(err);
  return {};
}

std::optional<std::string> backup_text(const fs::path& dir, const fs::path& loaded) {
  if (text::same_path(loaded, dir / kBackupName)) return std::nullopt;
  auto bytes = read_save_file(loaded);
  if (!bytes) {
    quorvane::log::warn(kTarget, "save: could not read {} for the backup: {}", loaded.string(), bytes.error());
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::string corrupt_name(std::int64_t unix_millis) {
  std::int64_t secs = unix_millis / 1000;
  std::int64_t ms = unix_millis % 1000;
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{}.corrupt-{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{:03}Z", kSaveName, tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

bool is_save_file(std::string_view name) {
  for (const std::string_view own : {kSaveName, kBackupName}) {
    if (name == own || name == tmp_path(fs::path(own)).filename().string()) return true;
  }
  if (name == kOldSaveName) return true;
  // corrupt_name's time has the shape of the storage's file time stamps.
  const std::string aside = fmt::format("{}.corrupt-", kSaveName);
  return name.starts_with(aside) && quorvane::storage::is_file_time_stamp(name.substr(aside.size()));
}

std::optional<std::string> quarantine(const fs::path& dir) {
  const fs::path save = dir / kSaveName;
  struct stat st{};
  if (::stat(save.c_str(), &st) != 0) return std::nullopt;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string name = corrupt_name(now);
  std::error_code ec;
  fs::rename(save, dir / name, ec);
  if (ec) {
    quorvane::log::warn(kTarget, "save: could not set the damaged save aside: {}", ec.message());
    return std::nullopt;
  }
  return name;
}

namespace {

std::optional<struct timespec> mtime(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

LoadResult load(const fs::path& dir, const std::optional<fs::path>& fallback) {
  const fs::path main = dir / kSaveName;
  std::vector<fs::path> candidates{main, tmp_path(main), dir / kBackupName};
  if (fallback && !text::same_path(*fallback, dir)) {
    const fs::path other = *fallback / kSaveName;
    const auto theirs = mtime(other);
    const auto ours = mtime(main);
    if (theirs && (!ours || later(*theirs, *ours))) {
      candidates.insert(candidates.begin(), other);
    } else {
      candidates.push_back(other);
    }
    candidates.push_back(*fallback / kBackupName);
  }

  LoadResult result;
  for (const auto& candidate : candidates) {
    struct stat st{};
    if (::stat(candidate.c_str(), &st) != 0) continue;
    const bool is_main = candidate == main;
    const auto bytes = read_save_file(candidate);
    if (!bytes) {
      quorvane::log::warn(kTarget, "save: cannot read {}: {}", candidate.string(), bytes.error());
      result.damaged = true;
      result.main_damaged = result.main_damaged || is_main;
      continue;
    }
    auto player = Player::decode(*bytes);
    if (!player) {
      quorvane::log::warn(kTarget, "save: cannot read {}: {}", candidate.string(), player.error());
      result.damaged = true;
      result.main_damaged = result.main_damaged || is_main;
      continue;
    }
    result.player = std::move(*player);
    result.path = candidate;
    return result;
  }
  return result;
}

namespace {

// The temporaries of saves that never finished, once the load has had its pick: one that loaded
// stays (the next save replaces it); any other is a write the game was closed during. Nothing of
// this process has written yet, so none of them can be a write in progress.
void remove_unfinished_saves(const fs::path& dir, const std::optional<fs::path>& fallback, const fs::path& loaded) {
  std::vector<fs::path> folders{dir};
  if (fallback && !text::same_path(*fallback, dir)) folders.push_back(*fallback);
  for (const auto& folder : folders) {
    for (const auto name : {kSaveName, kBackupName}) {
      const fs::path tmp = tmp_path(folder / name);
      if (!loaded.empty() && text::same_path(tmp, loaded)) continue;
      struct stat st{};
      if (::lstat(tmp.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      if (::unlink(tmp.c_str()) == 0) {
        quorvane::log::info(kTarget, "save: removed {}, left by a save that never finished", tmp.string());
      }
    }
  }
}

}  // namespace

StartupLoad startup_load(const fs::path& dir, const std::optional<fs::path>& fallback) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  LoadResult found = load(dir, fallback);
  remove_unfinished_saves(dir, fallback, found.player ? found.path : fs::path());
  StartupLoad out;
  const fs::path main = dir / kSaveName;
  if (found.player && !found.main_damaged && found.path != main) {
    // A newer save from the fallback folder loaded before our own was even tried; ours is
    // about to be overwritten, so make sure it is not a damaged file someone could recover.
    struct stat st{};
    if (::stat(main.c_str(), &st) == 0) {
      const auto bytes = read_save_file(main);
      if (!bytes || !Player::decode(*bytes)) found.main_damaged = true;
    }
  }
  if (found.main_damaged) {
    // Set aside before the backup is refreshed and before anything can write a new save.
    out.set_aside = quarantine(dir).value_or("");
    if (found.player && !out.set_aside.empty()) {
      quorvane::log::warn(kTarget, "save: the damaged save was set aside as {}", out.set_aside);
    }
  }
  // A damaged main save that could not be moved must not be overwritten by the next save.
  const auto damaged_in_place = [&] {
    if (!out.set_aside.empty() || !fs::exists(main, ec)) return false;
    const auto bytes = read_save_file(main);
    return !bytes || !Player::decode(*bytes);
  };
  if (found.player) {
    out.backup = backup_text(dir, found.path);
    out.kind = StartupLoad::Kind::Loaded;
    out.player = std::move(found.player);
    out.damaged_in_place = found.main_damaged && damaged_in_place();
    return out;
  }
  if (found.damaged) {
    if (!found.main_damaged) out.set_aside = quarantine(dir).value_or("");
    out.kind = StartupLoad::Kind::Damaged;
    out.damaged_in_place = damaged_in_place();
    return out;
  }
  out.kind = StartupLoad::Kind::Nothing;
  return out;
}

}  // namespace kelmoran::player
