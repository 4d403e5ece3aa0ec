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

#include <cerrno>
#include <chrono>
#include <ctime>
#include <unordered_map>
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
// takes its last value, errors are thrown alike), in time linear in the text: the ordered object's
// own insertion compares each new key with every member before it, so a save holding tens of
// thousands of keys in one object took seconds to read. Small objects are searched member by
// member; one that grows past a few members gets an index of its keys while it is being read.
class OrderedReader {
public:
  explicit OrderedReader(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
  // The parser hands over its own buffers, which it clears before reusing: they may be moved from.
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(std::move(v)); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    slot_ = &member(std::move(k));
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

private:
  static constexpr std::size_t kScanned = 16;  // members searched one by one before an index is built

  struct Open {
    Json* node;
    std::unordered_map<std::string, std::size_t> index;  // key -> position, once the object is large
  };

  // Where the next value goes: the root, the end of the open array, or the member just named.
  template <typename V>
  Json* place(V&& v) {
    if (open_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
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
  template <typename V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  // A container's address stays valid while it is open: its parent gains no member until it closes.
  bool open(Json::value_t type) {
    open_.push_back(Open{place(type), {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& member(std::string key) {
    Open& top = open_.back();
    Json::object_t::Container& members = top.node->get_ref<Json::object_t&>();
    if (top.index.empty() && members.size() < kScanned) {
      for (auto& m : members) {
        if (m.first == key) return m.second;
      }
    } else {
      if (top.index.empty()) {
        top.index.reserve(members.size() * 2);
        for (std::size_t i = 0; i < members.size(); ++i) top.index.emplace(members[i].first, i);
      }
      const auto [at, added] = top.index.try_emplace(key, members.size());
      if (!added) return members[at->second].second;
    }
    members.emplace_back(std::move(key), nullptr);
    return members.back().second;
  }

  Json& root_;
  std::vector<Open> open_;
  Json* slot_ = nullptr;
};

// Every save file is read through this bound, so an oversized one is a damaged one.
tl::expected<std::string, std::string> read_save_file(const fs::path& path) {
  auto bytes = quorvane::storage::read_file(path, kMaxSaveBytes);
  if (!bytes) return tl::make_unexpected(std::move(bytes.error().text));
  return std::move(*bytes);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

tl::expected<std::string, std::string> Player::encode() const {
  const auto json = to_json_text(*this);
  if (!json) return tl::make_unexpected(json.error());
  // One byte per character up to U+00FF; anything above only occurs inside strings, where a
  // "\u" escape of each UTF-16 unit is valid JSON.
  std::string latin1;
  latin1.reserve(json->size());
  std::size_t pos = 0;
  while (pos < json->size()) {
    const char32_t cp = quorvane::base::next_code_point(*json, pos);
    if (cp <= 0xFF) {
      latin1.push_back(static_cast<char>(cp));
    } else if (cp <= 0xFFFF) {
      latin1 += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      const char32_t v = cp - 0x10000;
      latin1 += fmt::format("\\u{:04x}\\u{:04x}", static_cast<unsigned>(0xD800 + (v >> 10)),
                            static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
  }
  return state::base64::encode(latin1);
}

tl::expected<Player, std::string> Player::decode(std::string_view file_text) {
  // A file edited by hand in another encoding still reaches the Base64 step, where its
  // replaced characters are reported.
  const std::string lossy = quorvane::base::utf8_lossy(file_text);
  std::string compact;
  compact.reserve(lossy.size());
  std::size_t pos = 0;
  while (pos < lossy.size()) {
    const std::size_t at = pos;
    const char32_t cp = quorvane::base::next_code_point(lossy, pos);
    if (!quorvane::base::is_white_space(cp)) compact.append(lossy, at, pos - at);
  }
  const auto bytes = state::base64::decode(compact);
  if (!bytes) return tl::make_unexpected(bytes.error());
  std::string json;
  json.reserve(bytes->size() + bytes->size() / 8);
  for (const char b : *bytes) quorvane::base::append_utf8(json, static_cast<unsigned char>(b));

  if (!nesting_within(json, kMaxDepth)) return tl::make_unexpected(std::string("the save nests too deeply"));
  Json value;
  try {
    OrderedReader reader(value);
    Json::sax_parse(json, &reader);
  } catch (const nlohmann::json::parse_error& e) {
    return tl::make_unexpected(describe_parse_error(e, json));
  } catch (const std::exception& e) {
    return tl::make_unexpected(std::string(e.what()));
  }
  if (!value.is_object()) return tl::make_unexpected(std::string("the save does not hold a player"));
  return Player::from_json(value);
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
