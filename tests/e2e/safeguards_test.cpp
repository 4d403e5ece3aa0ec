// Buying safeguards in the whole game, by keys: how many the slider offers for the player's cash,
// what a purchase takes and gives (read back from the save), what is said, and the saved run that
// must be given up first.
#include "e2e/demo_player.hpp"
#include "e2e/menu_walk.hpp"
#include "flow/safeguards.hpp"
#include "script/script.hpp"
#include "state/player.hpp"
#include "ui/menu_screen.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using e2e::KeyCode;
using kelmoran::player::Player;
using kelmoran::script::Script;
using kelmoran::script::ScriptScreen;
using kelmoran::script::Task;
using quorvane::Transition;
using Keys = std::vector<KeyCode>;

// Runs the purchase flow as a script screen, then pops it. The flag is shared with the test, which
// polls it to know the flow has ended and the save can be read.
Task<Transition> buy_item(Script s, std::shared_ptr<bool> done) {
  co_await kelmoran::flow::safeguards::buy(s);
  *done = true;
  co_return Transition::Pop();
}

struct Offer {
  std::int64_t min = 0, max = 0, value = 0;
};

// The slider of the purchase menu on top, if it is shown.
std::optional<Offer> offer(e2e::Driver& game) {
  // Gives nothing when there is no menu, when the menu has no items, or when its first item is not
  // a slider. Only the first item is examined.
  auto* menu = game.top_menu();
  if (menu == nullptr || menu->menu().items.empty()) return std::nullopt;
  const auto* slider = std::get_if<kelmoran::ui::menu::Kind::Slider>(&menu->menu().items[0].kind);
  if (slider == nullptr) return std::nullopt;
  return Offer{slider->min, slider->max, slider->value};
}

// Each case starts a fresh game and runs the purchase from a script screen. The offered slider, or
// its absence, is checked, and the keys are pressed. The cash and safeguards are then read back
// from the save file, not from memory.
TEST(SafeguardPurchase, WhatTheCashOffersAndWhatABuyTakes) {
  struct Case {
    const char* what;
    std::int64_t coins;
    std::int64_t held;
    std::optional<Offer> offered;  // none: no menu
    Keys keys;                     // pressed in the menu, after the first arrow that names the slider
    std::int64_t coins_after;
    std::int64_t held_after;
    std::vector<std::string> heard;
  };
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  // In these cases the slider's range starts at 1 and its starting value is half its maximum,
  // rounded down but never below 1: 20 gives 10, 3 gives 1, 7 gives 3. At 700 each, 14000 allows
  // 20; three steps right from 10 give 13, and 13 × 700 = 9100, which leaves 4900. The last case
  // buys 2 on top of top − 1 and expects the count to stop at top.
  const Case cases[] = {
      {"699 is not enough for one", 699, 0, std::nullopt, {}, 699, 0,
       {"A safeguard costs 700 kelmcoins and you have 699."}},
      {"a debt is not enough either", -50, 2, std::nullopt, {}, -50, 2, {"you have -50."}},
      {"700 buys exactly one", 700, 0, Offer{1, 1, 1}, {KeyCode::ArrowDown, KeyCode::Enter}, 0, 1,
       {"How many safeguards? One costs 700 kelmcoins; you have 700, enough for 1", "You lose 700 kelmcoins"}},
      {"1399 still buys one, the remainder dropped", 1399, 3, Offer{1, 1, 1},
       {KeyCode::ArrowRight, KeyCode::ArrowDown, KeyCode::Enter}, 699, 4, {"enough for 1", "You now have 699"}},
      {"14000 offers 20 from 10; three more buys 13", 14000, 0, Offer{1, 20, 10},
       {KeyCode::ArrowRight, KeyCode::ArrowRight, KeyCode::ArrowRight, KeyCode::ArrowDown, KeyCode::Enter}, 4900,
       13, {"13.", "You lose 9100 kelmcoins"}},
      {"Enter on the slider buys its amount", 14000, 0, Offer{1, 20, 10}, {KeyCode::Enter}, 7000, 10, {}},
      {"the slider stops at 1", 2100, 0, Offer{1, 3, 1}, {KeyCode::ArrowLeft, KeyCode::ArrowLeft, KeyCode::Enter},
       1400, 1, {}},
      {"cash above the cap offers 142 at most", 250000, 0, Offer{1, 142, 71},
       {KeyCode::End, KeyCode::Home, KeyCode::ArrowDown, KeyCode::ArrowUp}, 250000, 0, {}},
      {"Escape buys nothing", 250000, 0, Offer{1, 142, 71}, {KeyCode::Escape}, 250000, 0, {}},
      {"Back buys nothing", 5000, 0, Offer{1, 7, 3}, {KeyCode::End, KeyCode::Enter}, 5000, 0, {}},
      {"safeguards held at the top stay there", 1400, top - 1, Offer{1, 2, 1},
       {KeyCode::ArrowRight, KeyCode::Enter}, 0, top, {"You lose 1400 kelmcoins"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Player p = e2e::returning_player();
    p.kelmcoins = c.coins;
    p.safeguards = c.held;
    // LoadOnly, so the game loads the record without walking the menus. The purchase screen is
    // pushed directly.
    e2e::Driver game(e2e::demo_player(p, e2e::Driver::Root::LoadOnly));
    game.frames(3);
    auto done = std::make_shared<bool>(false);
    game.app().push(ScriptScreen::make("buy", [done](Script s) { return buy_item(s, done); }));
    game.frames(2);
    if (c.offered) {
      // The slider can take a while to appear, because the cash line is spoken first. The limit is
      // 240 frames.
      ASSERT_TRUE(game.frames_until([&] { return offer(game).has_value(); }, 240));
      const Offer shown = *offer(game);
      EXPECT_EQ(std::tie(shown.min, shown.max, shown.value), std::tie(c.offered->min, c.offered->max, c.offered->value));
      // Moves the focus onto the slider, so each case's keys act from there.
      game.press(KeyCode::ArrowDown);
      for (const KeyCode k : c.keys) game.press(k);
      // A case that stays in the menu is done once its keys are pressed.
      if (!*done && game.top_menu() != nullptr) game.press(KeyCode::Escape);
    } else {
      // Without enough cash, the reader screen shows the refusal and no slider is offered. Enter
      // closes it.
      ASSERT_TRUE(game.frames_until([&] { return game.top_name() == "reader"; }, 240));
      EXPECT_FALSE(offer(game).has_value());
      game.press(KeyCode::Enter);
    }
    // The cash announcement and the purchase sound take their time in frames.
    ASSERT_TRUE(game.frames_until([&] { return *done; }, 240 * 20));
    const Player saved = e2e::read_save(game);
    EXPECT_EQ(saved.kelmcoins, c.coins_after);
    EXPECT_EQ(saved.safeguards, c.held_after);
    for (const auto& fragment : c.heard) EXPECT_TRUE(game.said(fragment)) << fragment;
    // A case that leaves the cash as it was must never have announced a loss.
    if (c.coins_after == c.coins) EXPECT_FALSE(game.said("You lose"));
  }
}

// A saved run in another pack blocks the purchase. Keeping it with Escape returns to the main menu
// with nothing bought. Giving it up leads to the slider, where one safeguard is bought for 700 of
// the 1400.
TEST(SafeguardPurchase, ASavedRunIsGivenUpFirstOrNothingIsBought) {
  for (const bool give_up : {false, true}) {
    SCOPED_TRACE(give_up ? "given up" : "kept");
    e2e::NoServer api;
    Player p = e2e::returning_player();
    p.kelmcoins = 1400;
    p.save.pack = "other";
    p.save.level = 4;
    e2e::Driver game(e2e::demo_player(p));
    ASSERT_TRUE(game.to_main_menu());
    ASSERT_TRUE(e2e::choose_item(game, "safeguards"));
    EXPECT_TRUE(game.said("Buy safeguards, you have 0"));
    ASSERT_TRUE(game.frames_until([&] { return game.said("You have a saved game of other at level 4."); }, 240));
    if (give_up) {
      game.press(KeyCode::ArrowDown);  // the question
      game.press(KeyCode::ArrowDown);  // "yes"
      game.press(KeyCode::Enter);
      ASSERT_TRUE(game.frames_until([&] { return offer(game).has_value(); }, 240));
      // Focus goes to the slider, and Enter buys its current value. The expected 700 and 1 show
      // that this value is one safeguard.
      game.press(KeyCode::ArrowDown);
      game.press(KeyCode::Enter);
    } else {
      game.press(KeyCode::Escape);
    }
    ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }, 240 * 20));
    const Player saved = e2e::read_save(game);
    // The run's save remains only when the player kept it.
    EXPECT_EQ(saved.save.pack.has_value(), !give_up);
    EXPECT_EQ(saved.kelmcoins, give_up ? 700 : 1400);
    EXPECT_EQ(saved.safeguards, give_up ? 1 : 0);
    // The quantity question is asked only after the saved run has been given up.
    EXPECT_EQ(game.said("How many safeguards?"), give_up);
  }
}

}  // namespace
