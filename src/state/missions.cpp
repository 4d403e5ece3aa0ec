/*
 * Computes mission levels from a counter with a galloping and then binary search, builds the
 * spoken progress line, and applies one mission check to the player's record. `update_mission`
 * finds or creates the mission's progress entry and reads the counter. It then asks
 * `levels_gained` how many levels lie above the stored level and adds that number to both the
 * level and the mission credits. The context form saves only when an update is returned.
 * Translation keys are built by prefixing the mission id; the "time" mission uses its own key and
 * speaks durations.
 */
#include "state/missions.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "state/beat.hpp"
#include "state/save.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace kelmoran::economy {

namespace {

using quorvane::Ctx;
using text::Text;
using text::tr;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::string key(std::string_view prefix, std::string_view id) {
  std::string k(prefix);
  k += id;
  return k;
}

}  // namespace

// Example for "runs" (step 13) at level 0 with counter 40: the estimate is floor(40/13) = 3, and
// level 3 reaches (39 ≤ 40). Level 4 does not (52 > 40), which leaves lo 3 and hi 4, so 3 levels
// are gained.
std::int64_t Mission::levels_gained(std::int64_t level, std::int64_t value) const {
  // A mission already at `kMax` cannot rise further.
  if (level == kMax || !reaches(level + 1, value)) return 0;
  // The last level m with reaches(m): lo always reaches, hi never does (or is past the range).
  std::int64_t lo = level + 1;
  // Start from the estimate value / step and widen until a level that fails is found; the
  // rounding of large values makes the estimate close but not exact.
  const double estimate = std::floor(static_cast<double>(value) / step());
  std::int64_t hi = lo;
  if (estimate > static_cast<double>(lo)) {
    // Converting a double beyond the `int64` range is undefined, so estimates from 9.2e18 up are
    // clamped to `kMax`.
    hi = estimate >= 9.2e18 ? kMax : static_cast<std::int64_t>(estimate);
  }
  std::int64_t widen = 1;
  // The step doubles each pass, so a far-off estimate is passed in a logarithmic number of tests;
  // `lo` always holds the last level that reached.
  while (reaches(hi, value)) {
    lo = hi;
    // Every level up to `kMax` reaches, so all of them are gained.
    if (hi == kMax) return quorvane::base::saturating_sub<std::int64_t>(kMax, level);
    hi = hi > kMax - widen ? kMax : hi + widen;
    widen = widen > kMax / 2 ? kMax : widen * 2;
  }
  // Binary search keeps the invariant: `lo` reaches and `hi` does not.
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (reaches(mid, value)) lo = mid;
    else hi = mid;
  }
  // The difference is saturated, since a negative level from a hand-edited record would make `lo -
  // level` overflow.
  return quorvane::base::saturating_sub<std::int64_t>(lo, level);
}

double Mission::target(std::int64_t level) const {
  // In floating point, so a hand-edited top level cannot wrap.
  return std::floor(step() * (static_cast<double>(level) + 1.0));
}

Text Mission::line(std::int64_t level, std::int64_t current) const {
  const double next = target(level);
  Text progress;
  if (id == "time") {
    progress = tr("mission-progress-time")
                   .arg("level", level)
                   .arg("current", text::duration(static_cast<double>(current)))
                   .arg("target", text::duration(next));
  } else {
    progress = tr(key("mission-progress-", id)).arg("level", level).arg("current", current).arg("target", next);
  }
  return Text::list({tr(key("mission-title-", id)), std::move(progress)}, ": ");
}

std::optional<MissionUpdate> update_mission(player::Player& p, const Mission& m) {
  auto entry = p.missions.find(std::string(m.id));
  if (entry == p.missions.end()) {
    // A new entry starts at level 0 with current 0, and its third field takes the mission's
    // growth.
    entry = p.missions.emplace(std::string(m.id), player::MissionProgress{0, 0, m.growth}).first;
  }
  const auto counter = p.stats.find(std::string(m.counter));
  const std::int64_t value = counter == p.stats.end() ? 0 : counter->second;
  // An absent counter counts as 0. The entry created above stays on the record, but the context
  // form does not save, so it reaches the disk only with a later save.
  if (value == 0) return std::nullopt;
  auto& progress = entry->second;
  const std::int64_t gained = m.levels_gained(progress.level, value);
  // The credits and the level rise by the same count, both saturated.
  p.missionCredits = quorvane::base::saturating_add<std::int64_t>(p.missionCredits, gained);
  progress.current = value;
  progress.level = quorvane::base::saturating_add<std::int64_t>(progress.level, gained);
  return MissionUpdate{value, gained, progress.level, p.missionCredits};
}

std::optional<MissionUpdate> update_mission(Ctx& ctx, const Mission& m) {
  auto update = update_mission(ctx.state_mut<state::Beat>().player, m);
  if (update) state::save_to(ctx, player::kSaveName);
  return update;
}

}  // namespace kelmoran::economy
