/*
 * Sells and starts the mini-games. The kGames table drives both the menu and find; menu reads the
 * saved run and the unlocked map from state, lets the player pick a row, sends a locked one
 * through buy, and hands the key to play. play charges the row's credits when it has any, runs its
 * flow and fades every sound out over kEndFade.
 */
#include "minis/minis.hpp"

#include "app/ctx.hpp"
#include "economy/credits.hpp"
#include "economy/rewards.hpp"
#include "game/play.hpp"
#include "minis/chance.hpp"
#include "minis/code.hpp"
#include "minis/common.hpp"
#include "minis/dice.hpp"
#include "minis/double.hpp"
#include "minis/football.hpp"
#include "minis/highlow.hpp"
#include "minis/memory.hpp"
#include "minis/quiz.hpp"
#include "minis/react.hpp"
#include "minis/ready.hpp"
#include "minis/slots.hpp"
#include "state/beat.hpp"
#include "ui/ops.hpp"
#include "ui/reader.hpp"

#include <algorithm>
#include <iterator>

namespace kelmoran::minis {
namespace {

using quorvane::Ctx;
using text::Text;
using text::tr;
using ui::menu::Item;
using ui::menu::Menu;
namespace ops = ui::ops;

// The games on sale, in menu order. The menu never offers a game without its flow: a game joins
// with one row here, in its place in the order.
constexpr Game kGames[] = {
    {"slot", 8500, false, 0, &slots::play},
    {"memory", 6500, true, 0, &memory::play},
    {"code", 10000, false, 0, &code::play},
    {"highlow", 15000, false, 0, &highlow::play},
    {"double", 10000, false, 0, &double_::play},
    {"football", 12000, false, 0, &football::play},
    {"react", 14000, false, 0, &react::play},
    {"gogame", 18000, false, 0, &ready::play},
    {"gq", 35000, false, 0, &quiz::play},
    {"chance", 25000, false, 5, &chance::play},
    {"dice", 26000, true, 13, &dice::play},
};

constexpr float kEndFade = 0.1f;

Text item_label(const Game& game, bool unlocked) {
  // Example: a locked dice row reads as its translated name, then cost: 26000; an unlocked row as
  // the name, then unlocked.
  Text state = unlocked ? tr("unlocked") : Text::list({tr("cost"), Text::raw(std::to_string(game.price))}, ": ");
  return Text::list({tr(name(game.key)), std::move(state)}, ", ");
}

struct Opening {
  player::SavedRun saved;
  std::map<std::string, bool> unlocked;
};

}  // namespace

std::span<const Game> games() { return kGames; }

std::optional<Game> find(std::string_view key) {
  // Linear search over the table; the returned row is a copy whose key still views the table's
  // literal.
  const auto it = std::find_if(std::begin(kGames), std::end(kGames), [key](const Game& g) { return g.key == key; });
  if (it == std::end(kGames)) return std::nullopt;
  return *it;
}

Task<void> menu(Script s) {
  const player::SavedRun saved =
      co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().player.save; });
  // With a saved run present, the player must agree to discard it first, or the menu is not shown.
  if (saved.pack && !co_await game::flow::kill_save_question(s, saved)) co_return;
  const std::map<std::string, bool> unlocked =
      co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().player.minis; });
  const auto is_unlocked = [&unlocked](std::string_view key) {
    const auto it = unlocked.find(std::string(key));
    // A key missing from the saved map counts as locked.
    return it != unlocked.end() && it->second;
  };

  Menu m;
  m.title = ui::menu::Title(Text::list({tr("s-games"), tr("tut-hint")}, " "));
  for (const Game& game : kGames) m.items.push_back(Item::plain(std::string(game.key), item_label(game, is_unlocked(game.key))));
  m.items.push_back(Item::plain("back", tr("m-back")));
  m.cancel_id = "back";
  m.music = sound::MusicSource::sound("minimusic");
  m.help = [](Ctx&, const std::string& id) -> quorvane::ScreenBox {
    // Help is offered only for game rows, showing that game's tutorial in a reader.
    if (id == "back" || !find(id)) return nullptr;
    return std::make_unique<ui::Reader>(tr(tutorial(id)), script::make_slot<bool>());
  };
  const std::string chosen = (co_await ops::menu(s, std::move(m))).id;
  const std::optional<Game> game = find(chosen);
  // Back, and any id the table lacks, ends here without playing.
  if (!game) co_return;
  if (!is_unlocked(game->key) && !co_await buy(s, *game)) co_return;
  co_await play(s, std::string(game->key));
}

Task<bool> buy(Script s, Game game) {
  const std::int64_t held = co_await cash(s);
  if (held < game.price) {
    co_await ops::read(s, tr("nogame").arg("price", game.price).arg("coins", held));
    co_return false;
  }
  if (!co_await ops::question(s, tr("buygame").arg("game", tr(name(game.key))).arg("price", game.price))) {
    co_return false;
  }
  // Unlocked in the same save that takes the price, before the loss is told.
  co_await economy::add_cash(s, 0, game.price, false, [key = std::string(game.key)](Ctx& ctx) {
    ctx.state_mut<state::Beat>().player.minis[key] = true;
  });
  // Rows with skip_rules_offer, memory and dice in this table, never ask; the others read the
  // tutorial only on a yes.
  if (!game.skip_rules_offer && co_await ops::question(s, tr("tut-question").arg("game", tr(name(game.key))))) {
    co_await ops::read(s, tr(tutorial(game.key)));
  }
  co_return true;
}

Task<void> play(Script s, std::string key) {
  const std::optional<Game> game = find(key);
  // A failed credit deduction skips the game and, by returning early, the sound fade as well.
  if (game && game->credits > 0 && !co_await economy::credit_deduct(s, key, game->credits)) co_return;
  if (game) co_await game->play(s);
  ops::stop_all(s, kEndFade);
}

}  // namespace kelmoran::minis
