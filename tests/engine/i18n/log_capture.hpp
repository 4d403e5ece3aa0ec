#pragma once
// Collects the log records of a test at every level and restores the logger afterwards.

#include "log/log.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace i18n_test {

class LogCapture {
public:
  LogCapture() {
    quorvane::log::set_filter(quorvane::log::Filter::parse("trace"));
    quorvane::log::set_sink([this](const quorvane::log::Record& r) {
      std::lock_guard lock(mutex_);
      records_.push_back(r);
    });
  }
  ~LogCapture() {
    quorvane::log::set_sink(nullptr);
    quorvane::log::set_filter(quorvane::log::Filter::parse("info"));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> messages(quorvane::log::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
      if (r.level == level) out.push_back(r.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<quorvane::log::Record> records_;
};

}  // namespace i18n_test
