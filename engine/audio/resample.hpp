#pragma once
// The mixer's 4-point Catmull-Rom resampler over runs of frames whose neighbours all lie inside
// the sound. Voices of a pack almost never play at the sound's own rate (44.1 kHz sounds on a
// 48 kHz mixer, count-in ticks and clings at other rates), so this is where playing voices spend
// their time: positions are worked out first, then four output frames are interpolated at once
// with the same operations, in the same order, as one frame at a time.

#include <cstddef>
#include <cstdint>

namespace quorvane::audio::engine::resample {

// The cubic through y0..y3 at t in [0, 1] between y1 and y2.
inline float cubic(float y0, float y1, float y2, float y3, float t) {
  const float c1 = 0.5f * (y2 - y0);
  const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
  const float c3 = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
  return y1 + t * (c1 + t * (c2 + t * c3));
}

// Where each output frame of a run reads: the whole source frame and the fraction past it.
struct Positions {
  static constexpr std::size_t kMax = 256;
  alignas(16) std::int32_t index[kMax];
  alignas(16) float frac[kMax];
};

// The largest read position a run may use: whole frames must fit the 32-bit indices.
inline constexpr double kMaxPosition = 2147483000.0;

// `m` positions from `pos` at a steady step, and `pos` moved past them. Position k is
// pos + k x step in one rounding instead of a running sum's k roundings, so no position waits
// for the one before it: the very value a running sum reaches whenever its sums are exact (a
// float step added to the read position of any sound shorter than some hours), and within a few
// units in the last place otherwise.
void steady_positions(double& pos, double step, std::size_t m, Positions& out);
// `m` positions from `pos` with the step gliding linearly across the voice's block: frame k of
// the run takes the step at block frame `first + k` of `frames`, from `step0` to `step1`.
void gliding_positions(double& pos, float step0, float step1, std::size_t first, float inv_frames, std::size_t m,
                       Positions& out);

// Interpolates `m` frames at `at` from a mono sound (`data`, one float a frame) into `dst`. Every
// frame's neighbours index - 1 .. index + 2 must lie inside the sound.
void mono(const float* data, const Positions& at, std::size_t m, float* dst);
// The same from an interleaved two-channel sound into interleaved stereo.
void stereo(const float* data, const Positions& at, std::size_t m, float* dst);

}  // namespace quorvane::audio::engine::resample
