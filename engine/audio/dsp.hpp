#pragma once
// Small signal-processing pieces of the mixer: the parameter ramp, the RBJ biquad, the output
// limiter with its soft clip, and the noise generators. All run on the audio thread and none
// allocates.

#include "base/saturating.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace quorvane::audio::dsp {

// The engine's saturating conversions, under the names the mixer uses.
using base::saturating_cast;
using base::saturating_round;

// A parameter that glides to its target. Stepped once per block with the block's duration.
struct Ramp {
  float value = 0.0f;
  float target = 0.0f;
  float time = 0.0f;  // seconds left

  Ramp() = default;
  explicit Ramp(float v) : value(v), target(v), time(0.0f) {}
  Ramp(float v, float t, float secs) : value(v), target(t), time(secs) {}

  // Stores a new target; a time of 0 or less (or NaN) jumps at once.
  void set(float new_target, float secs);
  void step(float dt);
};

enum class FilterKind : std::uint8_t {
  LowPass = 0,
  HighPass = 1,
  BandPass = 2,
  Notch = 3,
  Peak = 4,
  LowShelf = 5,
  HighShelf = 6,
  AllPass = 7,
};

// Direct Form I biquad after the RBJ Audio EQ Cookbook.
struct Biquad {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  float cutoff = 1000.0f;
  float q = 0.707f;
  float gain_db = 0.0f;
  FilterKind kind = FilterKind::LowPass;

  Biquad() = default;
  // Zero state, coefficients designed at once for `rate`.
  Biquad(FilterKind k, float cutoff_hz, float q_value, float gain, float rate);

  // Recomputes the coefficients from kind, cutoff, q and gain; the state is kept.
  void update(float rate);

  float process(float x) {
    // The feedback through y1 is the loop's critical path: it is added last.
    float y = (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
    if (!std::isfinite(y)) y = 0.0f;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }

  // Filters n samples in place, `stride` apart, exactly as n calls of process would. Each
  // output waits on the one before (the feedback), so that chain is kept as short as it can be:
  // the feed-forward half is worked out for the whole block first, and the check for a value that
  // is not finite is left out of the chain (see the definition).
  void run(float* data, std::size_t n, std::size_t stride = 1);

  // Runs two filters over two blocks of n samples at once, exactly as a.run(da, n) and
  // b.run(db, n) would: two feedback chains side by side keep the processor busy while each
  // waits on its own.
  static void run_pair(Biquad& a, float* da, Biquad& b, float* db, std::size_t n);

  // The feed-forward half over n samples `stride` apart, (b0 x[i] + b1 x[i-1]) + b2 x[i-2], the
  // two inputs before the first being x1 and x2; the state is not changed. For a caller that runs
  // the feedback itself, (ff[i] - a2 y[i-2]) - a1 y[i-1], alongside other work.
  void feed_forward(const float* data, std::size_t n, std::size_t stride, float* ff) const;
};

// Feed-forward peak limiter with a knee above the threshold, make-up gain and a soft clip that
// never passes 1.0.
struct Limiter {
  float threshold_db = -12.0f;
  float knee_db = 12.0f;
  float ratio = 12.0f;
  float attack = 0.003f;
  float release = 0.125f;
  float envelope = 0.0f;
  float makeup = 1.4621772f;

  // Gain reduction in dB for a level `over` dB above the threshold.
  float reduction_db(float over) const;
  // Sets makeup to give back 60 % (in dB) of the reduction of a full-scale signal.
  void compute_makeup();
  // Limits interleaved stereo samples in place; the envelope carries over between calls.
  void process(std::span<float> samples, float rate);
};

// The soft clip applied after the limiter's gain: unchanged up to 0.95, approaching 1.0 above.
float soft_clip(float y);

enum class NoiseColor : std::uint8_t { White = 0, Pink = 1, Brown = 2 };

// xorshift32 white noise, Paul Kellet's refined pink filter, and a leaky brown integrator.
struct Noise {
  static constexpr std::uint32_t kSeed = 0x2545F491u;
  std::uint32_t state = kSeed;
  float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f, p4 = 0.0f, p5 = 0.0f, p6 = 0.0f;
  float brown = 0.0f;
  NoiseColor color = NoiseColor::White;

  Noise() = default;
  explicit Noise(NoiseColor c) : color(c) {}
  float next();
};

}  // namespace quorvane::audio::dsp
