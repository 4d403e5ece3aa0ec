#include "audio/resample.hpp"

#include "audio/mixer_detail.hpp"

#include <bit>
#include <cstring>

namespace quorvane::audio::engine::resample {
namespace {

// Four floats, or four 32-bit lanes, in one register: the compiler's own vector types, built to
// SSE2 on any x86-64 (and to the base vector unit elsewhere). Each lane's arithmetic is the
// scalar IEEE operation, never fused, so a lane gives exactly what `cubic` gives.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

F4 load(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }

F4 splat(float x) { return F4{x, x, x, x}; }

// `cubic` in four lanes, each with its own neighbours and fraction; on a whole frame (t = 0) the
// frame itself, as the one-frame reader gives it.
F4 cubic4(F4 y0, F4 y1, F4 y2, F4 y3, F4 t) {
  const F4 c1 = splat(0.5f) * (y2 - y0);
  const F4 c2 = y0 - splat(2.5f) * y1 + splat(2.0f) * y2 - splat(0.5f) * y3;
  const F4 c3 = splat(1.5f) * (y1 - y2) + splat(0.5f) * (y3 - y0);
  const F4 y = y1 + t * (c1 + t * (c2 + t * c3));
  const I4 whole = t == splat(0.0f);
  return std::bit_cast<F4>((std::bit_cast<I4>(y1) & whole) | (std::bit_cast<I4>(y) & ~whole));
}

float cubic1(const float* f, std::size_t stride, float t) {
  return t == 0.0f ? f[stride] : cubic(f[0], f[stride], f[2 * stride], f[3 * stride], t);
}

}  // namespace

void steady_positions(double& pos, double step, std::size_t m, Positions& out) {
  const double p0 = pos;
  for (std::size_t k = 0; k < m; ++k) {
    const double p = p0 + static_cast<double>(k) * step;
    const auto i = static_cast<std::int32_t>(p);
    out.index[k] = i;
    out.frac[k] = static_cast<float>(p - static_cast<double>(i));
  }
  pos = p0 + static_cast<double>(m) * step;
}

void gliding_positions(double& pos, float step0, float step1, std::size_t first, float inv_frames, std::size_t m,
                       Positions& out) {
  double p = pos;
  for (std::size_t k = 0; k < m; ++k) {
    const auto i = static_cast<std::int32_t>(p);
    out.index[k] = i;
    out.frac[k] = static_cast<float>(p - static_cast<double>(i));
    p += static_cast<double>(detail::lerp(step0, step1, first + k, inv_frames));
  }
  pos = p;
}

void mono(const float* data, const Positions& at, std::size_t m, float* dst) {
  std::size_t q = 0;
  for (; q + 4 <= m; q += 4) {
    // Each frame's four neighbours are one load; a transpose turns them into four lanes.
    const F4 a = load(data + at.index[q] - 1);
    const F4 b = load(data + at.index[q + 1] - 1);
    const F4 c = load(data + at.index[q + 2] - 1);
    const F4 d = load(data + at.index[q + 3] - 1);
    const F4 ab_lo = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const F4 ab_hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const F4 cd_lo = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const F4 cd_hi = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    const F4 y0 = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5);
    const F4 y1 = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
    const F4 y2 = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5);
    const F4 y3 = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
    store(dst + q, cubic4(y0, y1, y2, y3, load(at.frac + q)));
  }
  for (; q < m; ++q) dst[q] = cubic1(data + at.index[q] - 1, 1, at.frac[q]);
}

void stereo(const float* data, const Positions& at, std::size_t m, float* dst) {
  std::size_t q = 0;
  for (; q + 2 <= m; q += 2) {
    // Two frames, left and right each: lanes (left a, right a, left b, right b).
    const float* a = data + 2 * (static_cast<std::ptrdiff_t>(at.index[q]) - 1);
    const float* b = data + 2 * (static_cast<std::ptrdiff_t>(at.index[q + 1]) - 1);
    const F4 a_lo = load(a), a_hi = load(a + 4);
    const F4 b_lo = load(b), b_hi = load(b + 4);
    const F4 y0 = __builtin_shufflevector(a_lo, b_lo, 0, 1, 4, 5);
    const F4 y1 = __builtin_shufflevector(a_lo, b_lo, 2, 3, 6, 7);
    const F4 y2 = __builtin_shufflevector(a_hi, b_hi, 0, 1, 4, 5);
    const F4 y3 = __builtin_shufflevector(a_hi, b_hi, 2, 3, 6, 7);
    const F4 t{at.frac[q], at.frac[q], at.frac[q + 1], at.frac[q + 1]};
    store(dst + 2 * q, cubic4(y0, y1, y2, y3, t));
  }
  for (; q < m; ++q) {
    const float* f = data + 2 * (static_cast<std::ptrdiff_t>(at.index[q]) - 1);
    dst[2 * q] = cubic1(f, 2, at.frac[q]);
    dst[2 * q + 1] = cubic1(f + 1, 2, at.frac[q]);
  }
}

}  // namespace quorvane::audio::engine::resample
