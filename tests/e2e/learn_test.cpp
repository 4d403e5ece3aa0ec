// Learning a pack's sounds in the whole game: from the main menu in both key layouts, and as the
// two-player flows open it, with Control + Enter as the way on. The player's keys go in; what is
// said and which of the pack's sounds start come back.
#include "e2e/demo_player.hpp"
#include "e2e/menu_walk.hpp"
#include "e2e/since_mark.hpp"
#include "flow/learn.hpp"
#include "script/script.hpp"
#include "state/player.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using e2e::KeyCode;
using kelmoran::player::Player;
using kelmoran::script::Script;
using kelmoran::script::ScriptScreen;
using kelmoran::script::Task;
using quorvane::Transition;
using Sounds = std::vector<std::string>;

e2e::Driver::Options demo_pack(std::int64_t action_limit, e2e::Driver::Root root = e2e::Driver::Root::Game) {
  Player p = e2e::returning_player();
  p.actionLimit = action_limit;
  return e2e::demo_player(p, root);
}

class LearnGame {
public:
  explicit LearnGame(e2e::Driver::Options options) : game_(std::move(options)) {
    // Sounds are recorded at trace level.
    quorvane::log::set_filter(quorvane::log::Filter::parse("trace"));
  }
  e2e::Driver& game() { return game_; }

  // Presses the key (with the modifier held around it) and gives the demo pack's sounds that started.
  Sounds press(KeyCode key, std::optional<KeyCode> modifier = std::nullopt) {
    since_.mark();
    if (modifier) {
      game_.key_down(*modifier);
      game_.frames(1);
    }
    game_.press(key);
    if (modifier) {
      game_.key_up(*modifier);
      game_.frames(1);
    }
    Sounds out;
    const std::string folder = (game_.packs_dir() / "default").string() + "/";
    for (const auto& s : since_.sounds()) {
      if (s.rfind(folder, 0) == 0) out.push_back(s.substr(folder.size()));
    }
    return out;
  }

private:
  e2e::Driver game_;
  e2e::SinceMark since_{game_};
};

TEST(LearnFromMainMenu, FirstLayoutPlaysActionsAnswersAndRestUntilEscape) {
  e2e::NoServer api;
  LearnGame g(demo_pack(0));
  auto& game = g.game();
  ASSERT_TRUE(game.to_main_menu());
  game.clear_transcript();
  ASSERT_TRUE(e2e::choose_item(game, "learn"));
  ASSERT_TRUE(game.frames_until([&] { return game.said("This pack has 5 action sounds"); }, 240));
  EXPECT_TRUE(game.said("Your keys: Space, Tab, Enter, Backspace and the four arrows."));

  EXPECT_EQ(g.press(KeyCode::Space), Sounds{"a2"});
  EXPECT_EQ(g.press(KeyCode::Backspace), Sounds{"a5"});
  EXPECT_EQ(g.press(KeyCode::Space, KeyCode::ShiftLeft), Sounds{"o2"});
  EXPECT_EQ(g.press(KeyCode::Period), Sounds{"a1"});
  // The demo pack has no ninth action: the key is taken, nothing plays, nothing is said.
  game.clear_transcript();
  EXPECT_EQ(g.press(KeyCode::ArrowLeft), Sounds{});
  EXPECT_TRUE(game.transcript().empty());
  // From the main menu Control + Enter is an Enter and the tutorial goes on.
  EXPECT_EQ(g.press(KeyCode::Enter, KeyCode::ControlLeft), Sounds{"a4"});
  EXPECT_EQ(g.press(KeyCode::NumpadEnter), Sounds{"a4"});
  EXPECT_FALSE(game.is_main_menu());

  game.press(KeyCode::Escape);
  ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }, 480));
}

TEST(LearnFromMainMenu, LettersLayoutAnswersItsLettersAndLeavesWithQ) {
  e2e::NoServer api;
  LearnGame g(demo_pack(10));
  auto& game = g.game();
  ASSERT_TRUE(game.to_main_menu());
  ASSERT_TRUE(e2e::choose_item(game, "learn"));
  ASSERT_TRUE(game.frames_until([&] { return game.said("Your keys: D, E, F, R, I, K, L and J."); }, 240));

  EXPECT_EQ(g.press(KeyCode::KeyD), Sounds{"a2"});
  EXPECT_EQ(g.press(KeyCode::KeyR, KeyCode::ShiftRight), Sounds{"o5"});
  EXPECT_EQ(g.press(KeyCode::Space), Sounds{});
  EXPECT_EQ(g.press(KeyCode::Period), Sounds{"a1"});
  game.press(KeyCode::KeyQ);
  ASSERT_TRUE(game.frames_until([&] { return game.is_main_menu(); }, 480));
}

// What the two-player flows do: the pack named, Control + Enter as the way on.
Task<Transition> learn_pack(Script s, std::string pack, std::shared_ptr<std::optional<bool>> result) {
  *result = co_await kelmoran::flow::learn::learn(s, pack, true);
  co_return Transition::Pop();
}

TEST(LearnForATwoPlayerGame, NamesThePackAndEndsWithHowThePlayerLeft) {
  struct Case {
    const char* what;
    std::string pack;
    KeyCode key;
    std::optional<KeyCode> modifier;
    bool expected;
    const char* heard;
  };
  const Case cases[] = {
      {"Control + Enter goes on", "default", KeyCode::Enter, KeyCode::ControlRight, false,
       "Learn the pack default. It has 5 action sounds."},
      {"Escape leaves", "default", KeyCode::Escape, std::nullopt, true, "Learn the pack default."},
      // A name leading out of the packs folder opens nothing there.
      {"an unsafe name plays nothing", "../packs/default", KeyCode::KeyQ, std::nullopt, true,
       "It has 0 action sounds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LearnGame g(demo_pack(0, e2e::Driver::Root::LoadOnly));
    auto& game = g.game();
    game.frames(3);
    auto result = std::make_shared<std::optional<bool>>();
    game.app().push(ScriptScreen::make("learn", [pack = c.pack, result](Script s) { return learn_pack(s, pack, result); }));
    ASSERT_TRUE(game.frames_until([&] { return game.said(c.heard); }, 480));
    const Sounds space = g.press(KeyCode::Space);
    EXPECT_EQ(space, c.pack == "default" ? Sounds{"a2"} : Sounds{});
    g.press(c.key, c.modifier);
    ASSERT_TRUE(game.frames_until([&] { return result->has_value(); }, 240));
    EXPECT_EQ(**result, c.expected);
  }
}

}  // namespace
