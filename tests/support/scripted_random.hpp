#pragma once
// The mini-games' random source with the draws a test decides: each `between` takes the next
// queued value, `raw` the next raw output, `permute` the next queued order (the list is left as
// it is when none is queued). Every range asked is recorded, and a draw outside its range or a
// draw with nothing queued is a fault the test reports.

#include "minis/common.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ScriptedRandom final : public kelmoran::minis::Random {
public:
  ScriptedRandom() = default;
  explicit ScriptedRandom(std::vector<std::int64_t> draws) : values(draws.begin(), draws.end()) {}

  std::int64_t between(std::int64_t lo, std::int64_t hi) override {
    asked.emplace_back(lo, hi);
    if (values.empty()) {
      faults.push_back("no draw queued for " + std::to_string(lo) + ".." + std::to_string(hi));
      return lo;
    }
    const std::int64_t v = values.front();
    values.pop_front();
    if (v < lo || v > hi) {
      faults.push_back(std::to_string(v) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    }
    return v;
  }
  std::uint64_t raw() override {
    if (raws.empty()) {
      faults.push_back("no raw output queued");
      return 0;
    }
    const std::uint64_t v = raws.front();
    raws.pop_front();
    return v;
  }
  void permute(std::vector<std::size_t>& order) override {
    if (orders.empty()) return;
    std::vector<std::size_t> next = std::move(orders.front());
    orders.pop_front();
    if (next.size() != order.size()) {
      faults.push_back("queued order of " + std::to_string(next.size()) + " for a list of " +
                       std::to_string(order.size()));
      return;
    }
    order = std::move(next);
  }

  std::deque<std::int64_t> values;
  std::deque<std::uint64_t> raws;
  std::deque<std::vector<std::size_t>> orders;
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;
  std::vector<std::string> faults;
};

}  // namespace test_support
