#pragma once
// Placing voices around the listener: the spatial settings, distance models, the per-voice spatial
// state with the engine's own ear model, and the small interface an HRTF library layer plugs into.

#include "audio/dsp.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quorvane::audio::spatial {

// How a spatial voice is placed. Default means "the mixer's default_render" and is only
// meaningful in a voice's spec.
enum class SpatialRender : std::uint8_t { Hrtf = 0, Binaural = 1, Stereo = 2, Default = 3 };

struct SpatialConfig {
  std::optional<float> behind_cutoff = 700.0f;  // Hz, muffle cutoff for a source directly behind
  float blend_distance = 1.0f;                  // distance at which a source is fully spatial
  float ear_distance = 1.0f;                    // distance the ear model places far sources at
  bool y_down = true;                           // +y to the listener's right at yaw 0
  SpatialRender default_render = SpatialRender::Hrtf;
};

// The muffle cutoff a voice asks for: none, a frequency, or the mixer's setting when it starts.
struct BehindCutoff {
  enum class Mode : std::uint8_t { Off = 0, Hz = 1, Default = 2 };
  Mode mode = Mode::Default;
  float hz = 0.0f;

  static BehindCutoff off() { return {Mode::Off, 0.0f}; }
  static BehindCutoff at(float cutoff_hz) { return {Mode::Hz, cutoff_hz}; }
  static BehindCutoff mixer_default() { return {Mode::Default, 0.0f}; }
};

// How loud a source is at a distance from the listener.
struct DistanceModel {
  enum class Kind : std::uint8_t { Curve = 0, Linear = 1, Inverse = 2, Constant = 3 };
  Kind kind = Kind::Curve;
  float reference = 1.0f;
  float maximum = 100.0f;
  float exponent = 2.0f;
  float far_gain = 0.0001f;
  float near_gain = 1.0f;
  float floor = 0.0f;
  float constant = 1.0f;

  static DistanceModel curve(float reference, float maximum, float exponent, float far_gain, float near_gain);
  static DistanceModel linear(float reference, float maximum, float far_gain, float near_gain);
  static DistanceModel inverse(float reference, float exponent, float floor);
  static DistanceModel constant_gain(float gain);

  // The gain at distance d. Never NaN for finite d, even when maximum equals reference.
  float gain_at(float d) const;
};

}  // namespace quorvane::audio::spatial

namespace quorvane::audio::engine {

using spatial::BehindCutoff;
using spatial::DistanceModel;
using spatial::SpatialConfig;
using spatial::SpatialRender;

// An effect instance of an HRTF library layer. Opaque to the mixer.
struct HrtfEffect;

// Where an HRTF library plugs in. Without one (the default build), every Hrtf voice uses the
// engine's ear model. A layer is used from the audio thread only, after it has been created.
class HrtfLayer {
public:
  virtual ~HrtfLayer() = default;
  // An effect for a starting voice; nullptr when none can be had (the voice uses the ear model).
  virtual HrtfEffect* acquire() = 0;
  // Resets the effect and takes it back (pooled or destroyed).
  virtual void release(HrtfEffect* effect) = 0;
  // Renders one 256-frame mono block into `out`, left channel then right channel (512 samples).
  // `direction` is in the listener frame: x right, y up, z backwards.
  virtual void apply(HrtfEffect* effect, const std::array<float, 3>& direction, float blend,
                     std::span<const float> in, std::span<float> out) = 0;
};

// The HRTF layer of this build for a mixer at `rate`, or nullptr. Logs which model is in use.
std::unique_ptr<HrtfLayer> make_hrtf_layer(std::uint32_t rate);

// The ear model: an interaural delay per ear and a head-shadow low-pass per ear. Both ears hear
// the same source, so one delay line holds it and each ear reads it at its own delay.
struct EarModel {
  std::vector<float> line;  // the source's last N samples, a ring written at `write`
  dsp::Biquad shadow_left;
  dsp::Biquad shadow_right;
  std::size_t write = 0;
  dsp::Ramp delay_left;
  dsp::Ramp delay_right;
  bool initialised = false;

  // N = trunc(0.002 x rate) + 8.
  static std::size_t line_length(std::uint32_t rate);
  // Sizes the lines once (outside the audio thread); reset() then reuses them.
  void allocate(std::uint32_t rate);
  void reset(float rate);
};

// The listener: position and yaw (radians); it faces (cos yaw, sin yaw).
struct Listener {
  float x = 0.0f, y = 0.0f, z = 0.0f, yaw = 0.0f;
};

// The listener with the sine and cosine of its yaw, worked out once for every voice placed.
struct ListenerFrame {
  ListenerFrame() = default;
  explicit ListenerFrame(const Listener& l);
  Listener at;
  float sin_yaw = 0.0f, cos_yaw = 1.0f;
};

// What the geometry gives for one source, before smoothing.
struct Placement {
  float behind = 0.0f;    // 0 in the front half, 1 directly behind
  float distance = 0.0f;  // from the listener
  float forward = 0.0f, right = 0.0f, up = 0.0f;
  std::array<float, 3> direction{0.0f, 0.0f, -1.0f};  // listener frame: x right, y up, z back
  float gain = 1.0f;
  float blend = 0.0f;
  float pan = 0.0f;
};

// Per-voice spatial state.
struct SpatialState {
  HrtfEffect* effect = nullptr;
  bool has_ear = false;
  std::optional<float> behind_cutoff;
  DistanceModel distance;
  dsp::Biquad muffle;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  dsp::Ramp gain, dir_x, dir_y, dir_z, blend, pan;
  float behind = 0.0f;
  // The placement last worked out, and the mixer's listener and settings generation it was worked
  // out for; it is worked out again only when the source, the listener or the settings change.
  Placement placed;
  std::uint64_t placed_generation = 0;
  bool moved = true;
  // The behind amount the muffle's cutoff was last worked out for (negative: never).
  float muffle_behind = -1.0f;
};

// Where a source at (x, y, z) is heard by the listener of `frame`.
Placement place_in(const ListenerFrame& frame, const SpatialConfig& config, const DistanceModel& model, float x,
                   float y, float z);
inline Placement place(const Listener& listener, const SpatialConfig& config, const DistanceModel& model, float x,
                       float y, float z) {
  return place_in(ListenerFrame(listener), config, model, x, y, z);
}

}  // namespace quorvane::audio::engine
