// The spoken menu model: item and menu builders, the choice a menu reports, and the ready-made
// question, information and language menus.
#include "ui/menu.hpp"

#include "game/ui_context.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace kelmoran::ui::menu;
using kelmoran::text::tr;

// Slider construction over a table: the maximum is raised to the minimum when the range is empty,
// and the value is clamped into [min, max].
TEST(MenuItems, SliderKeepsItsRangeAndValue) {
  const struct {
    std::int64_t min, max, value;
    std::int64_t want_max, want_value;
  } cases[] = {
      {0, -5, 7, 0, 0},      // an empty range is raised to its minimum
      {0, 100, -3, 100, 0},  // the value is clamped into the range
      {0, 100, 250, 100, 100},
      {-10, 10, 3, 10, 3},
  };
  // Each case also checks that the step passes through unchanged and that a slider is not an info
  // item.
  for (const auto& c : cases) {
    const Item item = Item::slider("v", tr("volume"), c.min, c.max, c.value, 5);
    const auto& s = std::get<Kind::Slider>(item.kind);
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.max, c.want_max);
    EXPECT_EQ(s.value, c.want_value);
    EXPECT_EQ(s.step, 5);
    EXPECT_FALSE(item.info);
  }
  // A selector keeps an index past its options.
  const Item sel = Item::selector("s", tr("speed"), {Text::raw("a"), Text::raw("b"), Text::raw("c")}, 9);
  // Unlike a slider's value, a selector's index is not clamped: 9 stays 9 with three options.
  EXPECT_EQ(std::get<Kind::Selector>(sel.kind).index, 9u);
}

// A menu's choice reports the focused item's id and index, plus the values of every slider and
// selector.
TEST(MenuChoice, ReportsFocusAndEveryValue) {
  Menu m;
  m.items = {
      Item::plain("play", tr("m-play")),
      Item::slider("vol", tr("volume"), 0, 100, 40, 5),
      Item::selector("speed", tr("speed"), {Text::raw("slow"), Text::raw("fast")}, 1),
      Item::slider("vol", tr("volume"), 0, 100, 70, 5),  // the later one wins
  };
  // Focus 1 is the first "vol" slider, at 40. Yet value("vol") reports 70, because values are
  // keyed by id and the later item overwrites the earlier.
  m.focus = 1;
  Choice c = m.choice();
  EXPECT_EQ(c.id, "vol");
  EXPECT_EQ(c.index, 1u);
  EXPECT_EQ(c.value("vol"), 70);
  EXPECT_EQ(c.value("speed"), 1);
  // A plain item reports no value, just like an id not in the menu.
  EXPECT_EQ(c.value("play"), std::nullopt);
  EXPECT_EQ(c.value("nothing"), std::nullopt);

  m.focus = 4;  // past the end: no id, still the values
  c = m.choice();
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.index, 4u);
  // The values are "vol" (once, as the duplicate id collapses) and "speed". The plain item adds
  // none.
  EXPECT_EQ(c.values.size(), 2u);
}

// The builders chain, each returning the menu.
TEST(MenuBuilders, CancelKeysFlagsAndInertIds) {
  auto flag = std::make_shared<bool>(false);
  Menu m = Menu()
               .cancel_keys({KeyCode::ArrowLeft, KeyCode::Backspace}, "back")
               .cancel_when(flag, "closed")
               .cancel_when(flag, "closed-again")
               .inert("title-line");
  // cancel_keys keeps the keys in the given order, each paired with the same id.
  ASSERT_EQ(m.cancel_key_ids.size(), 2u);
  EXPECT_EQ(m.cancel_key_ids[0], std::make_pair(KeyCode::ArrowLeft, std::string("back")));
  EXPECT_EQ(m.cancel_key_ids[1].first, KeyCode::Backspace);
  ASSERT_TRUE(m.cancel_flag.has_value());
  // A second cancel_when replaces the first flag and id instead of adding one.
  EXPECT_EQ(m.cancel_flag->second, "closed-again");
  EXPECT_TRUE(m.is_inert("title-line"));
  // A null flag clears the cancel flag entirely.
  m.cancel_when(nullptr, "x");
  EXPECT_FALSE(m.cancel_flag.has_value());

  // A new menu's defaults.
  const Menu fresh;
  // A fresh menu starts unannounced but not silent, focused on its first item, with no cancel id
  // and no title.
  EXPECT_TRUE(fresh.unannounced);
  EXPECT_FALSE(fresh.silent);
  EXPECT_EQ(fresh.focus, 0u);
  EXPECT_FALSE(fresh.cancel_id.has_value());
  EXPECT_TRUE(std::holds_alternative<Title::None>(fresh.title.value));
}

TEST(ReadyMenus, QuestionInfoAndLanguages) {
  // question_menu builds three items: an inert info prompt and then "yes" and "no". Cancelling
  // picks "no", and the question is also the spoken title.
  const Menu q = question_menu(tr("q"));
  ASSERT_EQ(q.items.size(), 3u);
  EXPECT_EQ(q.items[0].id, "prompt");
  EXPECT_TRUE(q.items[0].info);
  EXPECT_TRUE(q.items[0].label.is_key("q"));
  EXPECT_TRUE(q.items[1].label.is_key("yes"));
  EXPECT_TRUE(q.items[2].label.is_key("no"));
  EXPECT_EQ(q.cancel_id, "no");
  EXPECT_TRUE(q.is_inert("prompt"));
  EXPECT_TRUE(std::get<Title::Spoken>(q.title.value).text.is_key("q"));

  // info_menu numbers its lines "line0", "line1", and so on, each an info item. Cancelling picks
  // "line0".
  const Menu info = info_menu(Title(tr("t")), {Text::raw("a"), Text::raw("b")});
  ASSERT_EQ(info.items.size(), 2u);
  EXPECT_EQ(info.items[1].id, "line1");
  EXPECT_TRUE(info.items[1].info);
  EXPECT_EQ(info.cancel_id, "line0");
  // No lines give no items, so no "line0" exists for the cancel id to refer to.
  EXPECT_TRUE(info_menu(Title::none(), {}).items.empty());

  // Language items are numbered from 1. Item k has id "k", plays "ui/lang<k>", and has both label
  // and spoken text keyed "lang-name-<k>".
  const auto langs = language_items();
  ASSERT_EQ(langs.size(), 3u);
  for (int k = 1; k <= 3; ++k) {
    const auto& item = langs[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(item.id, std::to_string(k));
    const auto& a = std::get<Kind::Audio>(item.kind);
    EXPECT_EQ(a.sound, "ui/lang" + std::to_string(k));
    EXPECT_TRUE(a.text.is_key("lang-name-" + std::to_string(k)));
    EXPECT_TRUE(item.label.is_key("lang-name-" + std::to_string(k)));
  }
}

}  // namespace
