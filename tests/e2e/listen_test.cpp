// Listening to the current pack's levels by keys: Down and Up step through the levels with
// wrapping, unlocked levels play their music and the others the lock sound, a missing music file
// plays nothing while the cursor still moves, and Left or Escape leaves. What plays is read back
// from the sounds started.
#include "e2e/demo_player.hpp"
#include "e2e/menu_walk.hpp"
#include "e2e/since_mark.hpp"
#include "flow/listen.hpp"
#include "script/script.hpp"
#include "state/beat.hpp"
#include "state/player.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::KeyCode;
using kelmoran::player::Player;
using Sounds = std::vector<std::string>;

// One row of the table below; keys and expected run in step, so expected[i] lists what started
// after keys[i], and an empty entry means the key started nothing.
struct Case {
  const char* what;
  std::optional<std::int64_t> unlocked;  // the pack's record, none without one
  // Handed to e2e::demo_player to change the copied pack before the game starts; nullptr leaves
  // the pack as it is.
  std::function<void(const fs::path& pack)> change_pack;
  std::vector<KeyCode> keys;
  std::vector<Sounds> expected;  // what started after each key: "1music", "locked", ...
  const char* heard;
};

// The demo pack has three levels. In the first case, Up from the start wraps to level 3 (locked).
// Down then wraps to level 1 (music) and Down again reaches level 2 (locked); KeyA plays nothing
// and the last Down reaches level 3 (locked). With a record of 5, four Downs give 1, 2, 3, then 1
// again, and Up wraps back to 3.
TEST(ListenToLevels, StepsThroughTheLevelsPlayingMusicOrTheLock) {
  const Case cases[] = {
      {"no record: level 1 only; Up first wraps to the locked last level", std::nullopt, nullptr,
       {KeyCode::ArrowUp, KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::KeyA, KeyCode::ArrowDown},
       {{"locked"}, {"1music"}, {"locked"}, {}, {"locked"}},
       "Listen to the levels' music, 1 level unlocked."},
      {"a record beyond the pack's size plays every level", 5, nullptr,
       {KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::ArrowUp},
       {{"1music"}, {"2music"}, {"3music"}, {"1music"}, {"3music"}}, "5 levels unlocked."},
      {"a missing music file plays nothing and the cursor moves on", 3,
       [](const fs::path& pack) { fs::remove(pack / "2music.ogg"); },
       {KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::ArrowDown}, {{"1music"}, {}, {"3music"}},
       "3 levels unlocked."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::NoServer api;
    Player p = e2e::returning_player();
    // The pack's record is written only when the case gives one, so the first case starts with no
    // record for "default".
    if (c.unlocked) p.unlocks["default"].level = *c.unlocked;
    e2e::Driver game(e2e::demo_player(p, e2e::Driver::Root::Game, c.change_pack));
    // The filter is set once the game exists so that each sound start is recorded and SinceMark
    // can return it.
    quorvane::log::set_filter(quorvane::log::Filter::parse("trace"));
    e2e::SinceMark since(game);
    ASSERT_TRUE(game.to_main_menu());
    ASSERT_TRUE(e2e::choose_item(game, "listen"));
    ASSERT_TRUE(game.frames_until([&] { return game.said(c.heard); }, 480));
    // The trailing slash lets the prefix strip leave names such as "1music"; sounds outside the
    // pack folder, like "locked", are compared whole.
    const std::string folder = (game.packs_dir() / "default").string() + "/";
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      since.mark();
      game.press(c.keys[i]);
      Sounds started;
      for (const auto& s : since.sounds()) started.push_back(s.rfind(folder, 0) == 0 ? s.substr(folder.size()) : s);
      EXPECT_EQ(started, c.expected[i]) << "key " << i;
    }
    // No key in any case, KeyA included, may close the screen.
    EXPECT_FALSE(game.is_main_menu());
    // Either way out.
    game.press(&c == &cases[0] ? KeyCode::Escape : KeyCode::ArrowLeft);
    ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }, 480));
  }
}

// Sets the flag once listen has returned, so the test can tell that the flow ended and did not
// just stall.
kelmoran::script::Task<quorvane::Transition> listen_item(kelmoran::script::Script s, std::shared_ptr<bool> done) {
  co_await kelmoran::flow::listen::listen(s);
  *done = true;
  co_return quorvane::Transition::Pop();
}

TEST(ListenToLevels, APackThatDoesNotLoadIsNamedAndNothingPlays) {
  e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
  game.frames(3);
  // No pack named "gone" exists, so listen meets a pack that fails to load.
  game.ctx().state_mut<kelmoran::state::Beat>().set_pack("gone");
  auto done = std::make_shared<bool>(false);
  game.app().push(kelmoran::script::ScriptScreen::make("listen", [done](kelmoran::script::Script s) { return listen_item(s, done); }));
  ASSERT_TRUE(game.frames_until([&] { return game.top_name() == "reader"; }, 480));
  EXPECT_TRUE(game.said("The pack gone cannot be loaded."));
  // The count of unlocked levels is never said when the pack does not load.
  EXPECT_FALSE(game.said("unlocked"));
  // Closing the reader lets listen return, and the wrapper then sets done.
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.frames_until([&] { return *done; }, 480));
}

}  // namespace
