/*
 * Installs a sink that appends each record to a mutex-guarded vector. The query methods each take
 * a locked copy of that vector and then search the copy without holding the lock.
 */
#pragma once
// Collects the log records written during a test (from any thread) under the given filter, and
// puts the logger back to its default when the scope ends.

#include "log/log.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace test_support {

class LogCapture {
public:
  explicit LogCapture(const char* filter = "trace") {
    quorvane::log::set_filter(quorvane::log::Filter::parse(filter));
    // The sink captures `this`, and the destructor removes the sink before the vector and mutex go
    // away.
    quorvane::log::set_sink([this](const quorvane::log::Record& r) {
      std::lock_guard lock(mutex_);
      records_.push_back(r);
    });
  }
  ~LogCapture() {
    quorvane::log::set_sink(nullptr);
    // Always sets the filter back to "info", whatever filter was active before this object was
    // built.
    quorvane::log::set_filter(quorvane::log::Filter::parse("info"));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Copying under the lock lets callers scan the copy while other threads keep logging.
  std::vector<quorvane::log::Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> messages(quorvane::log::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.level == level) out.push_back(r.message);
    return out;
  }
  bool has(quorvane::log::Level level, const std::string& message) const {
    for (const auto& r : records())
      if (r.level == level && r.message == message) return true;
    return false;
  }
  // Matches by substring, so an empty `part` matches any record of that level.
  bool has_containing(quorvane::log::Level level, const std::string& part) const {
    for (const auto& r : records())
      if (r.level == level && r.message.find(part) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

private:
  // Mutable so that the const query methods can lock it.
  mutable std::mutex mutex_;
  std::vector<quorvane::log::Record> records_;
};

}  // namespace test_support
