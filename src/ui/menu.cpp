/*
 * Builds menu items, the menu's cancel and inert settings, the choice a menu reports, and three
 * ready-made menus. The item factories normalise their input where the kind needs it. Each builder
 * comes in two forms. The rvalue form applies the lvalue form and moves the menu out, so calls can
 * chain on a temporary or change a named menu in place.
 */
#include "ui/menu.hpp"

#include "base/saturating.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace kelmoran::ui::menu {

Item Item::plain(std::string id, Text label, bool info) { return Item{std::move(id), std::move(label), Kind::Plain{}, info}; }

Item Item::audio(std::string id, std::string_view sound, Text label) {
  // The label is copied into the Audio kind as the text to speak when the sound cannot play.
  Item item{std::move(id), label, Kind::Audio{std::string(sound), label}, false};
  return item;
}

Item Item::slider(std::string_view id, Text label, std::int64_t min, std::int64_t max, std::int64_t value,
                  std::int64_t step) {
  // With min 10, max 5 and value 7, max becomes 10 and the value is clamped to 10.
  max = std::max(max, min);
  value = std::clamp(value, min, max);
  return Item{std::string(id), std::move(label), Kind::Slider{min, max, step, value}, false};
}

Item Item::selector(std::string_view id, Text label, std::vector<Text> options, std::size_t index) {
  return Item{std::string(id), std::move(label), Kind::Selector{std::move(options), index}, false};
}

std::optional<std::int64_t> Choice::value(std::string_view id) const {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  auto it = values.find(id);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

Menu Menu::cancel_keys(const std::vector<KeyCode>& keys, std::string_view id) && {
  cancel_keys(keys, id);
  return std::move(*this);
}
Menu& Menu::cancel_keys(const std::vector<KeyCode>& keys, std::string_view id) & {
  // Appended, so keys added earlier take precedence in the screen's loop.
  for (KeyCode k : keys) cancel_key_ids.emplace_back(k, std::string(id));
  return *this;
}

Menu Menu::cancel_when(Flag flag, std::string_view id) && {
  cancel_when(std::move(flag), id);
  return std::move(*this);
}
Menu& Menu::cancel_when(Flag flag, std::string_view id) & {
  if (flag) {
    cancel_flag.emplace(std::move(flag), std::string(id));
  } else {
    cancel_flag.reset();
  }
  return *this;
}

Menu Menu::inert(std::string_view id) && {
  inert(id);
  return std::move(*this);
}
Menu& Menu::inert(std::string_view id) & {
  inert_ids.emplace_back(id);
  return *this;
}

bool Menu::is_inert(std::string_view id) const {
  return std::find(inert_ids.begin(), inert_ids.end(), id) != inert_ids.end();
}

Choice Menu::choice() const {
  Choice c;
  // A focus past the end leaves the id empty.
  if (focus < items.size()) c.id = items[focus].id;
  for (const auto& item : items) {
    if (const auto* sel = std::get_if<Kind::Selector>(&item.kind)) {
      // The index is converted with saturation, so a huge size_t cannot wrap to a negative value.
      c.values.insert_or_assign(item.id, quorvane::base::saturating_from<std::int64_t>(sel->index));
    } else if (const auto* sl = std::get_if<Kind::Slider>(&item.kind)) {
      c.values.insert_or_assign(item.id, sl->value);
    }
  }
  c.index = focus;
  return c;
}

// The menu starts unannounced, so the first Down press announces the question item without moving.
// Enter on "prompt" repeats the title because the item is inert.
Menu question_menu(Text question) {
  Menu m;
  m.title = Title(question);
  m.items.push_back(Item::plain("prompt", std::move(question), true));
  m.items.push_back(Item::plain("yes", text::tr("yes")));
  m.items.push_back(Item::plain("no", text::tr("no")));
  m.cancel_id = "no";
  m.inert_ids.emplace_back("prompt");
  m.unannounced = true;
  return m;
}

Menu info_menu(Title title, std::vector<Text> lines) {
  Menu m;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    m.items.push_back(Item::plain(fmt::format("line{}", i), std::move(lines[i]), true));
  }
  m.title = std::move(title);
  // Escape reports "line0" even when there are no lines, because choose_id sets the id whether or
  // not an item has it.
  m.cancel_id = "line0";
  m.unannounced = true;
  return m;
}

std::vector<Item> language_items() {
  std::vector<Item> items;
  // Gives the ids "1" to "3", the sounds "ui/lang1" to "ui/lang3" and the label keys "lang-name-1"
  // to "lang-name-3".
  for (int k = 1; k <= 3; ++k) {
    items.push_back(
        Item::audio(fmt::format("{}", k), fmt::format("ui/lang{}", k), text::tr(fmt::format("lang-name-{}", k))));
  }
  return items;
}

}  // namespace kelmoran::ui::menu
