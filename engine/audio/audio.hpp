#pragma once
// The mixer front end: play a sound on a bus, stop, bus and master volumes, spatial settings.
// This first version is silent and only keeps time; the mixer and its outputs replace the insides.

#include "audio/command.hpp"
#include "audio/library.hpp"
#include "audio/shared.hpp"
#include "audio/spatial.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvane::audio {

using engine::Dynamics;

struct PlayOpts {
  std::optional<double> start_at;
  std::string bus = "sfx";
  float gain = 1.0f;
  float pitch = 0.0f;
  float rate = 1.0f;
  float delay = 0.0f;
  bool looping = false;
  float fade = 0.02f;
  std::uint32_t min_interval_ms = 0;
  std::uint32_t max_instances = 0;
};

class VoiceHandle {
public:
  void stop() {}
  void stop_fade(float) {}
  void set_gain(float, float) {}
  void set_paused(bool) {}

  std::shared_ptr<const std::string> name;
  std::shared_ptr<VoiceStatus> status;
  std::uint64_t id = 0;
  float fade = 0.02f;
};

namespace backend {
// The silent output that the frame loop advances by each frame's time (audio mode 2).
class Headless {
public:
  explicit Headless(std::shared_ptr<MixerClock> clock) : clock_(std::move(clock)) {}
  void advance(double seconds);

private:
  std::shared_ptr<MixerClock> clock_;
  double pending_ = 0.0;
};
}  // namespace backend

class Audio {
public:
  // mode: 0 the default output device, 1 paced silent output, 2 silent output advanced by the frame loop.
  static Audio with_rate(std::uint8_t mode, std::uint32_t rate);

  std::optional<VoiceHandle> play(const std::string& name, PlayOpts opts);
  void stop_named(const std::string& name, float fade);
  void stop_all(float fade);
  void set_volume(std::string bus, float volume, float fade);
  void set_spatial(const spatial::SpatialConfig& config);
  // Sends the mixer its output dynamics (once, at start-up).
  void set_dynamics(const Dynamics& dynamics);

  // The headless output when audio mode 2 is running, else nullptr.
  backend::Headless* headless() { return headless_.get(); }
  // Mixer time in seconds.
  double time() const { return clock->seconds(); }

  std::shared_ptr<MixerClock> clock;
  Library library;

private:
  std::unique_ptr<backend::Headless> headless_;
  std::uint64_t next_id_ = 1;
};

}  // namespace quorvane::audio
