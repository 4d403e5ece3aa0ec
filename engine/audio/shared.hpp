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

// A monotonic clock in seconds.
using StampClock = double (*)();
// std::chrono::steady_clock in seconds: the clock blocks are stamped with unless replaced.
double steady_seconds();

// Frames rendered since start, and the rate they are rendered at. With each block the rendering
// thread also records the monotonic time it rendered it, so that a time on that clock can be
// mapped onto the mixer's own (where a sound to start at that moment would go).
struct MixerClock {
  explicit MixerClock(std::uint32_t r) : rate(r) {}
  std::atomic<std::uint64_t> frames{0};
  std::uint32_t rate;
  // The clock blocks are stamped with; tests replace it with their own.
  std::atomic<StampClock> stamp_clock{&steady_seconds};

  // The mixer's present time in seconds.
  double seconds() const {
    return rate == 0 ? 0.0 : static_cast<double>(frames.load(std::memory_order_relaxed)) / static_cast<double>(rate);
  }

  // The rendering thread, after each block: `rendered` frames were done at the stamp clock's now.
  void stamp(std::uint64_t rendered);
  // The mixer time (seconds) at time `t` of the stamp clock: where the last stamped block puts
  // it, going on at one second per second. Before any block, the mixer's present time.
  double mixer_time_at(double t) const;

private:
  // A sequence lock: odd while the rendering thread writes the pair.
  std::atomic<std::uint32_t> stamp_seq_{0};
  std::atomic<std::uint64_t> stamp_frames_{0};
  std::atomic<double> stamp_at_{0.0};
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
