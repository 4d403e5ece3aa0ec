/*
 * Builds the main menu from one snapshot of game state and runs the flow of whichever item is
 * chosen. main_menu first awaits together::refresh_games. It then copies the pack folder, the
 * latest known version, coins, safeguards, the pack's unlock entry and the open-game count in one
 * step, and build_main_menu turns that into items. The update item appears only when the latest
 * version is newer than the running one, and every item passes through offered before it is shown.
 */
#include "flow/main_menu.hpp"

#include "app/ctx.hpp"
#include "economy/menus.hpp"
#include "flow/docs.hpp"
#include "flow/editor.hpp"
#include "flow/latest_version.hpp"
#include "flow/learn.hpp"
#include "flow/listen.hpp"
#include "flow/safeguards.hpp"
#include "flow/settings.hpp"
#include "flow/shop.hpp"
#include "game/play.hpp"
#include "game/rating.hpp"
#include "minis/minis.hpp"
#include "sound.hpp"
#include "state/beat.hpp"
#include "together/intro.hpp"
#include "together/together.hpp"
#include "ui/ops.hpp"

#include <algorithm>
#include <array>

namespace kelmoran::flow {
namespace {

namespace fs = std::filesystem;
using quorvane::Ctx;
using text::Text;
using text::tr;
using ui::menu::Item;
using ui::menu::Menu;

// The ids the choice handler starts a flow for. An item joins the menu together with its flow.
// One id per line, so flows landing together each add their own line.
constexpr std::string_view kOffered[] = {
    "start",
    "reverse",
    "readme",
    "update",
    "rate",
    "settings",
    "changes",
    "learn",
    "shop",
    "unlocked",
    "safeguards",
    "achievements",
    "stats",
    "missions",
    "listen",
    "minigames",
    "editor",
    "together",
};

}  // namespace

// A linear search of the ids; an id missing from kOffered is dropped from the menu even if
// run_choice has a branch for it.
bool offered(std::string_view id) { return std::find(std::begin(kOffered), std::end(kOffered), id) != std::end(kOffered); }

// 0 open games gives the plain label, 1 the singular one, and 2 or more the count, for example
// "count" = 3.
Text together_label(std::uint32_t count) {
  if (count == 0) return tr("m-together");
  if (count == 1) return tr("m-together-one");
  return tr("m-together-many").arg("count", count);
}

Menu build_main_menu(const MenuSnapshot& snap, const std::string& current_version) {
  // No known latest version, or one equal to or older than the running one, leaves the update item
  // out.
  const bool update = snap.latest_version && is_newer(*snap.latest_version, current_version);
  std::vector<Item> all;
  all.push_back(Item::plain("start", tr("m-start")));
  all.push_back(Item::plain("together", together_label(snap.open_games)));
  all.push_back(Item::plain("readme", tr("m-readme")));
  if (update) {
    all.push_back(Item::plain("update", tr("new-update").arg("current", current_version).arg("latest", *snap.latest_version)));
  }
  all.push_back(Item::plain("reverse", tr("m-rev")));
  all.push_back(Item::plain("safeguards", tr("m-safeguards").arg("count", snap.safeguards)));
  all.push_back(Item::plain("learn", tr("m-learn")));
  all.push_back(Item::plain("achievements", tr("m-ach")));
  all.push_back(Item::plain("stats", tr("m-stats")));
  all.push_back(Item::plain("missions", tr("m-missions")));
  all.push_back(Item::plain("editor", tr("m-edit")));
  all.push_back(Item::plain("minigames", tr("m-games")));
  all.push_back(Item::plain("shop", tr("m-browse").arg("coins", snap.cash)));
  all.push_back(Item::plain("unlocked", tr("m-browse-unlocked")));
  all.push_back(Item::plain("listen", tr("m-unlocked").arg("count", snap.unlocked_level)));
  // Offered until the player has a rating stored for the current pack, including when the pack has
  // no unlock entry.
  if (!snap.rated) all.push_back(Item::plain("rate", tr("m-rate-pack")));
  all.push_back(Item::plain("settings", tr("m-settings")));
  all.push_back(Item::plain("changes", tr("m-changes")));

  Menu m;
  m.title = ui::menu::Title(tr("mainmenu"));
  // Every id pushed above is in kOffered, so none is dropped here; an item is moved out only when
  // it is kept.
  for (auto& item : all) {
    if (offered(item.id)) m.items.push_back(std::move(item));
  }
  m.music = sound::MusicSource::file(snap.pack_dir / "loop.ogg");
  // The choose sound is set only when the pack has a "select" sound; the loop music is set without
  // such a check.
  if (sound::exists(snap.pack_dir, "select")) m.choose_sound = sound::MusicSource::file(snap.pack_dir / "select.ogg");
  m.unannounced = true;
  return m;
}

script::Task<Menu> main_menu(script::Script s) {
  co_await together::refresh_games(s);
  const MenuSnapshot snap = co_await s.with([](Ctx& ctx) {
    auto& beat = ctx.state_mut<state::Beat>();
    MenuSnapshot out;
    out.pack_dir = beat.pack_dir;
    out.latest_version = beat.latest_version->get();
    out.cash = beat.player.kelmcoins;
    out.safeguards = beat.player.safeguards;
    // No unlock entry for the pack leaves unlocked_level at 0 and rated false.
    if (const auto it = beat.player.unlocks.find(beat.pack); it != beat.player.unlocks.end()) {
      out.unlocked_level = it->second.level;
      out.rated = it->second.userRating.has_value();
    }
    out.open_games = beat.open_games->load();
    return out;
  });
  const std::string version = co_await s.with([](Ctx& ctx) { return ctx.version; });
  co_return build_main_menu(snap, version);
}

// Every id in kOffered has a branch. learn's result is ignored, because with allow_leave false
// only Q, Escape or a closing flow ends it.
script::Task<void> run_choice(script::Script s, std::string id) {
  if (id == "start") {
    co_await game::flow::play(s, false);
  } else if (id == "reverse") {
    co_await game::flow::play(s, true);
  } else if (id == "readme") {
    co_await docs::open_manual(s);
  } else if (id == "update") {
    co_await update(s);
  } else if (id == "safeguards") {
    co_await safeguards::buy(s);
  } else if (id == "learn") {
    (void)co_await learn::learn(s, std::nullopt, false);
  } else if (id == "achievements") {
    co_await economy::achievements_menu(s);
  } else if (id == "stats") {
    co_await economy::stats_menu(s);
  } else if (id == "missions") {
    co_await economy::missions_menu(s);
  } else if (id == "shop") {
    co_await shop::browse(s, false);
  } else if (id == "unlocked") {
    co_await shop::browse(s, true);
  } else if (id == "listen") {
    co_await listen::listen(s);
  } else if (id == "rate") {
    co_await game::flow::rate_pack(s, false);
  } else if (id == "settings") {
    co_await settings::menu(s);
  } else if (id == "changes") {
    co_await docs::changes(s);
  } else if (id == "minigames") {
    co_await minis::menu(s);
  } else if (id == "editor") {
    co_await editor::open(s);
  } else if (id == "together") {
    co_await together::menu(s);
  }
}

}  // namespace kelmoran::flow
