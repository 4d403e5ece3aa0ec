#include "audio/shared.hpp"

#include <chrono>
#include <cmath>

namespace quorvane::audio {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {
// Before a second or so of stamps the slope leans on the nominal rate, as if this much spread of
// stamp times (s^2 of weight) had already been seen at it.
constexpr double kPriorSpread = 0.01;
// A stamp further than this (seconds) off the line starts a new fit.
constexpr double kLost = 0.5;
// How fast the lead of rendering over the line is forgotten: seconds of lead per second.
constexpr double kAheadDecay = 0.001;
}  // namespace

double ClockFit::slope() const { return (cov + kPriorSpread * nominal) / (var_t + kPriorSpread); }

void ClockFit::add(double t, double frames, double rendered_at) {
  if (!empty() && std::fabs(frames - frames_at(t)) > kLost * nominal) weight = 0.0;
  if (empty()) {
    origin_t = t;
    origin_f = frames;
    weight = 1.0;
    mean_t = mean_f = var_t = cov = 0.0;
    last_t = t;
    ahead = std::fmax(frames - frames_at(rendered_at), 0.0);
    return;
  }
  // Older stamps fade by the time that passed, however many blocks a burst rendered at once.
  const double dt = std::fmax(t - last_t, 0.0);
  last_t = std::fmax(last_t, t);
  const double fade = std::exp(-dt / window);
  const double x = t - origin_t;
  const double y = frames - origin_f;
  weight = fade * weight + 1.0;
  const double dx = x - mean_t;
  mean_t += dx / weight;
  mean_f += (y - mean_f) / weight;
  var_t = fade * var_t + dx * (x - mean_t);
  cov = fade * cov + dx * (y - mean_f);
  ahead = std::fmax(std::fmax(ahead - kAheadDecay * nominal * dt, 0.0), frames - frames_at(rendered_at));
}

void MixerClock::stamp(std::uint64_t rendered, std::optional<double> due) {
  const double at = stamp_clock.load(std::memory_order_relaxed)();
  fit_.add(due.value_or(at), static_cast<double>(rendered), at);
  const std::uint32_t seq = stamp_seq_.load(std::memory_order_relaxed);
  stamp_seq_.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  line_t_.store(fit_.origin_t + fit_.mean_t, std::memory_order_relaxed);
  line_f_.store(fit_.origin_f + fit_.mean_f, std::memory_order_relaxed);
  line_slope_.store(fit_.slope(), std::memory_order_relaxed);
  line_ahead_.store(fit_.ahead, std::memory_order_relaxed);
  stamp_seq_.store(seq + 2, std::memory_order_release);
}

bool MixerClock::line(Line& out) const {
  std::uint32_t before = 0;
  std::uint32_t after = 0;
  do {
    before = stamp_seq_.load(std::memory_order_acquire);
    out.t = line_t_.load(std::memory_order_relaxed);
    out.f = line_f_.load(std::memory_order_relaxed);
    out.slope = line_slope_.load(std::memory_order_relaxed);
    out.ahead = line_ahead_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    after = stamp_seq_.load(std::memory_order_relaxed);
  } while (before != after || (before & 1u) != 0);
  return before != 0 && out.slope > 0.0;
}

double MixerClock::mixer_time_at(double t) const {
  if (rate == 0) return 0.0;
  Line l;
  if (!line(l)) return seconds();
  return (l.f + l.slope * (t - l.t) + l.ahead) / static_cast<double>(rate);
}

double MixerClock::heard_at(double m) const {
  if (rate == 0) return 0.0;
  Line l;
  if (!line(l)) return stamp_clock.load(std::memory_order_relaxed)() + (m - seconds());
  return l.t + (m * static_cast<double>(rate) - l.f) / l.slope;
}

double MixerClock::frames_per_second() const {
  Line l;
  return line(l) ? l.slope : static_cast<double>(rate);
}

}  // namespace quorvane::audio
