/*
 * Sells safeguards at kPrice each. buy checks for a saved run, then the player's coins, then a
 * slider choice, in that order. It adds the safeguards before taking their price.
 */
#include "flow/safeguards.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "economy/rewards.hpp"
#include "game/play.hpp"
#include "state/beat.hpp"
#include "state/economy.hpp"
#include "ui/ops.hpp"

#include <algorithm>

namespace kelmoran::flow::safeguards {
namespace {

using quorvane::Ctx;
using text::tr;
using ui::menu::Item;
using ui::menu::Menu;

}  // namespace

// Example: 1500 coins give 2, a debt of −50 gives 0, and 200000 coins are capped to 100000 and
// give 142.
std::int64_t largest_amount(std::int64_t cash) { return std::clamp<std::int64_t>(cash, 0, kCashCap) / kPrice; }

Menu purchase_menu(std::int64_t cash) {
  const std::int64_t largest = largest_amount(cash);
  Menu m;
  m.title = ui::menu::Title(tr("m-safe-select"));
  m.items.push_back(Item::slider(
      "amount", tr("safequestion").arg("price", kPrice).arg("coins", cash).arg("max", largest), 1, largest,
      std::max<std::int64_t>(largest / 2, 1), 1));
  m.items.push_back(Item::plain("buy", tr("buy")));
  m.items.push_back(Item::plain("back", tr("m-back")));
  m.cancel_id = "back";
  return m;
}

std::int64_t chosen_amount(const ui::menu::Choice& choice, std::int64_t largest) {
  // With a largest of 0 the upper bound is raised to 1, so the clamp's bounds never cross.
  return std::clamp<std::int64_t>(choice.value("amount").value_or(1), 1, std::max<std::int64_t>(largest, 1));
}

script::Task<void> buy(script::Script s) {
  const player::SavedRun saved = co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().player.save; });
  if (saved.pack && !co_await game::flow::kill_save_question(s, saved)) co_return;

  const std::int64_t cash = co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().player.kelmcoins; });
  // Passing this check means largest_amount is at least 1, so the slider's range is never empty.
  if (cash < kPrice) {
    (void)co_await ui::ops::read(s, tr("no-guard-cash").arg("price", kPrice).arg("coins", cash));
    co_return;
  }
  const std::int64_t largest = largest_amount(cash);
  const ui::menu::Choice choice = co_await ui::ops::menu(s, purchase_menu(cash));
  // A menu taken away without a choice buys nothing either.
  if (choice.id == "back" || choice.id.empty()) co_return;

  const std::int64_t amount = chosen_amount(choice, largest);
  // The safeguards are kept (and saved) before the cash is taken, so an interruption between the
  // two can only ever favour the player.
  co_await s.with([amount](Ctx& ctx) { economy::add_safeguards(ctx, amount); });
  // The price is multiplied with saturation, so a large amount cannot wrap the sum taken.
  co_await economy::add_cash(s, 0, quorvane::base::saturating_mul(kPrice, amount), false);
  co_await ui::ops::play_wait(s, "safebuy");
}

}  // namespace kelmoran::flow::safeguards
