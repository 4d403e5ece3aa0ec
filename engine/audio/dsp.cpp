#include "audio/dsp.hpp"

#include <algorithm>
#include <numbers>
#include <utility>

namespace quorvane::audio::dsp {

void Ramp::set(float new_target, float secs) {
  target = new_target;
  time = secs;
  if (!(secs > 0.0f)) {
    value = target;
    time = 0.0f;
  }
}

void Ramp::step(float dt) {
  if (time > 0.0f && std::fabs(value - target) >= 1e-7f) {
    value += std::fmin(dt / time, 1.0f) * (target - value);
    time -= dt;
    if (time <= 0.0f) {
      value = target;
      time = 0.0f;
    }
  } else {
    value = target;
    time = 0.0f;
  }
}

Biquad::Biquad(FilterKind k, float cutoff_hz, float q_value, float gain, float rate)
    : cutoff(cutoff_hz), q(q_value), gain_db(gain), kind(k) {
  update(rate);
}

void Biquad::update(float rate) {
  const double r = rate;
  const double fc = std::fmin(std::fmax(static_cast<double>(cutoff), 10.0), 0.49 * r);
  const double Q = std::fmax(static_cast<double>(q), 0.01);
  const double w0 = 2.0 * std::numbers::pi * fc / r;
  const double cw = std::cos(w0);
  const double sw = std::sin(w0);
  const double alpha = sw / (2.0 * Q);
  const double A = std::pow(10.0, static_cast<double>(gain_db) / 40.0);
  const double sa = 2.0 * std::sqrt(A) * alpha;
  double nb0 = 1, nb1 = 0, nb2 = 0, na0 = 1, na1 = 0, na2 = 0;
  switch (kind) {
    case FilterKind::LowPass:
      nb0 = (1 - cw) / 2; nb1 = 1 - cw; nb2 = (1 - cw) / 2;
      na0 = 1 + alpha; na1 = -2 * cw; na2 = 1 - alpha;
      break;
    case FilterKind::HighPass:
      nb0 = (1 + cw) / 2; nb1 = -(1 + cw); nb2 = (1 + cw) / 2;
      na0 = 1 + alpha; na1 = -2 * cw; na2 = 1 - alpha;
      break;
    case FilterKind::BandPass:
      nb0 = alpha; nb1 = 0; nb2 = -alpha;
      na0 = 1 + alpha; na1 = -2 * cw; na2 = 1 - alpha;
      break;
    case FilterKind::Notch:
      nb0 = 1; nb1 = -2 * cw; nb2 = 1;
      na0 = 1 + alpha; na1 = -2 * cw; na2 = 1 - alpha;
      break;
    case FilterKind::Peak:
      nb0 = 1 + alpha * A; nb1 = -2 * cw; nb2 = 1 - alpha * A;
      na0 = 1 + alpha / A; na1 = -2 * cw; na2 = 1 - alpha / A;
      break;
    case FilterKind::LowShelf:
      nb0 = A * ((A + 1) - (A - 1) * cw + sa);
      nb1 = 2 * A * ((A - 1) - (A + 1) * cw);
      nb2 = A * ((A + 1) - (A - 1) * cw - sa);
      na0 = (A + 1) + (A - 1) * cw + sa;
      na1 = -2 * ((A - 1) + (A + 1) * cw);
      na2 = (A + 1) + (A - 1) * cw - sa;
      break;
    case FilterKind::HighShelf:
      nb0 = A * ((A + 1) + (A - 1) * cw + sa);
      nb1 = -2 * A * ((A - 1) + (A + 1) * cw);
      nb2 = A * ((A + 1) + (A - 1) * cw - sa);
      na0 = (A + 1) - (A - 1) * cw + sa;
      na1 = 2 * ((A - 1) - (A + 1) * cw);
      na2 = (A + 1) - (A - 1) * cw - sa;
      break;
    case FilterKind::AllPass:
      nb0 = 1 - alpha; nb1 = -2 * cw; nb2 = 1 + alpha;
      na0 = 1 + alpha; na1 = -2 * cw; na2 = 1 - alpha;
      break;
  }
  b0 = static_cast<float>(nb0 / na0);
  b1 = static_cast<float>(nb1 / na0);
  b2 = static_cast<float>(nb2 / na0);
  a1 = static_cast<float>(na1 / na0);
  a2 = static_cast<float>(na2 / na0);
}

namespace {

// Blocks longer than this are filtered in pieces of it (the mixer's block is 256 frames).
constexpr std::size_t kRunChunk = 256;

// The feedback half: y[i] = (ff[i] - a2 y[i-2]) - a1 y[i-1], the same operations in the same
// order as `Biquad::process`, written `stride` apart. `Checked` puts a value that is not finite
// back to 0, as `process` does; unchecked, such a value makes every later one not finite too
// (a1 y[i-1] is then NaN or infinite whatever a1 is), so a finite last output shows the checks
// would have changed nothing, and the unchecked chain is shorter by the check's latency.
template <bool Checked>
void feedback(const Biquad& f, const float* ff, std::size_t n, float* out, std::size_t stride, float& y1,
              float& y2) {
  const float d1 = f.a1, d2 = f.a2;
  float s1 = y1, s2 = y2;
  for (std::size_t i = 0; i < n; ++i) {
    float y = (ff[i] - d2 * s2) - d1 * s1;
    if constexpr (Checked) {
      if (!std::isfinite(y)) y = 0.0f;
    }
    out[i * stride] = y;
    s2 = s1;
    s1 = y;
  }
  y1 = s1;
  y2 = s2;
}

// The state a block leaves: its last two inputs (n >= 1), read before the block is overwritten.
std::pair<float, float> last_inputs(const Biquad& f, const float* data, std::size_t n, std::size_t stride) {
  return {data[(n - 1) * stride], n > 1 ? data[(n - 2) * stride] : f.x1};
}

}  // namespace

// No output of the feed-forward half depends on another, so it runs four or more samples at a
// time.
void Biquad::feed_forward(const float* data, std::size_t n, std::size_t stride, float* ff) const {
  const float c0 = b0, c1 = b1, c2 = b2;
  if (n > 0) ff[0] = c0 * data[0] + c1 * x1 + c2 * x2;
  if (n > 1) ff[1] = c0 * data[stride] + c1 * data[0] + c2 * x1;
  for (std::size_t i = 2; i < n; ++i) {
    ff[i] = c0 * data[i * stride] + c1 * data[(i - 1) * stride] + c2 * data[(i - 2) * stride];
  }
}

void Biquad::run(float* data, std::size_t n, std::size_t stride) {
  float ff[kRunChunk];
  for (std::size_t done = 0; done < n; done += kRunChunk) {
    const std::size_t m = std::min(kRunChunk, n - done);
    float* d = data + done * stride;
    feed_forward(d, m, stride, ff);
    const auto [nx1, nx2] = last_inputs(*this, d, m, stride);
    float s1 = y1, s2 = y2;
    feedback<false>(*this, ff, m, d, stride, s1, s2);
    if (!std::isfinite(s1)) {
      s1 = y1;
      s2 = y2;
      feedback<true>(*this, ff, m, d, stride, s1, s2);
    }
    x1 = nx1;
    x2 = nx2;
    y1 = s1;
    y2 = s2;
  }
}

void Biquad::run_pair(Biquad& a, float* da, Biquad& b, float* db, std::size_t n) {
  float ffa[kRunChunk];
  float ffb[kRunChunk];
  for (std::size_t done = 0; done < n; done += kRunChunk) {
    const std::size_t m = std::min(kRunChunk, n - done);
    float* pa = da + done;
    float* pb = db + done;
    a.feed_forward(pa, m, 1, ffa);
    b.feed_forward(pb, m, 1, ffb);
    const auto [ax1, ax2] = last_inputs(a, pa, m, 1);
    const auto [bx1, bx2] = last_inputs(b, pb, m, 1);
    // Both feedback chains in one loop, each as `feedback<false>` runs it.
    const float a1 = a.a1, a2 = a.a2, b1 = b.a1, b2 = b.a2;
    float ay1 = a.y1, ay2 = a.y2, by1 = b.y1, by2 = b.y2;
    for (std::size_t i = 0; i < m; ++i) {
      const float ya = (ffa[i] - a2 * ay2) - a1 * ay1;
      const float yb = (ffb[i] - b2 * by2) - b1 * by1;
      pa[i] = ya;
      pb[i] = yb;
      ay2 = ay1;
      ay1 = ya;
      by2 = by1;
      by1 = yb;
    }
    if (!std::isfinite(ay1)) {
      ay1 = a.y1;
      ay2 = a.y2;
      feedback<true>(a, ffa, m, pa, 1, ay1, ay2);
    }
    if (!std::isfinite(by1)) {
      by1 = b.y1;
      by2 = b.y2;
      feedback<true>(b, ffb, m, pb, 1, by1, by2);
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
}

float Limiter::reduction_db(float over) const {
  const float slope = 1.0f - 1.0f / ratio;
  if (!(over > 0.0f)) return 0.0f;
  if (knee_db > 0.0f && over < knee_db) return slope * over * over / (2.0f * knee_db);
  return slope * (over - knee_db / 2.0f);
}

void Limiter::compute_makeup() {
  const float reduction = reduction_db(-threshold_db);
  makeup = static_cast<float>(std::pow(std::pow(10.0, reduction / 20.0), 0.6));
}

float soft_clip(float y) {
  constexpr float h = 1.0f - 0.95f;
  const float m = std::fabs(y);
  if (!(m > 0.95f)) return y;
  const float v = 0.95f + h * (1.0f - std::exp(-(m - 0.95f) / h));
  return y < 0.0f ? -v : v;
}

void Limiter::process(std::span<float> samples, float rate) {
  const float ca = std::exp(-1.0f / (rate * attack));
  const float cr = std::exp(-1.0f / (rate * release));
  const std::size_t n = samples.size();
  // Below the threshold there is no reduction: skip the level maths.
  const float quiet = std::pow(10.0f, threshold_db / 20.0f);
  float last_env = -1.0f;
  float gain = 1.0f;
  for (std::size_t i = 0; i < n; i += 2) {
    const std::size_t end = i + 2 <= n ? i + 2 : n;
    float peak = 0.0f;
    for (std::size_t j = i; j < end; ++j) peak = std::fmax(peak, std::fabs(samples[j]));
    const float c = peak > envelope ? ca : cr;
    envelope = envelope * c + peak * (1.0f - c);
    // The level maths is the costly part; a settled envelope reuses the last gain.
    if (envelope < quiet) {
      gain = makeup;
      last_env = -1.0f;
    } else if (envelope != last_env) {
      // 20 log10(e) and 10^(-r / 20) through base 2, whose functions cost a fraction of log10
      // and pow: this runs once a frame for as long as the mix is loud.
      constexpr float kDbPerOctave = 6.0205999f;   // 20 log10(2)
      constexpr float kOctavesPerDb = 0.16609640f;  // log2(10) / 20
      last_env = envelope;
      const float over = kDbPerOctave * std::log2(std::fmax(envelope, 0.000001f)) - threshold_db;
      gain = std::exp2(-reduction_db(over) * kOctavesPerDb) * makeup;
    }
    // Absurd settings (a threshold of -1e30 dB) can make the gain infinite or 0 x infinity:
    // such a limiter silences rather than sends NaN on.
    if (!std::isfinite(gain)) gain = 0.0f;
    for (std::size_t j = i; j < end; ++j) samples[j] = soft_clip(samples[j] * gain);
  }
}

float Noise::next() {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  const float w = static_cast<float>(2.0 * static_cast<double>(state) / 4294967296.0 - 1.0);
  switch (color) {
    case NoiseColor::White:
      return w;
    case NoiseColor::Pink: {
      p0 = 0.99886f * p0 + 0.0555179f * w;
      p1 = 0.99332f * p1 + 0.0750759f * w;
      p2 = 0.969f * p2 + 0.153852f * w;
      p3 = 0.8665f * p3 + 0.3104856f * w;
      p4 = 0.55f * p4 + 0.5329522f * w;
      p5 = -0.7616f * p5 - 0.016898f * w;
      const float pink = p0 + p1 + p2 + p3 + p4 + p5 + p6 + 0.5362f * w;
      p6 = 0.115926f * w;
      return 0.11f * pink;
    }
    case NoiseColor::Brown:
      brown = (brown + 0.02f * w) / 1.02f;
      return 3.5f * brown;
  }
  return w;
}

}  // namespace quorvane::audio::dsp
