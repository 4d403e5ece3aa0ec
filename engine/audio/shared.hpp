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

// Where a voice is in its life. It only moves forward: a finished voice never plays again.
enum class VoiceState : std::uint8_t { Live = 0, Finished = 1 };

// One voice's status as the main thread sees it: its planned start and its state, each one
// atomic value the audio thread writes.
struct VoiceStatus {
  explicit VoiceStatus(double planned_start = 0.0) : start(planned_start) {}
  std::atomic<double> start;
  std::atomic<VoiceState> state{VoiceState::Live};

  bool finished() const { return state.load(std::memory_order_relaxed) == VoiceState::Finished; }
  void finish() { state.store(VoiceState::Finished, std::memory_order_relaxed); }
};

}  // namespace quorvane::audio
