#pragma once
// Records the mixer shares with the rest of the engine: decoded sounds (read-only, shared by the
// library and every voice), the mixer clock and each voice's status. The audio thread writes the
// clock and the statuses as single atomic values; anyone may read them without a lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane::audio {

// A sound in memory: interleaved 32-bit float frames at the file's own rate and channel count.
// Never changed once built; shared by std::shared_ptr<const DecodedSound>.
struct DecodedSound {
  std::vector<float> samples;
  std::size_t channels = 1;
  std::uint32_t rate = 44100;

  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// Frames rendered since start, and the rate they are rendered at.
struct MixerClock {
  explicit MixerClock(std::uint32_t r) : rate(r) {}
  std::atomic<std::uint64_t> frames{0};
  std::uint32_t rate;

  // The mixer's present time in seconds.
  double seconds() const {
    return rate == 0 ? 0.0 : static_cast<double>(frames.load(std::memory_order_relaxed)) / static_cast<double>(rate);
  }
};

// One voice's state as the main thread sees it. `finished` never goes back to false.
struct VoiceStatus {
  VoiceStatus() = default;
  VoiceStatus(double planned_start, bool is_live, bool is_finished)
      : start(planned_start), live(is_live), finished(is_finished) {}
  std::atomic<double> start{0.0};
  std::atomic<bool> live{true};
  std::atomic<bool> finished{false};
};

}  // namespace quorvane::audio
