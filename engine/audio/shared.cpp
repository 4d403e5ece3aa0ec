#include "audio/shared.hpp"

#include <chrono>

namespace quorvane::audio {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void MixerClock::stamp(std::uint64_t rendered) {
  const double at = stamp_clock.load(std::memory_order_relaxed)();
  const std::uint32_t seq = stamp_seq_.load(std::memory_order_relaxed);
  stamp_seq_.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  stamp_frames_.store(rendered, std::memory_order_relaxed);
  stamp_at_.store(at, std::memory_order_relaxed);
  stamp_seq_.store(seq + 2, std::memory_order_release);
}

double MixerClock::mixer_time_at(double t) const {
  if (rate == 0) return 0.0;
  std::uint64_t rendered = 0;
  double at = 0.0;
  std::uint32_t before = 0;
  std::uint32_t after = 0;
  do {
    before = stamp_seq_.load(std::memory_order_acquire);
    rendered = stamp_frames_.load(std::memory_order_relaxed);
    at = stamp_at_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    after = stamp_seq_.load(std::memory_order_relaxed);
  } while (before != after || (before & 1u) != 0);
  if (before == 0) return seconds();
  return static_cast<double>(rendered) / static_cast<double>(rate) + (t - at);
}

}  // namespace quorvane::audio
