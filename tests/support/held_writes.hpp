#pragma once
// Holds every durable write at its start, as a disk whose flushes stall would, until released.
// Installed as the durable writer's gate for the object's lifetime; released (and the gate
// removed) at the latest when it goes, so no writer thread stays blocked after the test.

#include "storage/durable.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

class HeldWrites {
public:
  HeldWrites() {
    quorvane::storage::set_write_gate([s = state_](const std::filesystem::path& target) {
      std::unique_lock lock(s->mutex);
      s->arrived.push_back(target.filename().string());
      s->changed.notify_all();
      s->changed.wait(lock, [&] { return !s->held; });
    });
  }
  ~HeldWrites() {
    release();
    quorvane::storage::set_write_gate({});
  }
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;

  // Lets every held write, and every later one, go on.
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->held = false;
    state_->changed.notify_all();
  }
  // Waits until a write of a file with this name has reached the gate (held or let through);
  // false when none came within the limit.
  bool wait_for(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] {
      for (const auto& n : state_->arrived) {
        if (n == name) return true;
      }
      return false;
    });
  }
  // The names of the files whose writes reached the gate, in order.
  std::vector<std::string> arrived() const {
    std::lock_guard lock(state_->mutex);
    return state_->arrived;
  }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    std::vector<std::string> arrived;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace test_support
