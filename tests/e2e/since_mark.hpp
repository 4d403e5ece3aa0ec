#pragma once
// What the game said, and which interface sounds it played, since a moment the test marks (from
// the start until the first mark).

#include "e2e/driver.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace e2e {

class SinceMark {
public:
  explicit SinceMark(const Driver& game) : game_(game) {}

  void mark() {
    said_mark_ = game_.transcript().size();
    log_mark_ = game_.records().size();
  }
  std::vector<std::string> said() const {
    const auto all = game_.transcript();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(said_mark_, all.size())), all.end()};
  }
  // Interface sounds are logged at trace level, so the test's log filter must let them through.
  std::vector<std::string> sounds() const {
    std::vector<std::string> out;
    const auto records = game_.records();
    const std::string prefix = "sound: play ";
    for (std::size_t i = log_mark_; i < records.size(); ++i) {
      if (records[i].message.rfind(prefix, 0) == 0) out.push_back(records[i].message.substr(prefix.size()));
    }
    return out;
  }

private:
  const Driver& game_;
  std::size_t said_mark_ = 0;
  std::size_t log_mark_ = 0;
};

}  // namespace e2e
