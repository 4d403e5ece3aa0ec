/*
 * Decides when the rating prompt is due, builds the stars menu, turns the chosen item id back into
 * a star count, and records a rating. rate_pack stores and saves the rating on the main thread
 * first, then hands only copies of the pack name and star count to the background send.
 */
#include "game/rating.hpp"

#include "api/rate.hpp"
#include "app/ctx.hpp"
#include "log/log.hpp"
#include "state/beat.hpp"
#include "state/save.hpp"
#include "state/text_checks.hpp"
#include "task.hpp"
#include "text.hpp"
#include "ui/ops.hpp"

#include <fmt/format.h>

#include <string>

namespace kelmoran::game::flow {

namespace {

using quorvane::Ctx;
using text::tr;
using ui::menu::Item;
using ui::menu::Menu;

constexpr std::string_view kTarget = "kelmoran::game::flow";

}  // namespace

bool offer_rating(const player::Unlock& unlock, bool completed) {
  const std::int64_t plays = unlock.playsSinceRating.value_or(0);
  // Example: an incomplete run at plays 2 is skipped, and at plays 3 it is offered unless
  // ratedOnFail is set. A rated pack at plays 4 is skipped even when completed.
  const bool skip = (!completed && (plays < 3 || unlock.ratedOnFail)) || (unlock.userRating && plays < 5);
  return !skip;
}

Menu stars_menu() {
  Menu m;
  m.title = ui::menu::Title(tr("rate-pack-prompt"));
  m.cancel_id = "skip";
  // The title is repeated as a selectable item with the id "prompt"; stars_of cannot parse it, so
  // choosing it ends rate_pack like "skip" does.
  m.items.push_back(Item::plain("prompt", tr("rate-pack-prompt")));
  m.items.push_back(Item::plain("1", tr("rate-star")));
  for (int n = 2; n <= 5; ++n) m.items.push_back(Item::plain(std::to_string(n), tr("rate-stars").arg("count", n)));
  m.items.push_back(Item::plain("skip", tr("rate-skip")));
  return m;
}

std::optional<std::uint8_t> stars_of(std::string_view id) {
  const auto value = state::text::parse_u64(id);
  // Only ids up to 255 survive the cast to uint8_t; the menu itself offers just 1 to 5.
  if (!value || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

script::Task<void> rate_pack(script::Script s, bool after_incomplete) {
  const ui::menu::Choice choice = co_await ui::ops::menu(s, stars_menu());
  const std::optional<std::uint8_t> stars = stars_of(choice.id);
  if (!stars) co_return;
  // The confirmation sound is looked up by the star count, for example "ui/stars3" for three
  // stars.
  co_await ui::ops::play(s, fmt::format("ui/stars{}", *stars));

  // Kept and saved before anything goes to the server: the rating is the player's even when the
  // network is down.
  std::string pack = co_await s.with([stars = *stars, after_incomplete](Ctx& ctx) {
    auto& beat = ctx.state_mut<state::Beat>();
    auto& unlock = beat.player.unlock_mut(beat.pack);
    unlock.userRating = stars;
    unlock.playsSinceRating = 0;
    if (after_incomplete) unlock.ratedOnFail = true;
    state::save_to(ctx, player::kSaveName);
    return beat.pack;
  });

  // Nobody waits for the answer; a failure is logged with the server's message text alone.
  task::spawn([pack, stars = *stars] {
    if (auto sent = api::rate(pack, stars); !sent) {
      quorvane::log::warn(kTarget, "rating {}: {}", pack, sent.error().message);
    }
  });
  ui::ops::t(s, tr("rate-pack-thanks"));
}

}  // namespace kelmoran::game::flow
