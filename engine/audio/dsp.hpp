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

  // Filters n samples in place, `stride` apart, exactly as n calls of process would. The state
  // is kept in locals for the loop, which is what makes a block cheap.
  void run(float* data, std::size_t n, std::size_t stride = 1) {
    float s_x1 = x1, s_x2 = x2, s_y1 = y1, s_y2 = y2;
    const float c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    for (std::size_t i = 0; i < n; ++i) {
      float& io = data[i * stride];
      const float x = io;
      float y = (c0 * x + c1 * s_x1 + c2 * s_x2 - d2 * s_y2) - d1 * s_y1;
      if (!std::isfinite(y)) y = 0.0f;
      s_x2 = s_x1;
      s_x1 = x;
      s_y2 = s_y1;
      s_y1 = y;
      io = y;
    }
    x1 = s_x1;
    x2 = s_x2;
    y1 = s_y1;
    y2 = s_y2;
  }

  // Runs two filters over two blocks of n samples at once, exactly as a.run(da, n) and
  // b.run(db, n) would: each filter's feedback is a chain of dependent steps, and two chains side
  // by side keep the processor busy while each waits on its own.
  static void run_pair(Biquad& a, float* da, Biquad& b, float* db, std::size_t n) {
    float ax1 = a.x1, ax2 = a.x2, ay1 = a.y1, ay2 = a.y2;
    float bx1 = b.x1, bx2 = b.x2, by1 = b.y1, by2 = b.y2;
    for (std::size_t i = 0; i < n; ++i) {
      const float xa = da[i];
      const float xb = db[i];
      float ya = (a.b0 * xa + a.b1 * ax1 + a.b2 * ax2 - a.a2 * ay2) - a.a1 * ay1;
      float yb = (b.b0 * xb + b.b1 * bx1 + b.b2 * bx2 - b.a2 * by2) - b.a1 * by1;
      if (!std::isfinite(ya)) ya = 0.0f;
      if (!std::isfinite(yb)) yb = 0.0f;
      ax2 = ax1;
      ax1 = xa;
      ay2 = ay1;
      ay1 = ya;
      bx2 = bx1;
      bx1 = xb;
      by2 = by1;
      by1 = yb;
      da[i] = ya;
      db[i] = yb;
    }
    a.x1 = ax1;
    a.x2 = ax2;
    a.y1 = ay1;
    a.y2 = ay2;
    b.x1 = bx1;
    b.x2 = bx2;
    b.y1 = by1;
    b.y2 = by2;
  }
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
