#pragma once
// The audio front end: the game's whole view of sound. It builds the output and the mixer behind
// it, owns the sound library, and turns every request into a command for the mixer. Commands are
// fire-and-forget; what comes back is only the mixer clock and each voice's status.
// Used from the main thread; voice handles may be used from any thread.

#include "audio/library.hpp"
#include "audio/mixer.hpp"
#include "audio/output.hpp"
#include "audio/shared.hpp"
#include "audio/spatial.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::audio {

// How to play a sound. The first fields are passed to the mixer's voice as they are; the last five
// are the front end's own (the handle's stop fade, the start limits and random variation).
struct PlayOpts {
  std::optional<double> start_at;  // seconds on the mixer clock
  std::string bus = "sfx";
  std::optional<float> duration;
  std::optional<float> pan;
  std::optional<std::array<float, 3>> position;
  FilterSpec filter;
  std::optional<std::pair<float, float>> tremolo;  // rate Hz, depth
  BehindCutoff behind_cutoff;
  std::optional<DistanceModel> distance;
  SpatialRender render = SpatialRender::Default;
  float gain = 1.0f;
  float pitch = 0.0f;   // semitones
  float detune = 0.0f;  // cents
  float rate = 1.0f;
  float loop_start = 0.0f;
  float loop_end = 0.0f;
  float start_offset = 0.0f;
  float delay = 0.0f;
  float fade_in = 0.0f;
  float behind_pitch = 0.0f;  // cents
  bool looping = false;
  bool linear_pan = false;
  // The front end's own:
  float fade = 0.02f;                 // the handle's default stop fade
  std::uint32_t min_interval_ms = 0;  // 0: no limit
  std::uint32_t max_instances = 0;    // 0: no limit
  float pitch_jitter = 0.0f;          // semitones
  float gain_jitter = 0.0f;           // fraction
};

// One started voice. Copies control the same voice; dropping every copy leaves it playing.
class VoiceHandle {
public:
  void stop() const { stop_fade(fade); }
  void stop_fade(float seconds) const;
  void set_gain(float gain, float seconds) const;
  // The playback rate (at least 0.01), reached over `seconds`.
  void set_rate(float rate, float seconds) const;
  void set_paused(bool paused) const;
  bool finished() const { return status->finished(); }

  CommandSender commands;
  std::shared_ptr<const std::string> name;
  std::shared_ptr<VoiceStatus> status;
  std::uint64_t id = 0;
  float fade = 0.02f;
};

// Where the mixer's output goes.
enum class AudioMode : std::uint8_t {
  Device = 0,  // the default output device, falling back to the paced silent output
  Paced = 1,   // the silent output its own thread keeps in real time
  Manual = 2,  // the silent output the frame loop advances (headless runs and tests)
};

class Audio {
public:
  // `rate` is used by the silent outputs; a device runs at its own rate.
  static Audio with_rate(AudioMode mode, std::uint32_t rate);
  // Device mode with an already probed output (none: no device); the silent fall-back runs at `rate`.
  static Audio with_device(std::optional<backend::ProbedOutput> probed, std::uint32_t rate);

  Audio(Audio&&) noexcept;
  Audio& operator=(Audio&&) noexcept;
  ~Audio();

  // Starts a sound; none when the library lacks it or a limit refuses the start.
  std::optional<VoiceHandle> play(std::string_view name, PlayOpts opts);
  // Stops every live voice started under `name`.
  void stop_named(std::string_view name, float fade);
  void stop_all(float fade);
  // Stops every live voice of one bus, leaving the other buses playing.
  void stop_bus(std::string bus, float fade);
  // Bus volume (0..4); the bus "master" sets the master gain.
  void set_volume(std::string bus, float volume, float fade);
  void set_spatial(const SpatialConfig& config);
  // The output dynamics (input gain and limiter), sent once at start-up.
  void set_dynamics(const Dynamics& dynamics);

  // The silent output the frame loop advances (Manual mode); else nullptr.
  backend::Headless* headless() { return manual_ ? silent_output() : nullptr; }
  // The silent output of the Paced and Manual modes, or of a device that could not be started;
  // else nullptr.
  backend::Headless* silent_output();
  // Manual mode: renders the frame's time. Does nothing in the other modes.
  void advance(double dt);
  // The mixer time in seconds.
  double time() const { return clock->seconds(); }
  // True when sound goes to an output device.
  bool on_device() const;

  // Replaces the monotonic clock the mixer stamps its blocks with (tests that drive time by hand).
  void set_stamp_clock(StampClock now) { clock->stamp_clock.store(now, std::memory_order_relaxed); }
  // Replaces the monotonic clock behind the start limits (tests).
  void set_limit_clock(std::chrono::steady_clock::time_point (*now)());

  // Output first, so it is released last.
private:
  std::unique_ptr<backend::Backend> backend_;
  bool manual_ = false;

public:
  CommandSender commands;
  std::shared_ptr<MixerClock> clock;
  Library library;

private:
  Audio() = default;
  void start_silent(bool manual, std::uint32_t rate, CommandReceiver receiver);
  struct Lists;
  std::unique_ptr<Lists> lists_;
};

}  // namespace quorvane::audio
