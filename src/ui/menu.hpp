#pragma once
// Spoken menus: what a flow describes (title, items, how the menu can be cancelled, music and
// callbacks), what the player's choice reports back, and ready-made menus. The menu screen
// (ui/menu_screen.hpp) runs a Menu; flows build the Menu first and then await it.
//
//   Menu m = question_menu(tr("q-delete-save"));
//   auto slot = script::make_slot<Choice>();
//   auto choice = co_await s.show(std::make_unique<MenuScreen>(std::move(m), slot), slot);

#include "app/screen.hpp"
#include "input/keycode.hpp"
#include "sound.hpp"
#include "text.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane {
class Ctx;
}

namespace kelmoran::ui::menu {

using quorvane::input::KeyCode;
using sound::MusicSource;
using text::Text;

// How an item behaves.
struct Kind {
  // Chosen with Enter.
  struct Plain {};
  // Announced by playing a recorded sound; the text is spoken when the sound cannot be played.
  struct Audio {
    std::string sound;
    Text text;
  };
  // One of several options, moved with Left and Right without wrapping. The index may lie past
  // the options; such a selector has no value until it is moved.
  struct Selector {
    std::vector<Text> options;
    std::size_t index = 0;
  };
  // A number moved by the step with Left and Right, kept within min and max.
  struct Slider {
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t step = 1;
    std::int64_t value = 0;
  };
  using Any = std::variant<Plain, Audio, Selector, Slider>;
};

struct Item {
  // What a choice of this item reports; several items may share an id.
  std::string id;
  Text label;
  Kind::Any kind = Kind::Plain{};
  // A line of information: announced without a role word.
  bool info = false;

  static Item plain(std::string id, Text label, bool info = false);
  static Item audio(std::string id, std::string_view sound, Text label);
  // max below min is raised to min; the value is clamped into the range.
  static Item slider(std::string_view id, Text label, std::int64_t min, std::int64_t max, std::int64_t value,
                     std::int64_t step);
  static Item selector(std::string_view id, Text label, std::vector<Text> options, std::size_t index);
};

// What is announced when the menu opens.
struct Title {
  struct None {};
  struct Spoken {
    Text text;
  };
  struct Sound {
    std::string name;
  };

  Title() = default;
  Title(Text t) : value(Spoken{std::move(t)}) {}
  static Title none() { return Title(); }
  static Title sound(std::string name) {
    Title t;
    t.value = Sound{std::move(name)};
    return t;
  }

  std::variant<None, Spoken, Sound> value;
};

// The result of a menu.
struct Choice {
  // The chosen id; empty when the menu ended without a choice.
  std::string id;
  // Every selector's option index and every slider's value, by item id.
  std::map<std::string, std::int64_t, std::less<>> values;
  // The focus when the choice was made.
  std::size_t index = 0;

  std::optional<std::int64_t> value(std::string_view id) const;
};

// A cell a flow shares with a menu to close it from outside (main thread only).
using Flag = std::shared_ptr<bool>;

// Called each time a selector or slider is moved: (context, item id, new index or value).
using OnChange = std::function<void(quorvane::Ctx&, const std::string&, std::int64_t)>;
// Asked on F1 for a help screen about the focused item; nullptr when there is none.
using Help = std::function<quorvane::ScreenBox(quorvane::Ctx&, const std::string&)>;

struct Menu {
  // Looped while the menu is shown.
  std::optional<MusicSource> music;
  // Played when an item is chosen, in place of "ui/menuChoose".
  std::optional<MusicSource> choose_sound;
  std::vector<Item> items;
  // Ids that cannot be chosen: Enter on them announces the menu again.
  std::vector<std::string> inert_ids;
  // Keys that choose the paired id at once, in order of precedence.
  std::vector<std::pair<KeyCode, std::string>> cancel_key_ids;
  // The id chosen by Escape; without one Escape does nothing.
  std::optional<std::string> cancel_id;
  // The paired id is chosen as soon as the flag reads true.
  std::optional<std::pair<Flag, std::string>> cancel_flag;
  Title title;
  // The focused item (the initial focus when shown).
  std::size_t focus = 0;
  OnChange on_change;
  Help help;
  // The menu plays none of its own interface sounds.
  bool silent = false;
  // The focused item has not been announced since the menu opened.
  bool unannounced = true;

  // Builders: each takes the menu and gives it back changed.
  Menu cancel_keys(const std::vector<KeyCode>& keys, std::string_view id) &&;
  Menu& cancel_keys(const std::vector<KeyCode>& keys, std::string_view id) &;
  // Replaces an earlier flag; a null flag clears it.
  Menu cancel_when(Flag flag, std::string_view id) &&;
  Menu& cancel_when(Flag flag, std::string_view id) &;
  Menu inert(std::string_view id) &&;
  Menu& inert(std::string_view id) &;

  bool is_inert(std::string_view id) const;
  // The choice as the menu stands: the focused item's id (empty past the end), the values of
  // every selector and slider (a later item overwriting an earlier one of the same id), the focus.
  Choice choice() const;
};

// A yes/no question: the question as a read-only first item, then "yes" and "no"; Escape
// chooses "no".
Menu question_menu(Text question);
// A read-only list of lines with the ids "line0", "line1", ...; Enter or Escape ends it.
Menu info_menu(Title title, std::vector<Text> lines);
// The language choice: audio items "1" English, "2" Spanish, "3" Portuguese.
std::vector<Item> language_items();

}  // namespace kelmoran::ui::menu
