/*
 * Lets a player pick an open lobby game and join it as the guest. join lists games on a background
 * task, filters them through joinable, and shows a menu whose item ids are list indices plus
 * "refresh" and "back". Refreshing, declining or failing a download, a practise call that returns
 * true, and a refused seat all loop back to a fresh listing. Once seated it connects, then hands
 * the link and its events to session::run and returns when that ends.
 */
#include "together/together.hpp"

#include "api/pack_name.hpp"
#include "app/ctx.hpp"
#include "flow/shop.hpp"
#include "state/beat.hpp"
#include "state/pack.hpp"
#include "state/text_checks.hpp"
#include "together/run.hpp"
#include "together/text.hpp"
#include "ui/ops.hpp"

namespace kelmoran::together {

using kelmoran::text::Text;
using kelmoran::text::tr;
using quorvane::Ctx;
namespace ops = ui::ops;
namespace menu_ = ui::menu;

namespace {

menu_::Menu games_menu(const std::vector<lobby::Game>& games, const std::filesystem::path& packs) {
  menu_::Menu m;
  m.title = games.empty() ? menu_::Title(tr("t-no-games")) : menu_::Title(tr("t-games-found").arg("count", games.size()));
  for (std::size_t i = 0; i < games.size(); ++i) {
    // Each item's id is the game's index in this filtered list; join parses it back with
    // parse_u64.
    m.items.push_back(menu_::Item::plain(std::to_string(i), game_entry(games[i], pack::has_pack(packs, games[i].pack))));
  }
  m.items.push_back(menu_::Item::plain("refresh", tr("t-refresh")));
  m.items.push_back(menu_::Item::plain("back", tr("m-back")));
  // Cancelling picks "back", which is not a number and so leaves join.
  m.cancel_id = "back";
  return m;
}

}  // namespace

Text game_entry(const lobby::Game& game, bool installed) {
  // The host's name was cleaned when the list arrived; one the cleaning refused is empty.
  Text host = game.host_name.empty() ? tr("t-partner") : Text::raw(game.host_name);
  return tr("t-game-entry")
      .arg("host", std::move(host))
      .arg("pack", game.pack)
      .arg("levels", game.levels)
      .arg("status", tr(installed ? "t-have" : "t-need-download"));
}

std::vector<lobby::Game> joinable(std::vector<lobby::Game> games) {
  std::vector<lobby::Game> out;
  for (auto& g : games) {
    const auto name = text::pack_name(g.pack);
    // Keeps only games whose pack name comes back unchanged from pack_name and passes
    // safe_pack_name, so the name can be used exactly as listed.
    if (!name || *name != g.pack || !api::safe_pack_name(g.pack)) continue;
    auto host = text::clean_name(g.host_name);
    // A host name the cleaning refuses becomes empty; game_entry then uses the generic partner
    // text.
    g.host_name = host ? *host : std::string();
    g.levels = std::min(g.levels, session::kMaxOfferedLevels);
    out.push_back(std::move(g));
  }
  return out;
}

script::Task<void> join(script::Script s, std::string name) {
  const std::filesystem::path packs = co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().packs_dir; });
  for (;;) {
    auto listed = co_await s.background([] { return lobby::list_games(); });
    if (!listed) co_return;
    if (!*listed) {
      (void)co_await ops::read(s, tr("t-list-error").arg("error", listed->error().message));
      co_return;
    }
    const std::vector<lobby::Game> games = joinable(std::move(**listed));
    const menu_::Choice choice = co_await ops::menu(s, games_menu(games, packs));
    if (choice.id == "refresh") continue;
    const std::optional<std::uint64_t> at = state::text::parse_u64(choice.id);
    // Any id that is not an index inside the list, "back" included, ends joining.
    if (!at || *at >= games.size()) co_return;
    const lobby::Game game = games[*at];

    if (!pack::has_pack(packs, game.pack)) {
      if (!co_await ops::question(s, tr("t-download-question").arg("pack", game.pack))) continue;
      const bool fetched = co_await flow::shop::download(s, {game.pack});
      // The pack is checked on disk again, since a download reported as done does not by itself
      // prove the pack is there.
      if (!fetched || !pack::has_pack(packs, game.pack)) {
        (void)co_await ops::read(s, tr("t-download-failed").arg("pack", game.pack));
        continue;
      }
    }
    if (co_await practise(s, game.pack)) continue;

    auto seated = co_await s.background([id = game.id, name] { return lobby::join(id, name); });
    if (!seated) continue;
    if (!*seated) {
      (void)co_await ops::read(s, tr("t-join-error").arg("error", seated->error().message));
      continue;
    }
    const lobby::Seat seat = **seated;
    // The installed pack's own level count wins; 0 falls back to the count the lobby listed.
    std::uint64_t levels = pack::pack_levels(packs, game.pack);
    if (levels == 0) levels = game.levels;
    // A host name in the join reply wins over the one in the listing.
    const std::string partner = co_await lobby_name(s, seat.host_name.empty() ? game.host_name : seat.host_name);
    ops::t(s, tr("t-connecting").arg("name", partner));
    auto connected = co_await connect(s, seat, false);
    if (!connected) {
      (void)co_await ops::read(s, tr("t-connect-failed"));
      // A failed connection ends joining instead of going back to the list.
      co_return;
    }
    session::Session session(connected->link, false, game.pack, levels, name, partner, packs);
    co_await session::run(s, session, std::move(connected->events));
    co_return;
  }
}

}  // namespace kelmoran::together
