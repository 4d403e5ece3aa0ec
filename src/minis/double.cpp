/*
 * Double or nothing: with at least 5000 cash and a yes, the whole balance is staked, and the low
 * bit of one raw draw decides between nothing back and twice the stake.
 */
#include "minis/double.hpp"

#include "base/saturating.hpp"
#include "economy/rewards.hpp"
#include "ui/ops.hpp"

namespace kelmoran::minis::double_ {
namespace {

using text::tr;
namespace ops = ui::ops;

constexpr std::int64_t kMinCash = 5000;

}  // namespace

Task<void> play(Script s) {
  const std::int64_t held = co_await cash(s);
  if (held < kMinCash) {
    co_await ops::read(s, tr("doublecash"));
    co_return;
  }
  if (!co_await ops::question(s, tr("double-question").arg("amount", held))) co_return;
  co_await voiced(s, "doub_intro");
  // The whole held amount is taken before the toss, so a win, paying twice it, nets plus held, and
  // a loss nets minus held.
  co_await economy::add_cash(s, 0, held);
  const Services svc = co_await services(s);
  if ((svc.random->raw() & 1U) != 0) {
    co_await voiced(s, "doub_loser");
    co_await economy::get_ach(s, "dl", false);
  } else {
    co_await voiced(s, "doub_winner");
    co_await economy::add_cash(s, quorvane::base::saturating_mul<std::int64_t>(held, 2), 0);
    co_await economy::get_ach(s, "dw", false);
  }
}

}  // namespace kelmoran::minis::double_
