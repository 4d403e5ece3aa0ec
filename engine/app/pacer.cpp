/*
 * Times frames on a grid one interval apart; idle reports a due frame's dt, or nothing while it is
 * early.
 */
#include "app/pacer.hpp"

namespace quorvane {

Pacer::Pacer(std::uint32_t fps)
    : interval_(std::chrono::nanoseconds(1'000'000'000LL / static_cast<long long>(fps == 0 ? 1 : fps))) {}

void Pacer::start(Instant now) {
  next_ = now;
  last_ = now;
}

std::optional<float> Pacer::idle(Instant now) {
  const Instant base = next_.value_or(now);
  const Instant due = base + interval_;
  if (now < due) return std::nullopt;
  const Instant prev = last_.value_or(base);
  float dt = std::chrono::duration<float>(now - prev).count();
  if (!(dt > 0.0f)) dt = 0.0f;
  last_ = now;
  // Being late by at most one interval keeps the grid (due 100 ms, interval 16.7 ms, now 110 ms
  // leaves 100 ms as the base); being later restarts the grid at now.
  next_ = (now - due > interval_) ? now : due;
  return dt;
}

Pacer::Instant Pacer::deadline(Instant now) const { return next_.value_or(now) + interval_; }

}  // namespace quorvane
