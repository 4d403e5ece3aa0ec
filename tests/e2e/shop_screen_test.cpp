// The shop screen driven by keys: rows spoken whole, the type-ahead search, marking, the sort
// tabs, the pack's name sound a second after its row, and which action each choice stores.
#include "e2e/driver.hpp"
#include "e2e/since_mark.hpp"

#include "flow/shop_screen.hpp"
#include "script/script.hpp"
#include "sound.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using e2e::KeyCode;
using kelmoran::flow::shop::Action;
using kelmoran::flow::shop::bulk_row;
using kelmoran::flow::shop::Entry;
using kelmoran::flow::shop::Mine;
using kelmoran::flow::shop::ShopList;
using kelmoran::flow::shop::ShopScreen;
using Names = std::vector<std::string>;

// The fixture copies this folder's "default" pack into the packs folder as "Rock", so the Rock row
// has a real folder and its name sound can be found.
const fs::path kDemo = fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs";

// Builds one listing row; on_server simply mirrors downloadable, and a row given no rating stays
// unrated with zero votes, which the screen speaks as "Not rated yet."
Entry row(std::string name, std::uint64_t levels, bool installed, bool downloadable,
          std::optional<double> rating = std::nullopt, std::uint32_t votes = 0) {
  Entry e;
  e.name = std::move(name);
  e.levels = levels;
  e.installed = installed;
  e.downloadable = downloadable;
  e.on_server = downloadable;
  e.rating = rating;
  e.votes = votes;
  return e;
}

// Sorted by name: Ábaco, Jazz, Opal, robot, Rock, Xylo (the bulk row first in the shop).
ShopList shop_list(bool mine) {
  // The counts below are set by hand, not derived: in the shop view five rows are downloadable
  // (every one but Rock) and six packs are listed, the bulk row not counted.
  ShopList list;
  list.mine = mine;
  list.online = true;
  if (mine) {
    list.entries = {row("Rock", 3, true, false), row("Jazz", 2, true, false, 4.0, 7)};
    // The tests read Jazz's 4 as the player's own rating ("4 stars") and Rock's flag as won, which
    // the "Unfinished first" tab uses to put Rock after Jazz.
    list.records = {{"Jazz", Mine{4, false}}, {"Rock", Mine{std::nullopt, true}}};
  } else {
    list.entries = {row("Xylo", 3, false, true, 4.5, 1), row("Rock", 3, true, false), row("robot", 1, false, true),
                    row("Ábaco", 2, false, true), row("Opal", 4, false, true, 2.0, 3), row("Jazz", 2, true, true)};
    // The bulk row goes in front of the entries; the screen keeps it first whatever the name
    // order.
    list.entries.insert(list.entries.begin(), bulk_row());
  }
  list.downloadable_count = mine ? 0 : 5;
  list.listed_count = mine ? 2 : 6;
  return list;
}

class ShopKeys {
public:
  // The slot is handed to the screen, which stores its chosen Action there; the raw screen_
  // pointer stays usable only while the app still holds the pushed screen. The two frames after
  // the push let the screen speak its opening line.
  explicit ShopKeys(bool mine = false)
      : game_({.prepare = [](const fs::path& root) { fs::copy(kDemo / "default", root / "packs" / "Rock", fs::copy_options::recursive); },
               .root = e2e::Driver::Root::LoadOnly}),
        since_(game_) {
    game_.frames(2);
    quorvane::log::set_filter(quorvane::log::Filter::parse("trace"));
    ShopList list = shop_list(mine);
    list.packs_dir = game_.packs_dir();
    auto screen = std::make_unique<ShopScreen>(std::move(list), slot_, game_.root() / "private");
    screen_ = screen.get();
    game_.app().push(std::move(screen));
    game_.frames(2);
  }

  e2e::Driver& game() { return game_; }
  e2e::SinceMark& since() { return since_; }
  // Presses the key and answers what was said because of it.
  std::string press(KeyCode key) {
    since_.mark();
    game_.press(key);
    const auto said = since_.said();
    return said.empty() ? "" : said.back();
  }
  // Unlike press, two extra frames run after typing before the speech is read back.
  std::string type(std::string_view text) {
    since_.mark();
    game_.type(text);
    game_.frames(2);
    const auto said = since_.said();
    return said.empty() ? "" : said.back();
  }
  std::optional<std::string> current() const {
    // No value either once the screen has closed or while no row is under the cursor, as at the
    // start or after a tab change.
    if (!open() || !screen_->cursor()) return std::nullopt;
    return screen_->rows()[*screen_->cursor()].name;
  }
  // The slot is empty until the screen stores its action, so an empty slot means the screen is
  // still open.
  bool open() const { return !slot_->has_value(); }
  ShopScreen& screen() { return *screen_; }
  // The action stored when the screen popped.
  Action action() {
    // Up to ten frames are allowed for the screen to leave the top before the stored action is
    // read.
    EXPECT_TRUE(game_.frames_until([&] { return game_.top_name() != "shop"; }, 10));
    return slot_->value();
  }

private:
  e2e::Driver game_;
  e2e::SinceMark since_;
  kelmoran::script::ResultSlot<Action> slot_ = kelmoran::script::make_slot<Action>();
  ShopScreen* screen_ = nullptr;
};

TEST(ShopScreen, OpensInNameOrderAndSpeaksEachRowWhole) {
  ShopKeys shop;
  EXPECT_TRUE(shop.game().said("6 packs. Arrows move through the packs"));
  Names order;
  for (const auto& e : shop.screen().rows()) order.push_back(e.bulk ? "<all>" : e.name);
  // Sorting ignores case and accents: "robot" precedes "Rock" because b comes before c, and
  // "Ábaco" sorts as if it began with A.
  EXPECT_EQ(order, (Names{"<all>", "Ábaco", "Jazz", "Opal", "robot", "Rock", "Xylo"}));
  // The cursor starts on no row, so the first ArrowDown lands on the bulk row, whose count comes
  // from downloadable_count.
  EXPECT_EQ(shop.press(KeyCode::ArrowDown), "Download all, 5 packs");
  EXPECT_EQ(shop.press(KeyCode::ArrowDown), "Ábaco. 2 levels. Not downloaded yet. Not rated yet.");
  // Jazz is both installed and downloadable, which is spoken as a new version rather than "Not
  // downloaded yet."
  EXPECT_EQ(shop.press(KeyCode::ArrowDown), "Jazz. 2 levels. A new version can be downloaded. Not rated yet.");
  EXPECT_EQ(shop.press(KeyCode::ArrowDown), "Opal. 4 levels. Not downloaded yet. Rated 2.00 by 3 players.");
  // A single vote is spoken as "one player", and ratings always carry two decimals.
  EXPECT_EQ(shop.press(KeyCode::End), "Xylo. 3 levels. Not downloaded yet. Rated 4.50 by one player.");
  // Rock is installed but not owned, so its price is spoken: 3 levels at 500 each gives 1500.
  EXPECT_EQ(shop.press(KeyCode::ArrowUp), "Rock. 3 levels. Costs 1500 kelmcoins. Not rated yet.");
  // Wraps both ways.
  shop.press(KeyCode::End);
  EXPECT_EQ(shop.press(KeyCode::ArrowDown), "Download all, 5 packs");
  EXPECT_EQ(shop.press(KeyCode::ArrowUp), "Xylo. 3 levels. Not downloaded yet. Rated 4.50 by one player.");
}

TEST(ShopScreen, OwnedViewSpeaksThePlayersRatingAndSortsByItsTabs) {
  ShopKeys shop(true);
  // The owned view has no bulk row and adds the player's own rating from the records after the
  // server rating.
  EXPECT_EQ(shop.press(KeyCode::ArrowDown), "Jazz. 2 levels. Rated 4.00 by 7 players. Your rating: 4 stars.");
  EXPECT_EQ(shop.press(KeyCode::ArrowDown), "Rock. 3 levels. Not rated yet. You have not rated it.");
  EXPECT_EQ(shop.press(KeyCode::ArrowRight), "By your rating, tab, 2 of 4");
  EXPECT_EQ(shop.press(KeyCode::ArrowRight), "Unfinished first, tab, 3 of 4");
  // The cursor starts again from the top of the new order: Rock is won, so Jazz comes first.
  EXPECT_FALSE(shop.current());
  EXPECT_TRUE(shop.press(KeyCode::ArrowDown).starts_with("Jazz."));
  EXPECT_EQ(shop.press(KeyCode::ArrowLeft), "By your rating, tab, 2 of 4");
  shop.press(KeyCode::ArrowLeft);
  // Left from the first tab wraps round to the last, the fourth.
  EXPECT_EQ(shop.press(KeyCode::ArrowLeft), "By rating, tab, 4 of 4");
  // Space marks nothing here; Enter makes the row under the cursor current.
  shop.press(KeyCode::End);
  shop.press(KeyCode::Space);
  EXPECT_FALSE(shop.screen().rows().back().marked);
  shop.game().press(KeyCode::Enter);
  const Action a = shop.action();
  ASSERT_TRUE(std::holds_alternative<Action::Choose>(a.value));
  EXPECT_EQ(std::get<Action::Choose>(a.value).entry.name, "Rock");
}

TEST(ShopScreen, TypeAheadFindsNamesByTheirFirstLetters) {
  struct Case {
    const char* what;
    // The frame counts matter: 10 frames keep the search going, while 600 frames let it lapse, so
    // the next letter starts a new search.
    std::vector<std::pair<std::string, int>> keys;  // text typed, then frames waited
    std::optional<std::string> found;
  } cases[] = {
      {"two letters in time", {{"r", 10}, {"o", 10}}, "robot"},
      {"case and the letters after", {{"R", 10}, {"O", 10}, {"C", 10}}, "Rock"},
      {"after a pause the search starts again", {{"r", 600}, {"o", 10}}, "Opal"},
      {"no match for both: the last letter alone", {{"r", 10}, {"x", 10}}, "Xylo"},
      {"accented capital", {{"Á", 10}}, "Ábaco"},
      {"nothing found leaves the cursor", {{"j", 10}, {"q", 600}}, "Jazz"},
      {"never the bulk row", {{"z", 10}}, std::nullopt},
  };
  // Each case gets a fresh screen, so the cursor and the search text start empty every time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShopKeys shop;
    for (const auto& [text, wait] : c.keys) {
      shop.type(text);
      shop.game().frames(wait);
    }
    EXPECT_EQ(shop.current(), c.found);
  }
}

TEST(ShopScreen, TypedRowIsSpokenAndItsNameSoundFollowsUnlessTheCursorMoves) {
  ShopKeys shop;
  EXPECT_EQ(shop.type("rock"), "Rock. 3 levels. Costs 1500 kelmcoins. Not rated yet.");
  // Both the name sound and the row speech key on this name, formed from the Rock folder the
  // fixture copied.
  const std::string name_sound = kelmoran::sound::file_name(shop.game().packs_dir() / "Rock" / "name.ogg");
  shop.since().mark();
  ASSERT_TRUE(shop.game().realtime_until([&] {
    const auto s = shop.since().sounds();
    return std::find(s.begin(), s.end(), name_sound) != s.end();
  }, 20));
  // Moving on before the second has passed cancels it.
  shop.type("rock");
  shop.press(KeyCode::ArrowDown);
  shop.since().mark();
  shop.game().frames(480);
  const auto s = shop.since().sounds();
  EXPECT_EQ(std::find(s.begin(), s.end(), name_sound), s.end());
}

TEST(ShopScreen, EnterStoresTheActionTheRowAsks) {
  struct Case {
    const char* what;
    std::vector<KeyCode> keys;
    std::string kind;
    Names packs;
  } cases[] = {
      {"no row reached leaves", {}, "back", {}},
      {"Escape leaves", {KeyCode::ArrowDown, KeyCode::Escape}, "back", {}},
      {"Q leaves", {KeyCode::ArrowDown, KeyCode::KeyQ}, "back", {}},
      {"the bulk row", {KeyCode::ArrowDown}, "all", {}},
      {"a pack not downloaded", {KeyCode::End}, "download", {"Xylo"}},
      {"an installed pack not owned", {KeyCode::End, KeyCode::ArrowUp}, "buy", {"Rock"}},
      // Marks on the bulk row and on Rock do nothing; Jazz is marked then unmarked; the cursor
      // ends on Xylo, not marked: the marked rows go, in list order.
      {"marked rows wherever the cursor is",
       {KeyCode::ArrowDown, KeyCode::Space, KeyCode::ArrowDown, KeyCode::Space, KeyCode::ArrowDown, KeyCode::Space,
        KeyCode::Space, KeyCode::ArrowDown, KeyCode::Space, KeyCode::ArrowDown, KeyCode::Space, KeyCode::ArrowDown,
        KeyCode::Space, KeyCode::ArrowDown},
       "download",
       {"Ábaco", "Opal", "robot"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShopKeys shop;
    for (const KeyCode k : c.keys) shop.game().press(k);
    // Escape and Q have already closed the screen and stored Back, so Enter is pressed only while
    // it is still open; with no row reached, Enter itself leaves.
    if (shop.open()) shop.game().press(KeyCode::Enter);
    const Action a = shop.action();
    Names packs;
    std::string kind;
    // Each Action alternative is mapped to a kind string, and the pack names are collected from
    // Download and Buy, so one comparison covers every case.
    if (std::holds_alternative<Action::Back>(a.value)) kind = "back";
    if (std::holds_alternative<Action::DownloadAll>(a.value)) kind = "all";
    if (const auto* d = std::get_if<Action::Download>(&a.value)) {
      kind = "download";
      for (const auto& e : d->entries) packs.push_back(e.name);
    }
    if (const auto* b = std::get_if<Action::Buy>(&a.value)) {
      kind = "buy";
      packs.push_back(b->entry.name);
    }
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(packs, c.packs);
  }
}

TEST(ShopScreen, AMarkedRowPlaysItsSoundWhenMarkedAndWhenSpoken) {
  ShopKeys shop;
  // Two presses put the cursor on Ábaco, the first row that can be marked.
  shop.press(KeyCode::ArrowDown);
  shop.press(KeyCode::ArrowDown);
  shop.since().mark();
  shop.game().press(KeyCode::Space);
  EXPECT_EQ(shop.since().sounds(), (Names{"ui/selected"}));
  shop.since().mark();
  shop.game().press(KeyCode::Space);
  // A second Space unmarks the row, and unmarking plays nothing.
  EXPECT_EQ(shop.since().sounds(), Names{});
  shop.game().press(KeyCode::Space);
  shop.press(KeyCode::ArrowDown);
  // press marks the trace again itself, so the sounds read after it are only those caused by
  // returning to the re-marked Ábaco.
  shop.since().mark();
  EXPECT_TRUE(shop.press(KeyCode::ArrowUp).starts_with("Ábaco."));
  EXPECT_EQ(shop.since().sounds(), (Names{"ui/selected"}));
}

}  // namespace
