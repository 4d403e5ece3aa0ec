#pragma once
// The mini-games reached from the main menu: the table of games with their prices, the menu that
// lists them, the one-time purchase that unlocks a game, and the entry that plays one game by key
// (taking the mission credits a game asks per play) and silences every sound after it.

#include "script/script.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelmoran::minis {

using script::Script;
using script::Task;

// One row of the table, in menu order.
struct Game {
  std::string_view key;
  // The cash that unlocks the game for good.
  std::int64_t price = 0;
  // After buying, the rules are not offered (the game reads them itself at every start).
  bool skip_rules_offer = false;
  // Mission credits each play costs, after the one free first play; 0 for a game that costs
  // nothing once unlocked.
  std::int64_t credits = 0;
  Task<void> (*play)(Script) = nullptr;
};

// Every game the menu sells, in menu order. A game joins the table together with its flow.
std::span<const Game> games();
// The row of a key; none for a key the table lacks.
std::optional<Game> find(std::string_view key);

// The mini-game menu: asks first to discard a saved run, then offers every game; a locked game
// is bought first. One game at most is played, then the player is back at the main menu.
Task<void> menu(Script s);
// Unlocks a game for its price when the player has the cash and says yes; true when bought.
Task<bool> buy(Script s, Game game);
// Plays one game by key, then stops every sound over 0.1 s (also for an unknown key).
Task<void> play(Script s, std::string key);

}  // namespace kelmoran::minis
