#include "e2e/driver.hpp"

#include <gtest/gtest.h>

namespace {

// Start-up builds the real audio: sounds registered without decoding, the silent output advanced
// by the frame loop, and the start sound played through the mixer to its end.
TEST(GameAudio, StartUpRegistersSoundsAndTheFrameLoopKeepsMixerTime) {
  e2e::Driver game(e2e::Driver::Options{
      "", nullptr, [](quorvane::AppConfig& config) { config.start_sound = "ui/menuOpen"; }});
  auto& audio = game.ctx().audio;
  EXPECT_TRUE(game.logged("audio: registered "));
  EXPECT_TRUE(audio.library.has("ui/menuMove"));
  EXPECT_FALSE(audio.library.is_decoded("ui/menuMove"));  // lazy: decoded on first use only
  EXPECT_TRUE(audio.library.is_decoded("ui/menuOpen"));   // the start sound was played
  ASSERT_NE(audio.headless(), nullptr);

  game.frames(240);  // one second
  // The mixer renders whole 256-frame blocks, so it may run up to one block ahead.
  EXPECT_GE(audio.time(), 1.0);
  EXPECT_LT(audio.time(), 1.0 + 256.0 / 48000 + 1e-9);

  auto voice = audio.play("ui/menuMove", {});
  ASSERT_TRUE(voice);
  EXPECT_TRUE(game.frames_until([&] { return voice->finished(); }, 240));
}

}  // namespace
