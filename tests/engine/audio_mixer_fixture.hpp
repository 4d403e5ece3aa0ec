#pragma once
// A mixer at 48 kHz driven directly: send commands, render blocks, read what came out.

#include "audio/mixer.hpp"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace mixtest {

namespace qa = quorvane::audio;
namespace qe = quorvane::audio::engine;

constexpr std::uint32_t kRate = 48000;

// A mono sine of `frames` frames with `period` frames per cycle.
inline std::shared_ptr<const qa::DecodedSound> sine(std::size_t frames, double period, std::size_t channels = 1,
                                                    std::uint32_t rate = kRate, float amp = 0.5f) {
  auto s = std::make_shared<qa::DecodedSound>();
  s->channels = channels;
  s->rate = rate;
  s->samples.resize(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const float v = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / period));
    for (std::size_t c = 0; c < channels; ++c) s->samples[i * channels + c] = v;
  }
  return s;
}

inline std::shared_ptr<const qa::DecodedSound> constant(std::size_t frames, float value, std::size_t channels = 1) {
  auto s = std::make_shared<qa::DecodedSound>();
  s->channels = channels;
  s->rate = kRate;
  s->samples.assign(frames * channels, value);
  return s;
}

struct Rig {
  std::shared_ptr<qa::MixerClock> clock = std::make_shared<qa::MixerClock>(kRate);
  qe::CommandSender tx;
  std::unique_ptr<qe::Mixer> mixer;
  std::vector<float> out;  // every rendered block, interleaved stereo

  explicit Rig(std::uint32_t rate = kRate) {
    clock = std::make_shared<qa::MixerClock>(rate);
    auto [s, r] = qe::channel();
    tx = s;
    mixer = std::make_unique<qe::Mixer>(rate, std::move(r), clock);
    // A unity chain: no input gain change, no limiting below full scale, no make-up gain,
    // so tests can read voice levels directly.
  }

  void unity() {
    qe::Dynamics d;
    d.threshold_db = 0.0f;
    d.knee_db = 0.0f;
    d.ratio = 1.0f;
    send(qe::cmd::SetDynamics{d});
  }

  void send(qe::Command c) { tx.send(std::move(c)); }

  std::shared_ptr<qa::VoiceStatus> play(qe::VoiceSpec spec) {
    if (!spec.status) spec.status = std::make_shared<qa::VoiceStatus>();
    auto status = spec.status;
    send(qe::cmd::Play{std::make_unique<qe::VoiceSpec>(std::move(spec))});
    return status;
  }

  static qe::VoiceSpec sample(std::uint64_t id, std::shared_ptr<const qa::DecodedSound> sound) {
    qe::VoiceSpec s;
    s.id = id;
    s.source = qe::Sample{std::move(sound)};
    return s;
  }
  static qe::VoiceSpec tone(std::uint64_t id, float freq = 1000.0f, qe::Waveform w = qe::Waveform::Sine) {
    qe::VoiceSpec s;
    s.id = id;
    s.source = qe::Tone{freq, w};
    return s;
  }

  void render(int blocks = 1) {
    for (int i = 0; i < blocks; ++i) {
      mixer->render_block();
      const auto b = mixer->block();
      out.insert(out.end(), b.begin(), b.end());
    }
  }

  // The left (0) or right (1) channel of everything rendered.
  std::vector<float> channel(int c) const {
    std::vector<float> v;
    for (std::size_t i = static_cast<std::size_t>(c); i < out.size(); i += 2) v.push_back(out[i]);
    return v;
  }

  // The index of the first frame whose left or right sample is not silent, or -1.
  long first_sound(float eps = 1e-6f) const {
    for (std::size_t i = 0; i < out.size(); ++i)
      if (std::fabs(out[i]) > eps) return static_cast<long>(i / 2);
    return -1;
  }
};

inline double energy(const std::vector<float>& v, std::size_t from = 0) {
  double e = 0;
  for (std::size_t i = from; i < v.size(); ++i) e += double(v[i]) * v[i];
  return e;
}

}  // namespace mixtest
