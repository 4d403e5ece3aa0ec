// The mixer's spatial placement: where a spatial voice sits around the listener, the muffle of a
// source behind, and its rendering through an HRTF layer, the ear model or an equal-power pan.
#include "audio/mixer.hpp"

#include "audio/mixer_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvane::audio::engine {

using detail::clampf;
using detail::lerp;

void Mixer::start_spatial(Voice& v, const VoiceSpec& spec) {
  SpatialState& sp = v.space;
  switch (spec.behind_cutoff.mode) {
    case BehindCutoff::Mode::Off: sp.behind_cutoff.reset(); break;
    case BehindCutoff::Mode::Hz: sp.behind_cutoff = spec.behind_cutoff.hz; break;
    case BehindCutoff::Mode::Default: sp.behind_cutoff = spatial_.behind_cutoff; break;
  }
  sp.distance = spec.distance ? *spec.distance : DistanceModel{};
  SpatialRender render = spec.render == SpatialRender::Default ? spatial_.default_render : spec.render;
  if (render == SpatialRender::Default) render = SpatialRender::Hrtf;
  if (render == SpatialRender::Hrtf) {
    if (hrtf_) sp.effect = hrtf_->acquire();
    sp.has_ear = sp.effect == nullptr;
  } else {
    sp.has_ear = render == SpatialRender::Binaural;
  }
  if (sp.has_ear) v.ear.reset(frate_);
  sp.muffle = dsp::Biquad(dsp::FilterKind::LowPass, 20000.0f, 0.5f, 0.0f, frate_);
  const auto& pos = *spec.position;
  sp.x = pos[0];
  sp.y = pos[1];
  sp.z = pos[2];
  const Placement p = engine::place_in(listener_, spatial_, sp.distance, sp.x, sp.y, sp.z);
  sp.placed = p;
  sp.placed_generation = placement_generation_;
  sp.moved = false;
  sp.muffle_behind = -1.0f;
  sp.gain = dsp::Ramp(p.gain);
  sp.dir_x = dsp::Ramp(p.direction[0]);
  sp.dir_y = dsp::Ramp(p.direction[1]);
  sp.dir_z = dsp::Ramp(p.direction[2]);
  sp.blend = dsp::Ramp(p.blend);
  sp.pan = dsp::Ramp(p.pan);
  sp.behind = p.behind;
}

void Mixer::place_spatial(Voice& v, BusState& b, std::size_t offset) {
  SpatialState& sp = v.space;
  if (sp.moved || sp.placed_generation != placement_generation_) {
    sp.placed = engine::place_in(listener_, spatial_, sp.distance, sp.x, sp.y, sp.z);
    sp.placed_generation = placement_generation_;
    sp.moved = false;
  }
  const Placement& p = sp.placed;
  sp.behind = p.behind;

  if (v.behind_pitch != 0.0f) {
    retarget_step(v);
    v.step.time = 0.05f;
  }

  // Every placement value glides to where the source is now over 20 ms.
  const float g0 = sp.gain.value;
  const float pan0 = sp.pan.value;
  sp.gain.set(p.gain, 0.02f);
  sp.dir_x.set(p.direction[0], 0.02f);
  sp.dir_y.set(p.direction[1], 0.02f);
  sp.dir_z.set(p.direction[2], 0.02f);
  sp.blend.set(p.blend, 0.02f);
  sp.pan.set(p.pan, 0.02f);
  for (dsp::Ramp* r : {&sp.gain, &sp.dir_x, &sp.dir_y, &sp.dir_z, &sp.blend, &sp.pan}) r->step(dt_);
  const float g1 = sp.gain.value;

  dsp::Biquad* muffle = sp.behind_cutoff ? &retune_muffle(sp) : nullptr;
  if (sp.effect != nullptr && hrtf_) {
    run_muffle(muffle, offset);
    place_hrtf(sp, b, g0, g1);
  } else if (sp.has_ear) {
    place_ear(v, p, b, offset, g0, g1, muffle);
  } else {
    run_muffle(muffle, offset);
    place_panned(sp, b, offset, g0, pan0);
  }
}

// A source behind the listener is low-passed, from 20 kHz in the front half down to its behind
// cutoff directly behind. The filter stays on in front too (it is not transparent even at
// 20 kHz), but its cutoff is worked out again only when the behind amount changes.
dsp::Biquad& Mixer::retune_muffle(SpatialState& sp) {
  const float k = clampf(sp.behind, 0.0f, 1.0f);
  if (k != sp.muffle_behind) {
    sp.muffle_behind = k;
    const float cutoff = 20000.0f * std::pow(*sp.behind_cutoff / 20000.0f, k);
    if (std::fabs(sp.muffle.cutoff - cutoff) > 0.01f) {
      sp.muffle.cutoff = cutoff;
      sp.muffle.update(frate_);
    }
  }
  return sp.muffle;
}

void Mixer::run_muffle(dsp::Biquad* muffle, std::size_t offset) {
  if (muffle == nullptr) return;
  if (reference_render_) {
    for (std::size_t i = offset; i < kBlockFrames; ++i) mono_[i] = muffle->process(mono_[i]);
  } else {
    muffle->run(mono_.data() + offset, kBlockFrames - offset);
  }
}

void Mixer::place_hrtf(SpatialState& sp, BusState& b, float g0, float g1) {
  constexpr float inv = detail::kInvBlock;
  std::copy(mono_.begin(), mono_.end(), hrtf_in_.begin());
  std::array<float, 3> dir{sp.dir_x.value, sp.dir_y.value, sp.dir_z.value};
  const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  if (!(len > 0.0001f)) {
    dir = {0.0f, 0.0f, -1.0f};
  } else {
    for (float& c : dir) c /= len;
  }
  hrtf_->apply(sp.effect, dir, sp.blend.value, hrtf_in_, hrtf_out_);
  float* out = b.buffer.data();
  for (std::size_t i = 0; i < kBlockFrames; ++i) {
    const float g = lerp(g0, g1, i, inv);
    out[2 * i] += hrtf_out_[i] * g;
    out[2 * i + 1] += hrtf_out_[kBlockFrames + i] * g;
  }
}

namespace {

// The delays (in frames) of the two ears for a source at `p`, brought to `ear_distance` when
// farther, with the head 15.24 cm wide.
std::pair<float, float> ear_delays(const Placement& p, float ear_distance, float rate, float max_delay) {
  const float k = ear_distance / std::fmax(p.distance, 1.0f);
  const float F = p.forward * k, R = p.right * k, U = p.up * k;
  constexpr float half_head = 0.0762f;
  const float dl = std::sqrt(F * F + (R + half_head) * (R + half_head) + U * U);
  const float dr = std::sqrt(F * F + (R - half_head) * (R - half_head) + U * U);
  const float m = std::fmin(dl, dr);
  return {clampf((dl - m) / 343.0f * rate, 0.0f, max_delay), clampf((dr - m) / 343.0f * rate, 0.0f, max_delay)};
}

// Each ear's head-shadow cutoff: open towards the source, about 2.25 kHz on the far side, less
// shadow the nearer (less spatial) the source.
std::pair<float, float> shadow_cutoffs(const Placement& p, float ear_distance, float blend) {
  const float k = ear_distance / std::fmax(p.distance, 1.0f);
  const float F = p.forward * k, R = p.right * k, U = p.up * k;
  const float vlen = std::fmax(std::sqrt(F * F + R * R + U * U), 0.000001f);
  auto shadow_cutoff = [&](float facing) {
    const float x = clampf((blend * facing + (1.0f - blend) + 1.0f) / 1.7071068f, 0.0f, 1.0f);
    return 20000.0f * x + 2250.656f * (1.0f - x);
  };
  return {shadow_cutoff(0.7071068f * (F - R) / vlen), shadow_cutoff(0.7071068f * (F + R) / vlen)};
}

void retune_shadow(dsp::Biquad& f, float cutoff, float rate) {
  if (std::fabs(f.cutoff - cutoff) > 0.01f) {
    f.cutoff = cutoff;
    f.update(rate);
  }
}

// Where an ear's tap reads the ring of N samples at a frame whose sample went into slot `w`: at
// w - delay, wrapped into [0, N), between slot i0 and the next one (wrapping), `frac` of the way.
// The delay is a finite number in [0, N - 2] (clamped, a NaN becoming 0), so the read point is in
// [0, N] and truncation is its floor. A point just before slot 0 (a delay of a few millionths of a
// frame, as a delay gliding back to none passes through) can round up to N: that is slot 0
// itself, so its fraction is taken before the wrap (0, not N, which read a spike N times the
// difference of two samples).
struct TapPoint {
  int i0, i1;
  float frac;
};

inline TapPoint tap_point(int w, float delay, int n) {
  float pos = static_cast<float>(w) - delay;
  if (pos < 0.0f) pos += static_cast<float>(n);
  int i0 = static_cast<int>(pos);
  const float frac = pos - static_cast<float>(i0);
  if (i0 >= n) i0 = 0;
  return {i0, i0 + 1 == n ? 0 : i0 + 1, frac};
}

// The reference: writes frames [offset, 256) of `in` into the ring one at a time and reads each
// ear's tap after each write, its delay gliding across the block from first to second.
void delay_taps_ring(EarModel& ear, const float* in, float* taps_l, float* taps_r, std::size_t offset,
                     std::pair<float, float> left, std::pair<float, float> right) {
  constexpr float inv = detail::kInvBlock;
  const int n = static_cast<int>(ear.line.size());
  int w = static_cast<int>(ear.write);
  float* line = ear.line.data();
  auto tap = [&](float delay) {
    const TapPoint p = tap_point(w, delay, n);
    return line[p.i0] + (line[p.i1] - line[p.i0]) * p.frac;
  };
  for (std::size_t i = offset; i < kBlockFrames; ++i) {
    line[w] = in[i];
    taps_l[i] = tap(lerp(left.first, left.second, i, inv));
    taps_r[i] = tap(lerp(right.first, right.second, i, inv));
    w = w + 1 == n ? 0 : w + 1;
  }
  ear.write = static_cast<std::size_t>(w);
}

// Where one ear's taps of frames [offset, 256) read the line unrolled (`ext`: the ring's N
// samples oldest first, then the block's frames from `offset`): each read point worked out in the
// ring's own arithmetic, many frames at a time, and its two slots found in `ext` by their age.
// Read there, no read waits on a write as it does on the ring.
struct TapReads {
  alignas(16) std::int32_t at0[kBlockFrames];
  alignas(16) std::int32_t at1[kBlockFrames];
  alignas(16) float frac[kBlockFrames];

  float read(const float* ext, std::size_t j) const {
    const float a = ext[at0[j]];
    return a + (ext[at1[j]] - a) * frac[j];
  }
};

void tap_reads(int n, int w, std::size_t offset, std::pair<float, float> delay, TapReads& out) {
  constexpr float inv = detail::kInvBlock;
  const float d0 = delay.first, dd = delay.second - delay.first;
  const int first = static_cast<int>(offset);
  const int frames = static_cast<int>(kBlockFrames);
  int i = first;
  int slot = w;
  while (i < frames) {
    // Frames [i, end) write slots slot, slot + 1, ... without wrapping.
    const int end = std::min(frames, i + (n - slot));
    const int base = slot - i;
    for (int j = i; j < end; ++j) {
      const int wj = base + j;
      // lerp(d0, d1, j, inv), in the same operations
      const TapPoint p = tap_point(wj, d0 + dd * (static_cast<float>(j) * inv), n);
      int age0 = wj - p.i0;
      int age1 = wj - p.i1;
      if (age0 < 0) age0 += n;
      if (age1 < 0) age1 += n;
      // The frame's own sample is at ext[n + j - first]; one of age a, a places before it.
      out.at0[j] = n + j - first - age0;
      out.at1[j] = n + j - first - age1;
      out.frac[j] = p.frac;
    }
    i = end;
    slot = 0;
  }
}

// The ring unrolled into `ext`, oldest first.
void unroll(const EarModel& ear, float* ext) {
  const float* line = ear.line.data();
  std::copy(line + ear.write, line + ear.line.size(), ext);
  std::copy(line, line + ear.write, ext + (ear.line.size() - ear.write));
}

// The ring as the reference leaves it after m more frames, from `ext` holding the ring unrolled
// and those frames after it: its last N samples, the next write at the slot after the last.
void roll_up(EarModel& ear, const float* ext, std::size_t m) {
  const std::size_t n = ear.line.size();
  const std::size_t next = (ear.write + m) % n;
  float* line = ear.line.data();
  std::copy(ext + m, ext + m + (n - next), line + next);
  std::copy(ext + m + (n - next), ext + m + n, line);
  ear.write = next;
}

// The reference's taps and ring, in blocks: the ring unrolled into `ext` (N + 256 floats) with
// the block after it, both ears' taps read from there, and the ring left as the reference leaves
// it.
void delay_taps(EarModel& ear, const float* in, float* taps_l, float* taps_r, std::size_t offset,
                std::pair<float, float> left, std::pair<float, float> right, float* ext) {
  const std::size_t n = ear.line.size();
  TapReads reads;
  unroll(ear, ext);
  std::copy(in + offset, in + kBlockFrames, ext + n);
  tap_reads(static_cast<int>(n), static_cast<int>(ear.write), offset, left, reads);
  for (std::size_t j = offset; j < kBlockFrames; ++j) taps_l[j] = reads.read(ext, j);
  tap_reads(static_cast<int>(n), static_cast<int>(ear.write), offset, right, reads);
  for (std::size_t j = offset; j < kBlockFrames; ++j) taps_r[j] = reads.read(ext, j);
  roll_up(ear, ext, kBlockFrames - offset);
}

// One filter's feedback state and coefficients held in locals for a loop.
struct Chain {
  explicit Chain(const dsp::Biquad& f)
      : b0(f.b0), b1(f.b1), b2(f.b2), a1(f.a1), a2(f.a2), x1(f.x1), x2(f.x2), y1(f.y1), y2(f.y2) {}

  // `Biquad::process` without its check for a value that is not finite, given its feed-forward
  // half (the inputs x1 and x2 are left to the caller).
  float feedback(float ff) {
    const float y = (ff - a2 * y2) - a1 * y1;
    y2 = y1;
    y1 = y;
    return y;
  }
  void store(dsp::Biquad& f) const {
    f.x1 = x1;
    f.x2 = x2;
    f.y1 = y1;
    f.y2 = y2;
  }

  float b0, b1, b2, a1, a2, x1, x2, y1, y2;
};

// The whole ear model over a block in one loop: each frame's muffle (when the voice has one),
// both delayed taps and both shadow filters side by side. Each of the three filters is a
// feedback chain whose next output waits on its last, and one after the other each block waited
// on every chain in turn; in one loop the three run at once. The operations and their order are
// those of the reference, but for the checks for values that are not finite: such a value makes
// every later output of its filter not finite too, so the filters' last outputs all finite show
// the checks would have changed nothing. Otherwise nothing but `taps_l` and `taps_r` is changed,
// and false is returned for the caller to take the steps one at a time, checks and all.
template <bool Muffled>
bool ear_block(EarModel& ear, dsp::Biquad* muffle, const float* in, std::size_t offset, std::pair<float, float> left,
               std::pair<float, float> right, float* taps_l, float* taps_r, float* ext) {
  const std::size_t n = ear.line.size();
  const std::size_t m = kBlockFrames - offset;
  TapReads reads_l;
  TapReads reads_r;
  tap_reads(static_cast<int>(n), static_cast<int>(ear.write), offset, left, reads_l);
  tap_reads(static_cast<int>(n), static_cast<int>(ear.write), offset, right, reads_r);
  unroll(ear, ext);
  float* block = ext + n;  // block[k] is frame offset + k, muffled
  alignas(16) float ff[kBlockFrames];
  Chain mc(Muffled ? *muffle : dsp::Biquad{});
  if constexpr (Muffled) {
    muffle->feed_forward(in + offset, m, 1, ff);
  } else {
    std::copy(in + offset, in + kBlockFrames, block);
  }
  Chain sl(ear.shadow_left);
  Chain sr(ear.shadow_right);
  // Each ear's taps, the shadow filters' inputs, are kept here for their next two frames: read
  // back from memory, they leave the registers to the three feedback chains.
  alignas(16) float xl[kBlockFrames + 2];
  alignas(16) float xr[kBlockFrames + 2];
  xl[0] = sl.x2;
  xl[1] = sl.x1;
  xr[0] = sr.x2;
  xr[1] = sr.x1;
  for (std::size_t j = offset, k = 0; j < kBlockFrames; ++j, ++k) {
    if constexpr (Muffled) block[k] = mc.feedback(ff[k]);
    const float tl = reads_l.read(ext, j);
    const float tr = reads_r.read(ext, j);
    xl[k + 2] = tl;
    xr[k + 2] = tr;
    taps_l[j] = sl.feedback(sl.b0 * tl + sl.b1 * xl[k + 1] + sl.b2 * xl[k]);
    taps_r[j] = sr.feedback(sr.b0 * tr + sr.b1 * xr[k + 1] + sr.b2 * xr[k]);
  }
  sl.x1 = xl[m + 1];
  sl.x2 = xl[m];
  sr.x1 = xr[m + 1];
  sr.x2 = xr[m];
  if (!std::isfinite(sl.y1) || !std::isfinite(sr.y1) || !std::isfinite(mc.y1)) return false;
  if constexpr (Muffled) {
    // The muffle's last two inputs are the block's.
    mc.x1 = in[kBlockFrames - 1];
    mc.x2 = m > 1 ? in[kBlockFrames - 2] : muffle->x1;
    mc.store(*muffle);
  }
  sl.store(ear.shadow_left);
  sr.store(ear.shadow_right);
  roll_up(ear, ext, m);
  return true;
}

}  // namespace

void Mixer::place_ear(Voice& v, const Placement& p, BusState& b, std::size_t offset, float g0, float g1,
                      dsp::Biquad* muffle) {
  constexpr float inv = detail::kInvBlock;
  EarModel& ear = v.ear;
  const std::size_t n = ear.line.size();
  const auto [tl, tr] = ear_delays(p, spatial_.ear_distance, frate_, static_cast<float>(n) - 2.0f);
  const float time = ear.initialised ? 0.02f : 0.0f;
  const float dl0 = ear.initialised ? ear.delay_left.value : tl;
  const float dr0 = ear.initialised ? ear.delay_right.value : tr;
  ear.delay_left.set(tl, time);
  ear.delay_right.set(tr, time);
  ear.delay_left.step(dt_);
  ear.delay_right.step(dt_);
  const float dl1 = ear.delay_left.value, dr1 = ear.delay_right.value;
  const auto [cl, cr] = shadow_cutoffs(p, spatial_.ear_distance, v.space.blend.value);
  retune_shadow(ear.shadow_left, cl, frate_);
  retune_shadow(ear.shadow_right, cr, frate_);

  // The muffle, the delayed taps, then each ear's shadow filter, then into the bus.
  float* taps_l = hrtf_out_.data();
  float* taps_r = hrtf_out_.data() + kBlockFrames;
  auto in_one_loop = [&] {
    auto block = muffle != nullptr ? &ear_block<true> : &ear_block<false>;
    return block(ear, muffle, mono_.data(), offset, {dl0, dl1}, {dr0, dr1}, taps_l, taps_r, ear_line_.data());
  };
  if (reference_render_) {
    run_muffle(muffle, offset);
    delay_taps_ring(ear, mono_.data(), taps_l, taps_r, offset, {dl0, dl1}, {dr0, dr1});
    for (std::size_t i = offset; i < kBlockFrames; ++i) {
      taps_l[i] = ear.shadow_left.process(taps_l[i]);
      taps_r[i] = ear.shadow_right.process(taps_r[i]);
    }
  } else if (!in_one_loop()) {
    // A value that was not finite somewhere in the block: the steps one after the other, each
    // with its checks.
    run_muffle(muffle, offset);
    delay_taps(ear, mono_.data(), taps_l, taps_r, offset, {dl0, dl1}, {dr0, dr1}, ear_line_.data());
    dsp::Biquad::run_pair(ear.shadow_left, taps_l + offset, ear.shadow_right, taps_r + offset, kBlockFrames - offset);
  }
  float* out = b.buffer.data();
  for (std::size_t i = offset; i < kBlockFrames; ++i) {
    const float g = lerp(g0, g1, i, inv);
    out[2 * i] += taps_l[i] * g;
    out[2 * i + 1] += taps_r[i] * g;
  }
  ear.initialised = true;
}

// Without an HRTF or the ear model: an equal-power pan by the source's side.
void Mixer::place_panned(SpatialState& sp, BusState& b, std::size_t offset, float g0, float pan0) {
  constexpr float inv = detail::kInvBlock;
  const float g1 = sp.gain.value;
  const float pan1 = sp.pan.value;
  float* out = b.buffer.data();
  if (pan0 == pan1 && g0 == g1) {
    const float a = detail::pan_angle(pan0);
    const float l = g0 * std::cos(a), r = g0 * std::sin(a);
    for (std::size_t i = offset; i < kBlockFrames; ++i) {
      out[2 * i] += mono_[i] * l;
      out[2 * i + 1] += mono_[i] * r;
    }
    return;
  }
  for (std::size_t i = offset; i < kBlockFrames; ++i) {
    const float g = lerp(g0, g1, i, inv);
    const float a = detail::pan_angle(lerp(pan0, pan1, i, inv));
    out[2 * i] += mono_[i] * g * std::cos(a);
    out[2 * i + 1] += mono_[i] * g * std::sin(a);
  }
}

}  // namespace quorvane::audio::engine
