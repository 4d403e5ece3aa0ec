/*
 * Runs the game headless through the end-to-end driver and checks three things: frames advance the
 * game clock, key and text events reach the input state through the app's own event pump, and
 * closing the window ends the game.
 */
#include "e2e/driver.hpp"

#include <gtest/gtest.h>

namespace {

using e2e::KeyCode;

TEST(GameStart, RunsHeadlessAndEntersTheRootScreen) {
  e2e::Driver game;
  game.frames(240);
  EXPECT_TRUE(game.logged("screen: enter kelmoran"));
  EXPECT_EQ(game.ctx().frame, 240u);
  // 240 frames are expected to make one second, so the driver steps the clock by 1/240 s per
  // frame.
  EXPECT_NEAR(game.ctx().time, 1.0, 1e-4);
  EXPECT_FALSE(game.quit());
  ASSERT_NE(game.app().top(), nullptr);
  EXPECT_EQ(game.app().top()->name(), "kelmoran");
}

TEST(GameStart, KeysAndTextTakeTheRealEventPath) {
  e2e::Driver game;
  game.key_down(KeyCode::KeyA);
  game.type("a\tb");
  game.app().pump_events();
  auto& in = game.ctx().input;
  EXPECT_TRUE(in.pressed(KeyCode::KeyA));
  // The tab typed between the letters is expected to be dropped, which leaves "ab".
  EXPECT_EQ(in.text, "ab");
  ASSERT_TRUE(in.press_times.count(KeyCode::KeyA));
  game.frames(1);
  EXPECT_TRUE(in.held(KeyCode::KeyA));
  EXPECT_FALSE(in.pressed(KeyCode::KeyA));
  game.key_up(KeyCode::KeyA);
  game.frames(1);
  EXPECT_FALSE(in.held(KeyCode::KeyA));
}

TEST(GameStart, ClosingTheWindowEndsTheGame) {
  e2e::Driver game;
  game.frames(2);
  game.close();
  game.frames(1);
  EXPECT_TRUE(game.quit());
}

}  // namespace
