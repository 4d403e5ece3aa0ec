#pragma once
// Reaching an item of the menu on top by keys, as a player does: arrows until the item is focused
// (its label is then the last thing said), then Enter. By id, so a test does not break when the
// main menu gains or loses an item above it.

#include "e2e/driver.hpp"
#include "ui/menu_screen.hpp"

#include <string_view>

namespace e2e {

// False when the top screen is no menu or no item has the id.
inline bool choose_item(Driver& game, std::string_view id) {
  auto* menu = game.top_menu();
  if (menu == nullptr) return false;
  const auto& items = menu->menu().items;
  for (std::size_t i = 0; i <= items.size(); ++i) {
    game.press(KeyCode::ArrowDown);
    menu = game.top_menu();
    if (menu == nullptr) return false;
    const auto& m = menu->menu();
    if (m.focus < m.items.size() && m.items[m.focus].id == id) {
      game.press(KeyCode::Enter);
      return true;
    }
  }
  return false;
}

}  // namespace e2e
