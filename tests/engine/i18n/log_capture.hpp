#pragma once
// The localisation tests read every level of the log.

#include "support/log_capture.hpp"

namespace i18n_test {

using LogCapture = test_support::LogCapture;

}  // namespace i18n_test
