#pragma once
// Shared by the speech tests: environment and log capture, and a fixture on the capture backend.

#include "log/log.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "speech/prism/capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace speech_test {

using EnvGuard = test_support::ScopedEnv;

// Collects the log records of the speech targets.
class LogCapture : public test_support::LogCapture {
public:
  LogCapture() : test_support::LogCapture("info,quorvane::speech=debug") {}
};

// Every test on the capture backend starts from its default setup with nothing recorded.
class CaptureTest : public ::testing::Test {
protected:
  void SetUp() override { quorvane::speech::prism::capture::reset(); }
  void TearDown() override { quorvane::speech::prism::capture::reset(); }

  EnvGuard env_{"QUORVANE_SPEECH", "capture"};
  LogCapture log_;
};

}  // namespace speech_test
