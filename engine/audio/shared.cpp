#include "audio/shared.hpp"

#include <chrono>
#include <cmath>

namespace quorvane::audio {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {
// Before a few tenths of a second of picked stamps the slope leans on the nominal rate, as if
// this much spread of stamp times (s^2 of weight) had already been seen at it.
constexpr double kPriorSpread = 0.0005;
// A stamp further than this (seconds) off the line starts a new fit.
constexpr double kLost = 0.5;
// How fast the lead of rendering over the line is forgotten: seconds of lead per second.
constexpr double kAheadDecay = 0.001;
// Of the stamps of each stretch of this many seconds only the earliest (along the line) goes
// into the fit. A stamp is never early, only late by chance (a thread woken late, the second of
// two blocks asked for together), so the earliest ones lie on a line as sharp as the device's
// own pace, whatever pattern of lateness the rest keep.
constexpr double kPick = 0.1;
// A picked stamp is left out of the line when it is further off it than this many times the
// picked stamps' usual distance from it, and never when it is within kBandFloor (s): a whole
// stretch of stamps late (a thread stalled by a busy machine) would otherwise pull the line by
// milliseconds for seconds.
constexpr double kBandScale = 4.0;
constexpr double kBandFloor = 0.002;
// How much of that usual distance each picked stamp renews.
constexpr double kSpreadRate = 0.05;
// Picked stamps left out for this long (s) mean the device's own timing moved: the fit starts again.
constexpr double kPersist = 0.35;
// For this long (s) after its first stamp a fit keeps every picked stamp: its line and the
// spread are not known well enough yet to tell a late one.
constexpr double kSettle = 1.0;
}  // namespace

double ClockFit::slope() const { return (cov + kPriorSpread * nominal) / (var_t + kPriorSpread); }

void ClockFit::restart(double t, double frames, double rendered_at) {
  // The first stamp fixes the origin and, until the first picked stamp, the line: through it at
  // the nominal rate.
  started = true;
  origin_t = t;
  origin_f = frames;
  weight = 0.0;
  mean_t = mean_f = var_t = cov = 0.0;
  last_t = t;
  spread = 0.0;
  off_since.reset();
  pick.reset();
  ahead_t = t;
  ahead = std::fmax(frames - frames_at(rendered_at), 0.0);
}

void ClockFit::add(double t, double frames, double rendered_at) {
  if (!started || std::fabs(frames - frames_at(t)) > kLost * nominal) restart(t, frames, rendered_at);
  const double dt = std::fmax(t - ahead_t, 0.0);
  ahead_t = std::fmax(ahead_t, t);
  ahead = std::fmax(std::fmax(ahead - kAheadDecay * nominal * dt, 0.0), frames - frames_at(rendered_at));
  // The earliest stamp of each stretch of kPick seconds, measured along the line's slope.
  const double key = t - frames / slope();
  if (!pick || key < pick_key) {
    if (!pick) pick_start = t;
    pick = std::make_pair(t, frames);
    pick_key = key;
  }
  if (t - pick_start < kPick) return;
  const auto [pt, pf] = *pick;
  pick.reset();
  take(pt, pf);
}

void ClockFit::take(double t, double frames) {
  const double off = std::fabs(t - time_at(frames));
  if (!empty() && t - origin_t >= kSettle && off > std::fmax(kBandFloor, kBandScale * spread)) {
    if (!off_since) off_since = t;
    if (t - *off_since < kPersist) return;
    // The device's timing itself moved: a line from here on, this stamp its first point.
    const double kept_ahead = ahead;
    restart(t, frames, t);
    ahead = kept_ahead;
    take(t, frames);
    return;
  }
  off_since.reset();
  spread += (off - spread) * kSpreadRate;
  // Older stamps fade by the time that passed.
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
