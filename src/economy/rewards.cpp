/*
 * Script operations that make an economy change in one context action through the state's
 * functions, then speak it. add_cash announces the resulting delta and balance; safeget, get_ach
 * and check_missions turn safeguard grants, awards and mission updates into spoken lines; increase
 * only changes a counter.
 */
#include "economy/rewards.hpp"

#include "app/ctx.hpp"
#include "state/economy.hpp"
#include "state/missions.hpp"
#include "ui/ops.hpp"

#include <cstdint>

namespace kelmoran::economy {

namespace {

using quorvane::Ctx;
using script::Script;
using script::Task;
using text::Text;
using text::tr;
namespace ops = ui::ops;

}  // namespace

Task<void> add_cash(Script s, std::int64_t gain, std::int64_t cost, bool keep_balance, Grant grant) {
  // The grant is moved into the action so it is applied together with the cash change.
  const CashChange change = co_await s.with([gain, cost, keep_balance, grant = std::move(grant)](Ctx& ctx) {
    return change_cash(ctx, gain, cost, keep_balance, grant);
  });
  // A delta of 0 ends here without a word, after the action has already run.
  if (change.delta == 0) co_return;
  // Worked: delta −5 gives won false and amount 0 − (2^64 − 5) = 5 in unsigned arithmetic;
  // INT64_MIN gives 2^63.
  const bool won = change.delta > 0;
  // The size of the change, exact: unsigned, as |INT64_MIN| has no int64_t form.
  const std::uint64_t amount =
      won ? static_cast<std::uint64_t>(change.delta) : std::uint64_t{0} - static_cast<std::uint64_t>(change.delta);
  // ops::t is not awaited, so the delays and the sound follow while the line is spoken.
  ops::t(s, tr(won ? "youwin" : "youlose").arg("amount", amount).arg("total", change.balance));
  co_await s.sleep(kCashSoundDelay);
  co_await ops::play(s, won ? "morecash" : "lesscash");
  co_await s.sleep(kCashAfterSound);
  // The pauses are the least the line is given; a slower voice is heard to its end.
  co_await ops::heard(s);
}

Task<void> safeget(Script s, std::int64_t count) {
  // Counts of 0 or less return before the state is touched.
  if (count < 1) co_return;
  co_await s.with([count](Ctx& ctx) { add_safeguards(ctx, count); });
  co_await ops::read(s, tr("safeget").arg("count", count));
}

Task<void> increase(Script s, std::string name, std::int64_t amount) {
  co_await s.with([name = std::move(name), amount](Ctx& ctx) { increase(ctx, name, amount); });
}

Task<bool> get_ach(Script s, std::string id, bool reread) {
  // award's result tells whether this call earned it; an achievement earned before gives false.
  const bool earned_now = co_await s.with([id](Ctx& ctx) { return award(ctx, id); });
  if (earned_now) {
    co_await ops::read(s, tr("newach").arg("name", tr("ach-name-" + id)));
  } else if (!reread) {
    co_return false;
  }
  co_await ops::read(s, tr("ach-text-" + id));
  co_return true;
}

Task<std::vector<Text>> check_missions(Script s) {
  std::vector<Text> lines;
  for (std::size_t i = 0; i < kMissions.size(); ++i) {
    // Each mission is updated in its own action; an empty update leaves that mission out of the
    // returned lines.
    const auto update = co_await s.with([i](Ctx& ctx) { return update_mission(ctx, kMissions[i]); });
    if (!update) continue;
    const Mission& m = kMissions[i];
    // gained counts the levels passed in this update; at 0 only the progress line is added.
    if (update->gained >= 1) {
      // Several levels gained at once are announced once, with the level reached.
      co_await ops::play(s, "missionSound");
      co_await s.sleep(kMissionSoundDelay);
      co_await ops::read(s, tr("mission-next")
                                .arg("level", update->level)
                                .arg("mission", tr("mission-title-" + std::string(m.id)))
                                .arg("credits", update->credits));
    }
    // The progress line uses the level and value after the update.
    lines.push_back(m.line(update->level, update->value));
  }
  co_return lines;
}

}  // namespace kelmoran::economy
