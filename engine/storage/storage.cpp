#include "storage/storage.hpp"

#include "log/log.hpp"
#include "storage/durable.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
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
    return std::filesystem::path(dir) / kStoreFileName;
  }
  return user_data_folder(app_id).value_or(std::filesystem::path(".")) / kStoreFileName;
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

namespace {

// Where a write of the store stages its bytes: the store's name with ".tmp" after its extension.
std::filesystem::path temp_of(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension("json.tmp");
  return temp;
}

// The name a damaged store is kept under: its own name, ".corrupt-" and the time; then, while that
// is taken, "-1" to "-99" after it.
constexpr std::string_view kAsideInfix = ".corrupt-";
constexpr int kAsideTries = 100;

// Keeps an unreadable store file under a time-stamped name before it is first replaced. True when
// the file may be written over (kept, or gone meanwhile); false when no copy could be made.
bool keep_damaged(const std::filesystem::path& path) {
  const std::string base = fmt::format("{}{}{}", path.filename().string(), kAsideInfix, file_time_stamp());
  std::filesystem::path aside;
  for (int n = 0; n < kAsideTries; ++n) {
    aside = path.parent_path() / (n == 0 ? base : fmt::format("{}-{}", base, n));
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) break;
  }
  // A second name for the same file keeps it intact through the rename; where the file system has
  // no hard links, a copy does.
  if (::link(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) {
      return true;  // gone meanwhile: nothing left to keep
    }
    auto bytes = read_file(path, kMaxStoreBytes);
    if (!bytes && bytes.error().code == ENOENT) return true;
    tl::expected<void, std::string> copied = tl::make_unexpected(bytes ? std::string() : bytes.error().text);
    if (bytes) copied = create_durable(aside, *bytes);
    if (!copied) {
      log::warn(kTarget, "storage: {} could not be read and no copy of it could be kept ({}); not overwriting it",
                path.string(), copied.error());
      return false;
    }
  }
  log::warn(kTarget, "storage: {} could not be read; kept it as {}", path.string(), aside.filename().string());
  return true;
}

// One write of the store's text: the damaged file kept first (while it cannot be, nothing is
// written over it). Returns whether the damaged file is still in the way.
bool write_store(const std::filesystem::path& path, const std::string& bytes, bool damaged) {
  if (damaged && !keep_damaged(path)) return true;
  if (auto written = write_durable(path, temp_of(path), bytes); !written) {
    log::warn(kTarget, "storage: could not write {}: {}", path.string(), written.error());
  }
  return false;
}

// What the store shares with its writer thread, which may outlive a stuck exit.
struct WriterState {
  std::mutex mutex;
  std::condition_variable wake;      // a text arrived, or stop
  std::condition_variable finished;  // a write ended
  std::filesystem::path path;
  std::optional<std::string> next;   // the newest text not yet started
  bool damaged = false;              // the thread's alone once handed over
  std::uint64_t handed = 0;          // texts handed over
  std::uint64_t done = 0;            // texts written or replaced by a newer one
  bool stop = false;
  std::optional<std::chrono::steady_clock::time_point> exit_deadline;
  // The unwritten text has been named in the log already (touched by the owner alone): a stalled
  // exit says so once, whichever wait gives up first.
  bool stall_logged = false;

  bool idle() const { return done == handed; }
};

void run_writer(const std::shared_ptr<WriterState>& state) {
  pthread_setname_np(pthread_self(), "store");
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stop || state->next; });
    if (!state->next) return;  // stopping, with nothing left to write
    std::string bytes = std::move(*state->next);
    state->next.reset();
    const std::uint64_t upto = state->handed;
    bool damaged = state->damaged;
    lock.unlock();
    try {
      damaged = write_store(state->path, bytes, damaged);
    } catch (const std::exception& e) {  // a file-system call that throws is a failed write
      log::warn(kTarget, "storage: could not write {}: {}", state->path.string(), e.what());
    }
    lock.lock();
    state->damaged = damaged;
    state->done = upto;
    state->finished.notify_all();
  }
}

bool wait_idle(WriterState& state, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state.mutex);
  return state.finished.wait_until(lock, deadline, [&] { return state.idle(); });
}

void log_stall(WriterState& state) {
  if (std::exchange(state.stall_logged, true)) return;
  log::warn(kTarget, "storage: {} not written before leaving (the disk did not answer)", state.path.string());
}

// How long the last copy of a store waits for its writer when no exit deadline was set.
constexpr std::chrono::seconds kWriterDrainLimit{5};

}  // namespace

bool is_store_file(std::string_view file_name, std::string_view store_name) {
  const std::filesystem::path store{std::string(store_name)};
  if (file_name == store_name || file_name == temp_of(store).filename().string()) return true;
  const std::string aside = fmt::format("{}{}", store_name, kAsideInfix);
  if (!file_name.starts_with(aside)) return false;
  std::string_view rest = file_name.substr(aside.size());
  // The time ends at its one "Z".
  const std::size_t stamp_end = rest.find('Z');
  if (stamp_end == std::string_view::npos || !is_file_time_stamp(rest.substr(0, stamp_end + 1))) return false;
  rest.remove_prefix(stamp_end + 1);
  if (rest.empty()) return true;
  // "-1" to "-99": a number written without leading zeros.
  if (rest.size() < 2 || rest.size() > 3 || rest[0] != '-' || rest[1] == '0') return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Storage::Writer {
  std::shared_ptr<WriterState> state = std::make_shared<WriterState>();
  std::thread thread;

  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    const auto deadline =
        state->exit_deadline.value_or(std::chrono::steady_clock::now() + kWriterDrainLimit);
    const bool idle = wait_idle(*state, deadline);
    {
      std::lock_guard lock(state->mutex);
      state->stop = true;
      state->wake.notify_all();
    }
    if (!thread.joinable()) return;
    if (idle) {
      thread.join();
    } else {
      log_stall(*state);
      thread.detach();
    }
  }
};

void Storage::write_in_background() {
  if (writer_ || path.empty()) return;
  writer_ = std::make_shared<Writer>();
  writer_->state->path = path;
}

bool Storage::written() const { return !writer_ || wait_idle(*writer_->state, std::chrono::steady_clock::now()); }

bool Storage::wait_written(std::chrono::steady_clock::time_point deadline) const {
  return !writer_ || wait_idle(*writer_->state, deadline);
}

bool Storage::settle_at_exit(std::chrono::steady_clock::time_point deadline) {
  if (!writer_) return true;
  {
    std::lock_guard lock(writer_->state->mutex);
    writer_->state->exit_deadline = deadline;
  }
  const bool idle = wait_idle(*writer_->state, deadline);
  if (!idle) log_stall(*writer_->state);
  return idle;
}

void Storage::flush() {
  if (!dirty) return;
  // Cleared also after a failure: the values stay in memory and are written again after the next change.
  dirty = false;
  if (path.empty()) return;  // in-memory store

  std::error_code ignored;
  // Creating the folder is cheap and rarely needed; the writes themselves are what can stall.
  if (path.has_parent_path() && !writer_) std::filesystem::create_directories(path.parent_path(), ignored);

  std::string bytes;
  try {
    bytes = values.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    log::warn(kTarget, "storage: serialise failed: {}", e.what());
    return;
  }
  if (!writer_) {
    damaged_ = write_store(path, bytes, damaged_);
    return;
  }
  WriterState& state = *writer_->state;
  std::lock_guard lock(state.mutex);
  if (std::exchange(damaged_, false)) state.damaged = true;
  state.next = std::move(bytes);
  ++state.handed;
  if (!writer_->thread.joinable()) {
    writer_->thread = std::thread([shared = writer_->state] {
      std::error_code ignored_too;
      if (shared->path.has_parent_path()) std::filesystem::create_directories(shared->path.parent_path(), ignored_too);
      run_writer(shared);
    });
  }
  state.wake.notify_one();
}

}  // namespace quorvane::storage
