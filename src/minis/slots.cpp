#include "minis/slots.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "economy/rewards.hpp"
#include "state/beat.hpp"
#include "ui/ops.hpp"

#include <algorithm>
#include <cmath>

namespace kelmoran::minis::slots {
namespace {

using quorvane::Ctx;
namespace ops = ui::ops;
using quorvane::base::saturating_cast;

constexpr std::int64_t kMinStake = 2500;
constexpr std::int64_t kStep = 500;

// `percent` of `base`, rounded up; computed in double so a huge stake cannot overflow, and
// brought back into the 64-bit range.
std::int64_t percent_up(std::int64_t percent, std::int64_t base) {
  return saturating_cast<std::int64_t>(std::ceil(static_cast<double>(percent) * static_cast<double>(base) / 100.0));
}

}  // namespace

Task<void> play(Script s) {
  const std::optional<std::int64_t> stake = co_await bet(s, kMinStake, kStep);
  if (!stake) co_return;
  const Services svc = co_await services(s);
  Random& random = *svc.random;
  const common::PackInfo pack = co_await common::pack(s);
  std::optional<quorvane::audio::VoiceHandle> wheel = co_await ops::play(s, "slot_wheel");

  const double delay = drawn_seconds(random, 2500, 3100);
  const std::int64_t r1 = random.between(2, 5);
  const std::int64_t r2 = random.between(2, 5);
  std::int64_t r3 = random.between(2, 5);
  // The special symbol (the pack's "a1") can only follow a matching pair.
  if (r1 == r2 && random.between(1, 10) == 1) r3 = 1;

  for (const std::int64_t reel : {r1, r2, r3}) {
    co_await s.sleep(delay);
    (void)co_await common::pack_sound(s, pack.dir, "a" + std::to_string(reel));
  }
  co_await s.sleep(delay);
  if (wheel) wheel->stop();

  const std::int64_t held = co_await cash(s);
  const std::int64_t base = std::min(held, *stake);
  if (r1 == r2 && r2 == r3) {
    co_await ops::play_wait(s, "slot_win_" + std::to_string(random.between(1, 4)));
    co_await economy::get_ach(s, "slotwin", false);
    const std::int64_t p = random.between(80, 100);
    const double gain = std::ceil(static_cast<double>(*stake) * static_cast<double>(p) / 100.0 + static_cast<double>(*stake));
    co_await economy::add_cash(s, saturating_cast<std::int64_t>(gain), 0);
  } else if (r1 == r2 && r3 == 1) {
    std::optional<quorvane::audio::VoiceHandle> voice = co_await ops::play(s, "slot_lose_3");
    const std::int64_t loss = percent_up(random.between(15, 25), base);
    // The loss leaves the cash while the sound plays; add_cash then records, saves and announces it
    // without taking it a second time.
    co_await s.with([loss](Ctx& ctx) {
      auto& p = ctx.state_mut<state::Beat>().player;
      p.kelmcoins = quorvane::base::saturating_sub<std::int64_t>(p.kelmcoins, loss);
    });
    co_await ops::wait_voice(s, std::move(voice));
    co_await economy::add_cash(s, 0, loss, true);
  } else if (r1 == r2 || r3 == r1 || r3 == r2) {
    co_await ops::play_wait(s, "slot_lose_1");
    co_await economy::get_ach(s, "frust", false);
    co_await economy::add_cash(s, *stake, 0);
  } else {
    co_await ops::play_wait(s, "slot_lose_2");
    co_await economy::get_ach(s, "catslots", false);
    co_await economy::add_cash(s, 0, percent_up(random.between(20, 60), base));
  }
}

}  // namespace kelmoran::minis::slots
