#pragma once
// Shared by the speech tests: environment and log capture, and a fixture on the capture backend.

#include "log/log.hpp"
#include "speech/speechlib/capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace speech_test {

// Sets an environment variable for the life of the guard.
class EnvGuard {
public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// Collects the log records of the speech targets.
class LogCapture {
public:
  LogCapture() {
    quorvane::log::set_filter(quorvane::log::Filter::parse("info,quorvane::speech=debug"));
    quorvane::log::set_sink([this](const quorvane::log::Record& r) {
      std::lock_guard lock(mutex_);
      records_.push_back(r);
    });
  }
  ~LogCapture() {
    quorvane::log::set_sink(nullptr);
    quorvane::log::set_filter(quorvane::log::Filter::parse("info"));
  }

  std::vector<quorvane::log::Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  bool has(quorvane::log::Level level, const std::string& message) const {
    for (const auto& r : records())
      if (r.level == level && r.message == message) return true;
    return false;
  }
  bool has_containing(quorvane::log::Level level, const std::string& part) const {
    for (const auto& r : records())
      if (r.level == level && r.message.find(part) != std::string::npos) return true;
    return false;
  }

private:
  mutable std::mutex mutex_;
  std::vector<quorvane::log::Record> records_;
};

// Every test on the capture backend starts from its default setup with nothing recorded.
class CaptureTest : public ::testing::Test {
protected:
  void SetUp() override { quorvane::speech::speechlib::capture::reset(); }
  void TearDown() override { quorvane::speech::speechlib::capture::reset(); }

  EnvGuard env_{"QUORVANE_SPEECH", "capture"};
  LogCapture log_;
};

}  // namespace speech_test
