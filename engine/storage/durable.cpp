#include "storage/durable.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::storage {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

// Closes on every path out, so an early return never leaks a descriptor.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result: on some file systems a deferred write error shows up only here.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

private:
  int fd_;
};

tl::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(errno_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

int open_exclusive(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes and flushes a file that open_exclusive created; removes it when anything fails.
tl::expected<void, std::string> fill(int raw_fd, const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(raw_fd);
  auto fail = [&](std::string what) -> tl::expected<void, std::string> {
    ::unlink(path.c_str());
    return tl::make_unexpected(std::move(what));
  };
  if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
  if (::fsync(fd.get()) != 0) return fail(errno_text(errno));
  if (fd.close() != 0) return fail(errno_text(errno));
  return {};
}

// Flushes the folder's entry list, so a rename survives a power cut. File systems that cannot
// flush a folder (EINVAL) are not an error: the data itself is already on the device.
tl::expected<void, std::string> sync_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return tl::make_unexpected(errno_text(errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return tl::make_unexpected(errno_text(errno));
  return {};
}

// Shared, so a gate being replaced while a writer is inside it stays alive until it returns.
std::mutex gate_mutex;
std::shared_ptr<const WriteGate> gate;

}  // namespace

void set_write_gate(WriteGate next) {
  auto fresh = next ? std::make_shared<const WriteGate>(std::move(next)) : nullptr;
  std::lock_guard lock(gate_mutex);
  gate = std::move(fresh);
}

void pass_write_gate(const std::filesystem::path& target) {
  std::shared_ptr<const WriteGate> current;
  {
    std::lock_guard lock(gate_mutex);
    current = gate;
  }
  if (current) (*current)(target);
}

tl::expected<void, std::string> write_durable(const std::filesystem::path& target,
                                              const std::filesystem::path& temp, std::string_view bytes) {
  pass_write_gate(target);
  int fd = open_exclusive(temp);
  if (fd < 0 && errno == EEXIST) {
    // Left over from an interrupted write, or planted: either way it is not ours to write through.
    if (::unlink(temp.c_str()) != 0) return tl::make_unexpected(fmt::format("{}: {}", temp.string(), errno_text(errno)));
    fd = open_exclusive(temp);
  }
  if (fd < 0) return tl::make_unexpected(fmt::format("{}: {}", temp.string(), errno_text(errno)));
  if (auto filled = fill(fd, temp, bytes); !filled) return filled;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return tl::make_unexpected(errno_text(code));
  }
  return sync_folder(target);
}

std::filesystem::path temp_beside(const std::filesystem::path& target, std::string_view owner) {
  std::filesystem::path out = target;
  out.replace_filename(fmt::format(".{}.{}-tmp", target.filename().string(), owner));
  return out;
}

bool is_temp_name(std::string_view file_name, std::string_view owner) {
  const std::string suffix = fmt::format(".{}-tmp", owner);
  // "." + at least one character of the target's name + the suffix.
  return file_name.size() > suffix.size() + 1 && file_name.front() == '.' && file_name.ends_with(suffix);
}

std::size_t remove_temps(const std::filesystem::path& folder, std::string_view owner) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!is_temp_name(it->path().filename().string(), owner)) continue;
    std::error_code type_ec;
    // A folder of that name is not one of ours.
    if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

tl::expected<void, std::string> create_durable(const std::filesystem::path& path, std::string_view bytes) {
  pass_write_gate(path);
  const int fd = open_exclusive(path);
  if (fd < 0) return tl::make_unexpected(errno_text(errno));
  if (auto filled = fill(fd, path, bytes); !filled) return filled;
  return sync_folder(path);
}

tl::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  int raw;
  do {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return tl::make_unexpected(ReadError{errno, errno_text(errno)});
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::make_unexpected(ReadError{errno, errno_text(errno)});
  if (!S_ISREG(st.st_mode)) return tl::make_unexpected(ReadError{EINVAL, "not a regular file"});
  const auto too_big = [&] {
    return tl::make_unexpected(ReadError{EFBIG, fmt::format("the file is larger than {} bytes", max_bytes)});
  };
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_big();
  std::string out;
  char buffer[16384];
  for (;;) {
    // The size seen above may be stale (a growing file) or 0 (some virtual files): the bound
    // holds for what is actually read.
    const std::size_t want = std::min<std::size_t>(sizeof buffer, max_bytes - out.size() + 1);
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(ReadError{errno, errno_text(errno)});
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return too_big();
  }
  return out;
}

std::string file_time_stamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t secs = system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
}

bool is_file_time_stamp(std::string_view text) {
  static constexpr std::string_view kShape = "0000-00-00T00-00-00-000Z";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace quorvane::storage
