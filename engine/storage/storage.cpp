#include "storage/storage.hpp"

#include "log/log.hpp"
#include "storage/durable.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace quorvane::storage {
namespace {

constexpr std::string_view kTarget = "quorvane::storage";

struct TooDeep {};

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

// The per-user application data folder: the XDG base directory convention, or the macOS one.
std::optional<std::filesystem::path> user_data_folder(std::string_view app_id) {
#if defined(__APPLE__)
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support" / std::string(app_id);
#else
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) {
    std::filesystem::path base(xdg);
    // The convention ignores a relative value.
    if (base.is_absolute()) return base / std::string(app_id);
  }
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / std::string(app_id);
#endif
}

}  // namespace

std::optional<Json> parse_store(std::string_view text) {
  // A byte-order mark is not JSON whitespace; the parser would skip it silently.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // The parser itself is iterative, but copying or comparing a deep value recurses: refuse deep input
  // while it is being read, before anything deep is built.
  const Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path default_path(std::string_view app_id) {
  // Any value counts, even an empty one (the store then sits in the working folder).
  if (const char* dir = std::getenv("QUORVANE_DATA_DIR"); dir != nullptr) {
    return std::filesystem::path(dir) / "save.json";
  }
  return user_data_folder(app_id).value_or(std::filesystem::path(".")) / "save.json";
}

Storage::Storage() = default;

Storage Storage::open(std::string_view app_id) { return open_at(default_path(app_id)); }

Storage Storage::open_at(std::filesystem::path path) {
  Storage store;
  store.path = std::move(path);
  auto text = read_file(store.path, kMaxStoreBytes);
  if (!text) {
    // Only a file that is there but unreadable needs keeping; a missing one is a first run.
    store.damaged_ = text.error().code != ENOENT && text.error().code != ENOTDIR;
    if (text.error().code == EFBIG) log::warn(kTarget, "storage: {} not read: {}", store.path.string(), text.error().text);
    return store;
  }
  if (text->empty()) return store;
  if (auto values = parse_store(*text)) {
    store.values = std::move(*values);
  } else {
    store.damaged_ = true;
  }
  return store;
}

std::optional<std::string> Storage::get(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

void Storage::set(std::string_view key, std::string value) {
  put(key, Json(std::move(value)));
  flush();
}

const Json* Storage::find(std::string_view key) const {
  auto it = values.find(std::string(key));
  return it == values.end() ? nullptr : &*it;
}

void Storage::put(std::string_view key, Json value) {
  values[std::string(key)] = std::move(value);
  dirty = true;
}

bool Storage::keep_damaged() {
  const std::string base = fmt::format("{}.corrupt-{}", path.filename().string(), file_time_stamp());
  std::filesystem::path aside;
  for (int n = 0; n < 100; ++n) {
    aside = path.parent_path() / (n == 0 ? base : fmt::format("{}-{}", base, n));
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) break;
  }
  // A second name for the same file keeps it intact through the rename; where the file system has
  // no hard links, a copy does.
  if (::link(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) {
      damaged_ = false;  // gone meanwhile: nothing left to keep
      return true;
    }
    auto bytes = read_file(path, kMaxStoreBytes);
    if (!bytes && bytes.error().code == ENOENT) {
      damaged_ = false;
      return true;
    }
    tl::expected<void, std::string> copied = tl::make_unexpected(bytes ? std::string() : bytes.error().text);
    if (bytes) copied = create_durable(aside, *bytes);
    if (!copied) {
      log::warn(kTarget, "storage: {} could not be read and no copy of it could be kept ({}); not overwriting it",
                path.string(), copied.error());
      return false;
    }
  }
  log::warn(kTarget, "storage: {} could not be read; kept it as {}", path.string(), aside.filename().string());
  damaged_ = false;
  return true;
}

void Storage::flush() {
  if (!dirty) return;
  // Cleared also after a failure: the values stay in memory and are written again after the next change.
  dirty = false;
  if (path.empty()) return;  // in-memory store

  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);

  std::string bytes;
  try {
    bytes = values.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    log::warn(kTarget, "storage: serialise failed: {}", e.what());
    return;
  }
  if (damaged_ && !keep_damaged()) return;

  std::filesystem::path temp = path;
  temp.replace_extension("json.tmp");
  if (auto written = write_durable(path, temp, bytes); !written) {
    log::warn(kTarget, "storage: could not write {}: {}", path.string(), written.error());
  }
}

}  // namespace quorvane::storage
