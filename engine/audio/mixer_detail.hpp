#pragma once
// Small helpers shared by the mixer's sources (command handling, voice rendering, spatial
// placement). Internal to the mixer.

#include "audio/command.hpp"
#include "audio/dsp.hpp"
#include "audio/shared.hpp"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace quorvane::audio::engine::detail {

inline constexpr float kPi = std::numbers::pi_v<float>;
inline constexpr float kInvBlock = 1.0f / 256.0f;

inline float clampf(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

// Linear interpolation across a block: the value at fraction k / n between a and b.
inline float lerp(float a, float b, std::size_t k, float inv_n) { return a + (b - a) * (static_cast<float>(k) * inv_n); }

inline void mark_finished(VoiceStatus* s) {
  if (s != nullptr) s->finish();
}

// The equal-power gains of a pan position (-1 left .. 1 right).
inline float pan_angle(float pan) { return (clampf(pan, -1.0f, 1.0f) + 1.0f) * kPi / 4.0f; }

inline void build_filters(dsp::Biquad& left, dsp::Biquad& right, const FilterSpec& spec, float rate) {
  left = dsp::Biquad(*spec.kind, spec.cutoff, spec.q, spec.gain_db, rate);
  right = left;
}

inline void retune_filter(dsp::Biquad& f, const FilterSpec& spec, float cutoff, float rate) {
  f.kind = *spec.kind;
  f.cutoff = cutoff;
  f.q = spec.q;
  f.gain_db = spec.gain_db;
  f.update(rate);
}

}  // namespace quorvane::audio::engine::detail
