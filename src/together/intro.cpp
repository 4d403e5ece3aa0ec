/*
 * Introduces the two-player mode at launch and keeps the main menu's open-game count fresh.
 * launch_intro reads the promotion at most kPromoReads times per player and saves the tally after
 * each read. It then stores the lobby's count in the Beat state's shared open_games counter before
 * announcing it. refresh_games only starts a detached worker that overwrites that same counter.
 */
#include "together/intro.hpp"

#include "app/ctx.hpp"
#include "state/beat.hpp"
#include "state/save.hpp"
#include "task.hpp"
#include "text.hpp"
#include "together/lobby.hpp"
#include "ui/ops.hpp"

#include <utility>

namespace kelmoran::together {
namespace {

using quorvane::Ctx;
using ::kelmoran::text::Text;
using ::kelmoran::text::tr;

// The promotion is read at a player's first three starts.
constexpr std::int64_t kPromoReads = 3;

state::Beat& beat_of(Ctx& ctx) { return ctx.state_mut<state::Beat>(); }

}  // namespace

script::Task<void> launch_intro(script::Script s) {
  // exchange sets the flag and yields its old value, so only the process's first call goes on.
  const bool already = co_await s.with([](Ctx& ctx) { return std::exchange(beat_of(ctx).promo_offered, true); });
  if (already) co_return;
  const bool promo = co_await s.with([](Ctx& ctx) {
    auto& player = beat_of(ctx).player;
    if (player.togetherPromo >= kPromoReads) return false;
    ++player.togetherPromo;
    state::save_to(ctx, player::kSaveName);
    return true;
  });
  if (promo) co_await ui::ops::read(s, tr("t-promo"));

  const std::optional<std::optional<std::uint32_t>> answer = co_await s.background([] { return lobby::count_games(); });
  // An empty background result and a lobby that gave no count both count as zero games.
  const std::uint32_t count = answer && *answer ? **answer : 0;
  co_await s.with([count](Ctx& ctx) { beat_of(ctx).open_games->store(count); });
  if (count == 0) co_return;
  Text message = count == 1 ? tr("t-one-game-available") : tr("t-games-available").arg("count", count);
  co_await ui::ops::read(s, Text::list({Text::raw("!together/kelm_together_games_available"), std::move(message)}, "\n"));
}

script::Task<void> refresh_games(script::Script s) {
  auto counter = co_await s.with([](Ctx& ctx) { return beat_of(ctx).open_games; });
  task::spawn([counter] {
    // A failed count leaves the counter's previous value in place.
    if (const auto count = lobby::count_games()) counter->store(*count);
  });
}

}  // namespace kelmoran::together
