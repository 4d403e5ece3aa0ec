// The mixer's voice rendering: each voice's source (sample, tone or noise), its envelope, gain,
// tremolo and filter, and its plain (non-spatial) placement into its bus.
#include "audio/mixer.hpp"

#include "audio/mixer_detail.hpp"
#include "audio/resample.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::audio::engine {
namespace {

using detail::clampf;
using detail::kPi;
using detail::lerp;
using resample::cubic;

// Loop points set after the start may lie anywhere; indices are kept far from the integer limits
// (every index is limited to the sound's frames in the end anyway).
constexpr double kFar = 9.0e15;

// Reading a decoded sound at fractional positions with cubic interpolation, mixed to mono or
// kept as stereo, wrapping at the loop and limited to the sound's frames.
struct SampleReader {
  SampleReader(const Voice& v, const DecodedSound& snd)
      : data(snd.samples.data()),
        chans(snd.channels),
        inv_chans(1.0f / static_cast<float>(snd.channels)),
        stop_at(v.end ? *v.end : static_cast<double>(snd.frames())),
        wrap(std::fmax(std::fmin(v.loop_end, stop_at), v.loop_start + 1.0)),
        ls(dsp::saturating_cast<std::int64_t>(std::fmin(v.loop_start, kFar))),
        le(std::max(dsp::saturating_cast<std::int64_t>(std::fmin(wrap, kFar)), ls + 1)),
        last(static_cast<std::int64_t>(snd.frames()) - 1),
        hi(v.looping ? std::min(le - 1, last) : last),
        looping(v.looping),
        stereo(v.stereo) {}

  std::int64_t index(std::int64_t j) const {
    if (looping && j >= le) j = ls + (j - ls) % (le - ls);
    return std::clamp<std::int64_t>(j, 0, last);
  }

  const float* frame(std::int64_t j) const { return data + static_cast<std::size_t>(j) * chans; }

  float mono_at(std::int64_t j) const {
    const float* fr = frame(j);
    if (chans == 1) return fr[0];
    float sum = 0.0f;
    for (std::size_t c = 0; c < chans; ++c) sum += fr[c];
    return sum * inv_chans;
  }

  // One output frame at `pos` (never negative), with every wrap and limit checked.
  void read(double pos, float* dst) const {
    // The read position is never negative, so truncation is the floor.
    const std::int64_t i = dsp::saturating_cast<std::int64_t>(std::fmin(pos, kFar));
    // A fraction just below 1 may round up to 1.0f: the cubic there is the next frame, as the
    // runs read it; only a lost position (NaN) falls back to the frame itself.
    float t = static_cast<float>(pos - static_cast<double>(i));
    if (!(t >= 0.0f && t <= 1.0f)) t = 0.0f;
    std::int64_t j0 = i - 1, j1 = i, j2 = i + 1, j3 = i + 2;
    if (!(j0 >= 0 && j3 <= hi)) {
      j0 = index(j0);
      j1 = index(j1);
      j2 = index(j2);
      j3 = index(j3);
    }
    if (stereo) {
      const float *f0 = frame(j0), *f1 = frame(j1), *f2 = frame(j2), *f3 = frame(j3);
      dst[0] = t == 0.0f ? f1[0] : cubic(f0[0], f1[0], f2[0], f3[0], t);
      dst[1] = t == 0.0f ? f1[1] : cubic(f0[1], f1[1], f2[1], f3[1], t);
    } else {
      // On a whole frame the cubic is the frame itself.
      dst[0] = t == 0.0f ? mono_at(j1) : cubic(mono_at(j0), mono_at(j1), mono_at(j2), mono_at(j3), t);
    }
  }

  // `m` frames from `pos`, whose four neighbours all lie inside [0, hi] and before the wrap or
  // end: none of the checks of `read`, same arithmetic, same result. The step is steady, or
  // glides from `step0` to `step1` across the voice's block (`first` is the run's first frame in
  // it, `inv_n` one over the voice's frames in the block).
  void run(double& pos, float step0, float step1, std::size_t first, float inv_n, float* dst, std::size_t m) const {
    if (step0 == 1.0f && step1 == 1.0f && pos == std::trunc(pos)) {
      // Whole frames at the sound's own rate: the frames themselves.
      const float* src = data + static_cast<std::size_t>(pos) * chans;
      if (stereo) {
        for (std::size_t q = 0; q < m; ++q) {
          dst[2 * q] = src[q * chans];
          dst[2 * q + 1] = src[q * chans + 1];
        }
      } else {
        std::copy(src, src + m, dst);
      }
      pos += static_cast<double>(m);
      return;
    }
    resample::Positions at;
    if (step0 == step1) {
      resample::steady_positions(pos, static_cast<double>(step0), m, at);
    } else {
      resample::gliding_positions(pos, step0, step1, first, inv_n, m, at);
    }
    if (!stereo) {
      resample::mono(data, at, m, dst);
    } else if (chans == 2) {
      resample::stereo(data, at, m, dst);
    } else {
      for (std::size_t q = 0; q < m; ++q) {
        const float* f = data + (static_cast<std::size_t>(at.index[q]) - 1) * chans;
        const float t = at.frac[q];
        dst[2 * q] = t == 0.0f ? f[chans] : cubic(f[0], f[chans], f[2 * chans], f[3 * chans], t);
        dst[2 * q + 1] = t == 0.0f ? f[chans + 1] : cubic(f[1], f[chans + 1], f[2 * chans + 1], f[3 * chans + 1], t);
      }
    }
  }

  const float* data;
  std::size_t chans;
  float inv_chans;
  double stop_at;
  double wrap;
  std::int64_t ls, le;  // the loop as whole frames
  std::int64_t last;
  std::int64_t hi;  // frames [0, hi] are read directly: no loop wrap and no clamp applies to them
  bool looping;
  bool stereo;
};

}  // namespace

bool Mixer::visit(Voice& v, std::uint64_t block_start) {
  const std::uint64_t block_end = block_start + kBlockFrames;
  if (v.start_frame >= block_end) return true;
  if (v.stop_frame && *v.stop_frame <= block_start) return false;
  if (v.paused && v.started) return true;

  const std::size_t offset =
      (!v.started && v.start_frame > block_start) ? static_cast<std::size_t>(v.start_frame - block_start) : 0;
  v.started = true;
  const std::size_t n = kBlockFrames - offset;

  // Frames before the voice's start are never read except by an HRTF layer, which takes the
  // whole block; frames after an early end are cleared by the source.
  if (offset > 0) {
    if (v.stereo) {
      std::fill(stereo_.begin(), stereo_.begin() + 2 * offset, 0.0f);
    } else {
      std::fill(mono_.begin(), mono_.begin() + offset, 0.0f);
    }
  }

  bool ended = false;
  render_source(v, offset, ended);
  if (v.kind != Voice::Kind::Sample && v.end && *v.end <= static_cast<double>(v.rendered + n)) ended = true;
  v.rendered += n;

  const float carried = shape(v, offset);
  filter_voice(v, offset);

  BusState& b = buses_[v.bus];
  b.active = true;
  if (v.spatial) {
    place_spatial(v, b, offset);
  } else {
    place(v, offset, carried);
  }

  if (ended) return false;
  if (v.stopping && v.envelope.time == 0.0f && v.envelope.value <= 0.0001f &&
      std::fabs(v.envelope.value - v.envelope.target) <= 1e-7f) {
    return false;
  }
  return true;
}

// Envelope, gain and tremolo over the voice's frames of this block. A steady gain on a plain
// voice without a filter is left to the placement, saving a pass: the gain it must apply is
// returned (1 when nothing is left to apply).
float Mixer::shape(Voice& v, std::size_t offset) {
  const std::size_t n = kBlockFrames - offset;
  const float inv_n = 1.0f / static_cast<float>(n);
  const float env0 = v.envelope.value, gain0 = v.gain.value, depth0 = v.tremolo_depth.value;
  v.envelope.step(dt_);
  v.gain.step(dt_);
  v.tremolo_depth.step(dt_);
  const float env1 = v.envelope.value, gain1 = v.gain.value, depth1 = v.tremolo_depth.value;
  const bool tremolo = v.tremolo_rate > 0.0f && (depth0 > 0.0f || depth1 > 0.0f);
  const bool flat = env0 == env1 && gain0 == gain1 && !tremolo;
  const float flat_gain = env0 * gain0;
  if (flat && !v.has_filter && !v.spatial) return flat_gain;

  const std::size_t width = v.stereo ? 2 : 1;
  float* buf = (v.stereo ? stereo_.data() : mono_.data()) + offset * width;
  if (flat) {
    for (std::size_t i = 0; i < n * width; ++i) buf[i] *= flat_gain;
    return 1.0f;
  }
  const float twopi = 2.0f * kPi;
  const float tremolo_step = twopi * v.tremolo_rate / frate_;
  for (std::size_t k = 0; k < n; ++k) {
    float g = lerp(env0, env1, k, inv_n) * lerp(gain0, gain1, k, inv_n);
    if (tremolo) {
      const float depth = lerp(depth0, depth1, k, inv_n);
      g *= 1.0f - depth * (0.5f - 0.5f * std::cos(v.tremolo_phase));
      v.tremolo_phase = std::fmod(v.tremolo_phase + tremolo_step, twopi);
      if (!(v.tremolo_phase >= 0.0f)) v.tremolo_phase = 0.0f;
    }
    for (std::size_t ch = 0; ch < width; ++ch) buf[k * width + ch] *= g;
  }
  return 1.0f;
}

// The voice's own filter, following its cutoff ramp.
void Mixer::filter_voice(Voice& v, std::size_t offset) {
  v.cutoff.step(dt_);
  if (!v.has_filter) return;
  if (std::fabs(v.filter_left.cutoff - v.cutoff.value) > 0.5f) {
    v.filter_left.cutoff = v.cutoff.value;
    v.filter_left.update(frate_);
    if (std::fabs(v.filter_right.cutoff - v.cutoff.value) > 0.01f) {
      v.filter_right.cutoff = v.cutoff.value;
      v.filter_right.update(frate_);
    }
  }
  const std::size_t n = kBlockFrames - offset;
  if (v.stereo) {
    v.filter_left.run(stereo_.data() + 2 * offset, n, 2);
    v.filter_right.run(stereo_.data() + 2 * offset + 1, n, 2);
  } else {
    v.filter_left.run(mono_.data() + offset, n);
  }
}

// ---- sources ---------------------------------------------------------------

void Mixer::render_source(Voice& v, std::size_t offset, bool& ended) {
  const float step0 = v.step.value;
  v.step.step(dt_);
  const float step1 = v.step.value;
  switch (v.kind) {
    case Voice::Kind::Tone: render_tone(v, offset, step0, step1); break;
    case Voice::Kind::Noise: render_noise(v, offset); break;
    case Voice::Kind::Sample: render_sample(v, offset, step0, step1, ended); break;
  }
}

void Mixer::render_tone(Voice& v, std::size_t offset, float step0, float step1) {
  const std::size_t n = kBlockFrames - offset;
  const float inv_n = 1.0f / static_cast<float>(n);
  const float f0 = v.frequency.value;
  v.frequency.step(dt_);
  const float f1 = v.frequency.value;
  float p = v.phase;
  for (std::size_t k = 0; k < n; ++k) {
    float value = 0.0f;
    switch (v.waveform) {
      case Waveform::Sine: value = std::sin(2.0f * kPi * p); break;
      case Waveform::Square: value = p < 0.5f ? 1.0f : -1.0f; break;
      case Waveform::Saw: value = 2.0f * p - 1.0f; break;
      case Waveform::Triangle: value = 4.0f * std::fabs(p - 0.5f) - 1.0f; break;
    }
    mono_[offset + k] = 0.5f * value;
    p += lerp(f0, f1, k, inv_n) * lerp(step0, step1, k, inv_n) / frate_;
    p -= std::floor(p);
    if (!(p >= 0.0f && p < 1.0f)) p = 0.0f;
  }
  v.phase = p;
}

void Mixer::render_noise(Voice& v, std::size_t offset) {
  for (std::size_t k = offset; k < kBlockFrames; ++k) mono_[k] = 0.5f * v.noise.next();
}

void Mixer::render_sample(Voice& v, std::size_t offset, float step0, float step1, bool& ended) {
  const std::size_t n = kBlockFrames - offset;
  const float inv_n = 1.0f / static_cast<float>(n);
  const std::size_t width = v.stereo ? 2 : 1;
  float* out = v.stereo ? stereo_.data() : mono_.data();
  if (v.sound == nullptr || v.sound->frames() == 0) {
    // Nothing to read, looping or not.
    ended = true;
    std::fill(out + offset * width, out + kBlockFrames * width, 0.0f);
    return;
  }
  const SampleReader in(v, *v.sound);
  // Frames far from the ends and the wrap are read in runs, at a steady or a gliding step.
  const bool runs = !reference_render_ && (in.chans == 1 || v.stereo) && step0 > 0.0f && step1 > 0.0f;
  const double limit = std::fmin(std::fmin(v.looping ? in.wrap : in.stop_at, static_cast<double>(in.hi - 1)),
                                 resample::kMaxPosition);
  const double widest = static_cast<double>(std::fmax(step0, step1));
  double pos = v.position;
  std::size_t k = 0;
  while (k < n) {
    if (runs && pos >= 1.0 && pos < limit) {
      std::size_t m = std::min<std::size_t>(n - k, dsp::saturating_cast<std::size_t>((limit - pos) / widest));
      if (m > 1) {
        --m;  // a frame's margin against rounding in the positions
        in.run(pos, step0, step1, k, inv_n, out + (offset + k) * width, m);
        k += m;
        continue;
      }
    }
    if (v.looping && pos >= in.wrap) pos = v.loop_start + std::fmod(pos - v.loop_start, in.wrap - v.loop_start);
    // A read position lost to absurd loop points (a loop too short for doubles to tell apart)
    // ends the voice like reaching its end.
    if ((!v.looping && pos >= in.stop_at) || !std::isfinite(pos)) {
      ended = true;
      std::fill(out + (offset + k) * width, out + kBlockFrames * width, 0.0f);
      break;
    }
    in.read(pos, out + (offset + k) * width);
    pos += static_cast<double>(lerp(step0, step1, k, inv_n));
    ++k;
  }
  v.position = pos;
}

// ---- plain placement -------------------------------------------------------

namespace {

// Adds frames [offset, 256) of a mono or stereo source into a stereo bus; `gains(i)` gives the
// left and right gain of frame i.
template <bool Stereo, typename Gains>
void add_frames(float* out, const float* src, std::size_t offset, Gains&& gains) {
  for (std::size_t i = offset; i < kBlockFrames; ++i) {
    const auto [l, r] = gains(i);
    out[2 * i] += (Stereo ? src[2 * i] : src[i]) * l;
    out[2 * i + 1] += (Stereo ? src[2 * i + 1] : src[i]) * r;
  }
}

template <typename Gains>
void add_frames(bool stereo, float* out, const float* src, std::size_t offset, Gains&& gains) {
  if (stereo) {
    add_frames<true>(out, src, offset, gains);
  } else {
    add_frames<false>(out, src, offset, gains);
  }
}

struct Gains {
  float left, right;
};

}  // namespace

void Mixer::place(Voice& v, std::size_t offset, float g) {
  float* out = buses_[v.bus].buffer.data();
  const float* src = v.stereo ? stereo_.data() : mono_.data();
  if (!v.has_pan) {
    add_frames(v.stereo, out, src, offset, [g](std::size_t) { return Gains{g, g}; });
    return;
  }
  constexpr float inv = detail::kInvBlock;
  const float p0 = v.pan.value;
  v.pan.step(dt_);
  const float p1 = v.pan.value;
  if (v.stereo || v.linear_pan) {
    // Stereo sources and linear pans turn the far side down, never the near side up.
    add_frames(v.stereo, out, src, offset, [&](std::size_t i) {
      const float p = lerp(p0, p1, i, inv);
      return Gains{g * std::fmin(1.0f - p, 1.0f), g * std::fmin(1.0f + p, 1.0f)};
    });
    return;
  }
  if (p0 == p1) {
    const float a = detail::pan_angle(p0);
    const Gains steady{g * std::cos(a), g * std::sin(a)};
    add_frames<false>(out, src, offset, [steady](std::size_t) { return steady; });
    return;
  }
  add_frames<false>(out, src, offset, [&](std::size_t i) {
    const float a = detail::pan_angle(lerp(p0, p1, i, inv));
    return Gains{g * std::cos(a), g * std::sin(a)};
  });
}

}  // namespace quorvane::audio::engine
