#include "audio/audio.hpp"

#include "log/log.hpp"

#include <cmath>

namespace quorvane::audio {

void backend::Headless::advance(double seconds) {
  if (!(seconds > 0.0)) return;
  pending_ += seconds * static_cast<double>(clock_->rate);
  const double whole = std::floor(pending_);
  pending_ -= whole;
  clock_->frames.fetch_add(static_cast<std::uint64_t>(whole));
}

Audio Audio::with_rate(std::uint8_t mode, std::uint32_t rate) {
  Audio a;
  a.clock = std::make_shared<MixerClock>(rate == 0 ? 48000 : rate);
  if (mode == 2) a.headless_ = std::make_unique<backend::Headless>(a.clock);
  return a;
}

std::optional<VoiceHandle> Audio::play(const std::string& name, PlayOpts opts) {
  if (!library.has(name)) {
    log::warn("quorvane::audio", "audio: no sample named \"{}\"", name);
    return std::nullopt;
  }
  VoiceHandle h;
  h.name = std::make_shared<const std::string>(name);
  h.status = std::make_shared<VoiceStatus>();
  h.status->start.store(time());
  h.id = next_id_++;
  h.fade = opts.fade;
  return h;
}

void Audio::stop_named(const std::string&, float) {}
void Audio::stop_all(float) {}
void Audio::set_volume(std::string, float, float) {}
void Audio::set_spatial(const spatial::SpatialConfig&) {}
void Audio::set_dynamics(const Dynamics&) {}

}  // namespace quorvane::audio
