/*
 * Plays the dice game: the pot starts at 5000, and each roll of 2 to 5 rescales it through
 * roll_pot. A 1 ends the game with nothing paid, and a 6 pays the whole pot as cash.
 */
#include "minis/dice.hpp"

#include "base/saturating.hpp"
#include "economy/rewards.hpp"
#include "ui/ops.hpp"

namespace kelmoran::minis::dice {
namespace {

using text::Text;
using text::tr;
namespace ops = ui::ops;

constexpr std::int64_t kPot = 5000;

}  // namespace

std::int64_t roll_pot(std::int64_t pot, std::int64_t face) {
  // Saturating, so repeated doublings stop at the int64 maximum instead of wrapping.
  if (face == 2 || face == 4) return quorvane::base::saturating_mul<std::int64_t>(pot, face);
  // Integer division truncates: 5000 on a 3 becomes 1666, which a 4 then takes to 6664.
  if (face == 3 || face == 5) return pot / face;
  // Faces 1 and 6 end the game before play calls this, so here they leave the pot unchanged.
  return pot;
}

Task<void> play(Script s) {
  co_await ops::read(s, tr("tut-dice"));
  const Services svc = co_await services(s);
  Random& random = *svc.random;
  std::int64_t pot = kPot;
  for (;;) {
    const std::int64_t face = random.between(1, 6);
    co_await ops::play_wait(s, "dice_roll");
    // A separate draw picks one of four roll sound takes, dice1 to dice4; it has no bearing on the
    // face.
    co_await ops::play_wait(s, "dice" + std::to_string(random.between(1, 4)));
    ops::t(s, Text::raw(std::to_string(face) + "!"));
    // The outcome follows the face; it never cuts it.
    if (face == 1) {
      ops::t_queued(s, tr("dice-lose").arg("amount", pot));
      co_await ops::play_wait(s, "dice_lost");
      co_return;
    }
    if (face == 6) {
      ops::t_queued(s, tr("dice-win").arg("amount", pot));
      co_await ops::play_wait(s, "dice_win");
      co_await economy::add_cash(s, pot, 0);
      co_return;
    }
    const bool multiplies = face == 2 || face == 4;
    co_await ops::play_wait(s, (multiplies ? "dice_mult" : "dice_div") + std::to_string(face));
    pot = roll_pot(pot, face);
    co_await ops::read(s, tr("dice-yb")
                              .arg("operation", tr(multiplies ? "dice-mult" : "dice-div"))
                              .arg("factor", face)
                              .arg("total", pot));
  }
}

}  // namespace kelmoran::minis::dice
