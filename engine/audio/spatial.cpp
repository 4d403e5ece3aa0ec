/*
 * Builds distance-to-gain models through named constructors and evaluates them by kind. It reports
 * that no HRTF layer exists, logging that only once. It sizes and clears the ear model's delay
 * line and filters, and places a source in a listener's frame. A ListenerFrame works out the sine
 * and cosine of the yaw once, and place_in reuses them for every source placed against that
 * listener.
 */
#include "audio/spatial.hpp"

#include "log/log.hpp"

#include <atomic>
#include <cmath>
#include <numbers>

namespace quorvane::audio::spatial {

DistanceModel DistanceModel::curve(float reference, float maximum, float exponent, float far_gain, float near_gain) {
  DistanceModel m;
  m.kind = Kind::Curve;
  m.reference = reference;
  m.maximum = maximum;
  m.exponent = exponent;
  m.far_gain = far_gain;
  m.near_gain = near_gain;
  return m;
}

DistanceModel DistanceModel::linear(float reference, float maximum, float far_gain, float near_gain) {
  DistanceModel m;
  m.kind = Kind::Linear;
  m.reference = reference;
  m.maximum = maximum;
  m.far_gain = far_gain;
  m.near_gain = near_gain;
  return m;
}

DistanceModel DistanceModel::inverse(float reference, float exponent, float floor) {
  DistanceModel m;
  m.kind = Kind::Inverse;
  m.reference = reference;
  m.exponent = exponent;
  m.floor = floor;
  return m;
}

DistanceModel DistanceModel::constant_gain(float gain) {
  DistanceModel m;
  m.kind = Kind::Constant;
  m.constant = gain;
  return m;
}

namespace {
// How near the source is, 1 at or inside the reference distance, 0 at or beyond the maximum.
// When the two distances are equal the range is a step, not 0/0.
float nearness(float d, float reference, float maximum) {
  const float span = maximum - reference;
  // The negated test also catches a NaN span, so an unordered pair of distances falls to the step
  // rather than dividing by it.
  if (!(span > 0.0f)) return d <= reference ? 1.0f : 0.0f;
  // Example: reference 1, maximum 11, d 6 gives 1 - 5/10 = 0.5.
  return std::fmin(std::fmax(1.0f - (d - reference) / span, 0.0f), 1.0f);
}
}  // namespace

float DistanceModel::gain_at(float d) const {
  float g = 1.0f;
  switch (kind) {
    case Kind::Curve: {
      const float t = nearness(d, reference, maximum);
      // Raising nearness to the exponent shapes the fade, for example t 0.5 with exponent 2 gives
      // c 0.25, so the gain is a quarter near_gain and three quarters far_gain.
      const float c = std::pow(t, exponent);
      g = near_gain * c + far_gain * (1.0f - c);
      break;
    }
    case Kind::Linear: {
      const float t = nearness(d, reference, maximum);
      g = near_gain * t + far_gain * (1.0f - t);
      break;
    }
    case Kind::Inverse:
      // Inside the reference distance the ratio is held at 1, so the gain is 1. For example
      // reference 1, exponent 1 and d 4 give 0.25, which is then raised to floor if below it.
      g = std::fmax(1.0f / std::pow(std::fmax(d / reference, 1.0f), exponent), floor);
      break;
    case Kind::Constant:
      g = constant;
      break;
  }
  // A non-finite result, such as from a zero reference or a NaN distance, becomes silence rather
  // than reaching the mix.
  return std::isfinite(g) ? g : 0.0f;
}

}  // namespace quorvane::audio::spatial

namespace quorvane::audio::engine {

std::unique_ptr<HrtfLayer> make_hrtf_layer(std::uint32_t rate) {
  // No HRTF library is available to this build: every Hrtf voice uses the ear model.
  static std::atomic<bool> told{false};
  // exchange lets only the first caller log, even when several threads call at once.
  if (!told.exchange(true)) {
    log::info("quorvane::audio::engine", "audio: no HRTF library; using the built-in binaural model at {} Hz", rate);
  }
  return nullptr;
}

std::size_t EarModel::line_length(std::uint32_t rate) {
  // Two milliseconds of frames plus 8 spare, so at 48000 Hz that is 96 + 8 = 104.
  return static_cast<std::size_t>(0.002 * static_cast<double>(rate)) + 8;
}

void EarModel::allocate(std::uint32_t rate) {
  const std::size_t n = line_length(rate);
  line.assign(n, 0.0f);
}

void EarModel::reset(float rate) {
  std::fill(line.begin(), line.end(), 0.0f);
  shadow_left = dsp::Biquad(dsp::FilterKind::LowPass, 20000.0f, 0.5f, 0.0f, rate);
  shadow_right = dsp::Biquad(dsp::FilterKind::LowPass, 20000.0f, 0.5f, 0.0f, rate);
  write = 0;
  delay_left = dsp::Ramp(0.0f);
  delay_right = dsp::Ramp(0.0f);
  initialised = false;
}

ListenerFrame::ListenerFrame(const Listener& l) : at(l) {
  // A yaw that is not a number faces straight ahead.
  const float yaw = std::isfinite(l.yaw) ? l.yaw : 0.0f;
  sin_yaw = std::sin(yaw);
  cos_yaw = std::cos(yaw);
}

Placement place_in(const ListenerFrame& frame, const SpatialConfig& config, const DistanceModel& model, float x,
                   float y, float z) {
  const Listener& listener = frame.at;
  Placement p;
  float dx = x - listener.x;
  float dy = y - listener.y;
  float dz = z - listener.z;
  // A position or listener that is not a number is heard at the listener, never as NaN.
  if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dz)) dx = dy = dz = 0.0f;
  const float s = frame.sin_yaw;
  const float c = frame.cos_yaw;
  // Rotates the world offset by the yaw into the listener's forward and right axes; y_down flips
  // the sign of right.
  p.forward = c * dx + s * dy;
  p.right = config.y_down ? -s * dx + c * dy : s * dx - c * dy;
  p.up = dz;
  const float a = std::atan2(p.right, p.forward);
  constexpr float half_pi = std::numbers::pi_v<float> / 2.0f;
  // behind is 0 across the front half and rises to 1 straight behind; at 135 degrees it is (3π/4 −
  // π/2)/(π/2) = 0.5.
  if ((dx == 0.0f && dy == 0.0f && dz == 0.0f) || std::fabs(a) <= half_pi) {
    p.behind = 0.0f;
  } else {
    p.behind = std::fmin((std::fabs(a) - half_pi) / half_pi, 1.0f);
  }
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  p.distance = d;
  // A source at the listener gets a fixed direction instead of a division by a near-zero distance.
  if (d < 0.0001f) {
    p.direction = {0.0f, 0.0f, -1.0f};
  } else {
    p.direction = {p.right / d, dz / d, -p.forward / d};
  }
  p.gain = model.gain_at(d);
  // blend grows from 0 at the listener to 1 at blend_distance and then scales the pan, and the
  // fmax keeps a zero blend_distance from dividing by zero.
  p.blend = std::fmin(std::fmax(d / std::fmax(config.blend_distance, 0.000001f), 0.0f), 1.0f);
  p.pan = std::sin(a) * p.blend;
  return p;
}

}  // namespace quorvane::audio::engine
