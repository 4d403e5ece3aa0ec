// Lines a benchmark prints for each of its cases, kept from the case's latest run: the library
// runs a case several times while it finds how many iterations fill its time, and only the last
// run is the measure, so the lines are printed once, after every case has run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench_lines {

inline std::vector<std::pair<std::int64_t, std::string>>& recorded() {
  static std::vector<std::pair<std::int64_t, std::string>> lines;
  return lines;
}

// The lines of case `which`, replacing what an earlier run of it recorded.
inline void record(std::int64_t which, std::string lines) {
  auto& all = recorded();
  const auto it = std::find_if(all.begin(), all.end(), [&](const auto& r) { return r.first == which; });
  if (it != all.end()) {
    it->second = std::move(lines);
  } else {
    all.emplace_back(which, std::move(lines));
  }
}

}  // namespace bench_lines
