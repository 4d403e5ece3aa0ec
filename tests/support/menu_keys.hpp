#pragma once
// Moving a menu's focus to an item by the arrow keys, as a player does: the tests of the game's
// parts and the whole-game tests press keys in their own way, so each hands over its press.

#include "input/keycode.hpp"
#include "ui/menu_screen.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace test_support {

// Presses Down or Up until the item `id` of the menu has the focus; false when the menu has no
// such item or the focus never reached it.
template <typename Press>
bool focus_item(kelmoran::ui::menu::MenuScreen& menu, const std::string& id, Press press) {
  const auto& items = menu.menu().items;
  const auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == id; });
  if (it == items.end()) return false;
  const auto index = static_cast<std::size_t>(it - items.begin());
  for (int i = 0; i < 100 && menu.menu().focus != index; ++i) {
    press(menu.menu().focus < index ? quorvane::input::KeyCode::ArrowDown : quorvane::input::KeyCode::ArrowUp);
  }
  return menu.menu().focus == index;
}

}  // namespace test_support
