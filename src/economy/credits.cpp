/*
 * Runs the payment before a mini-game play. It tries the free-play claim first, then announces the
 * cost, compares it with the held credits, sounds each credit leaving, deducts and saves in one
 * action, and thanks the player.
 */
#include "economy/credits.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "state/beat.hpp"
#include "state/economy.hpp"
#include "state/save.hpp"
#include "ui/ops.hpp"

namespace kelmoran::economy {
namespace {

using quorvane::Ctx;
using text::tr;
namespace ops = ui::ops;

}  // namespace

script::Task<bool> credit_deduct(script::Script s, std::string key, std::int64_t cost) {
  // The claim runs in a context action; when it succeeds nothing is deducted or saved here.
  if (co_await s.with([key](Ctx& ctx) { return claim_free_play(ctx, key); })) {
    co_await ops::read(s, tr("freeplay").arg("count", cost));
    co_return true;
  }
  co_await ops::read(s, tr("credits-please").arg("count", cost));
  const std::int64_t held =
      co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().player.missionCredits; });
  if (held < cost) {
    co_await ops::play_wait(s, "mission_bad");
    co_await ops::read(s, tr("credits-sorry").arg("count", held));
    co_return false;
  }
  co_await ops::play_wait(s, "mission_good");
  // One awaited "mission_credit_gone" per credit, so a cost of 3 plays it three times in a row.
  for (std::int64_t i = 0; i < cost; ++i) co_await ops::play_wait(s, "mission_credit_gone");
  co_await s.with([cost](Ctx& ctx) {
    auto& credits = ctx.state_mut<state::Beat>().player.missionCredits;
    // Saturating subtraction keeps the balance from wrapping, and the save follows in the same
    // action as the deduction.
    credits = quorvane::base::saturating_sub<std::int64_t>(credits, cost);
    state::save_to(ctx, player::kSaveName);
  });
  co_await ops::read(s, tr("thanks"));
  co_return true;
}

}  // namespace kelmoran::economy
