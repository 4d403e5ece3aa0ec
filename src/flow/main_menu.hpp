#pragma once
// The main menu, rebuilt before every choice so its counts are current, and the handler that
// starts the flow of the chosen item.

#include "script/script.hpp"
#include "text.hpp"
#include "ui/menu.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kelmoran::flow {

// What the main menu shows, read from the game state in one go.
struct MenuSnapshot {
  std::filesystem::path pack_dir;
  std::optional<std::string> latest_version;
  std::int64_t cash = 0;
  std::int64_t safeguards = 0;
  std::int64_t unlocked_level = 0;
  std::uint32_t open_games = 0;
  bool rated = false;
};

// Whether the choice handler has a flow for the id: the menu offers only those items.
bool offered(std::string_view id);

// The menu's items and settings from a snapshot and the running version.
ui::menu::Menu build_main_menu(const MenuSnapshot& snap, const std::string& current_version);

// Refreshes the open-game count for the next menu and builds this one.
script::Task<ui::menu::Menu> main_menu(script::Script s);

// The two-player item's label for the number of open games.
text::Text together_label(std::uint32_t count);

// The update choice: opens the download page of the newest version; when it cannot be opened,
// the address is put on the clipboard (when possible) and read to the player.
script::Task<void> update(script::Script s);

// Starts the flow of the chosen item and returns when it ends; an unknown id does nothing.
script::Task<void> run_choice(script::Script s, std::string id);

}  // namespace kelmoran::flow
