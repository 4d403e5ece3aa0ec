#pragma once
// Records the mixer shares with the rest of the engine: decoded sounds (read-only, shared by the
// library and every voice), the mixer clock and each voice's status. The audio thread writes the
// clock and the statuses as single atomic values; anyone may read them without a lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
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

// The line through (time, frames) stamps of a rendering clock: a least-squares fit over the last
// few seconds (older stamps fade out), so that a device that runs a little fast or slow is
// followed. A stamp is only ever late by chance (a callback woken late, a burst of blocks rendered
// at once), so of each tenth of a second only the earliest stamp goes into the fit; and a picked
// stamp far off the line (a thread stalled by a busy machine, then catching up) is left out
// unless the stamps stay that far off (the device itself moved on), which starts the fit afresh.
// It also keeps how far rendering has been seen ahead of the line.
struct ClockFit {
  explicit ClockFit(double nominal_rate, double window_seconds = 20.0) : nominal(nominal_rate), window(window_seconds) {}

  // A stamp: `frames` due by time `t` (the line's point), rendered at time `rendered_at` (which
  // only the lead of rendering over the line reads). A stamp more than half a second off the line
  // (a stalled or replaced output) starts the fit afresh from it.
  void add(double t, double frames, double rendered_at);
  // True until the first picked stamp: the line is then the nominal rate through the first stamp.
  bool empty() const { return weight == 0.0; }
  // Frames per second of the stamp clock.
  double slope() const;
  // The line: frames at time `t`, and the time of `frames`.
  double frames_at(double t) const { return origin_f + mean_f + slope() * (t - origin_t - mean_t); }
  double time_at(double frames) const { return origin_t + mean_t + (frames - origin_f - mean_f) / slope(); }

  bool started = false;  // a first stamp has fixed the origin
  double nominal;  // frames per second expected
  double window;   // seconds over which old stamps fade to 1/e
  double origin_t = 0.0, origin_f = 0.0;  // the first stamp of this fit; sums are kept relative to it
  double weight = 0.0, mean_t = 0.0, mean_f = 0.0, var_t = 0.0, cov = 0.0;
  double last_t = 0.0;
  double ahead = 0.0;  // frames rendered ahead of the line, the most seen lately
  double ahead_t = 0.0;
  std::optional<std::pair<double, double>> pick;  // the earliest stamp of the stretch under way
  double pick_start = 0.0, pick_key = 0.0;
  double spread = 0.0;  // how far (s) the picked stamps kept lately are off the line, on average
  std::optional<double> off_since;  // the first of the latest run of picked stamps left out

private:
  void restart(double t, double frames, double rendered_at);
  void take(double t, double frames);
};

// Frames rendered since start, and the rate they are rendered at. With each block the rendering
// thread also stamps the monotonic time it rendered it; a fit through those stamps maps between
// the two clocks, following a device that plays a little faster or slower than one second per
// second.
struct MixerClock {
  explicit MixerClock(std::uint32_t r) : rate(r), fit_(r) {}
  std::atomic<std::uint64_t> frames{0};
  std::uint32_t rate;
  // The clock blocks are stamped with; tests replace it with their own.
  std::atomic<StampClock> stamp_clock{&steady_seconds};
  // Sounds asked to start at a mixer time that was already rendered when their command reached
  // the mixer: they start late, at the next block, off the grid they were planned on. A sender
  // that plans far enough ahead keeps this at zero; benchmarks and tests read it.
  std::atomic<std::uint64_t> late_starts{0};

  // The mixer's present time in seconds.
  double seconds() const {
    return rate == 0 ? 0.0 : static_cast<double>(frames.load(std::memory_order_relaxed)) / static_cast<double>(rate);
  }

  // The rendering thread, after each block: `rendered` frames were done at the stamp clock's now.
  // An output that keeps a schedule of its own (the paced output) also gives the time, on the
  // stamp clock, the block is due at: the line goes through that schedule, free of the jitter of
  // when the thread happened to wake.
  void stamp(std::uint64_t rendered, std::optional<double> due = std::nullopt);
  // The earliest mixer time (seconds) a sound asked for at time `t` of the stamp clock can still
  // start at: where the fitted line puts `t`, plus how far rendering runs ahead of the line. Before
  // any block, the mixer's present time.
  double mixer_time_at(double t) const;
  // When (stamp clock) mixer time `m` plays: the fitted line's time of it. The output's own
  // latency, the same for every sound, is not in it.
  double heard_at(double m) const;
  // Mixer frames per second of the stamp clock, as fitted (the nominal rate before any block).
  double frames_per_second() const;

private:
  struct Line {
    double t = 0.0, f = 0.0, slope = 0.0, ahead = 0.0;
  };
  // The line as last published; false before any block.
  bool line(Line& out) const;

  ClockFit fit_;  // the rendering thread's own
  // A sequence lock: odd while the rendering thread writes the line.
  std::atomic<std::uint32_t> stamp_seq_{0};
  std::atomic<double> line_t_{0.0};
  std::atomic<double> line_f_{0.0};
  std::atomic<double> line_slope_{0.0};
  std::atomic<double> line_ahead_{0.0};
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
