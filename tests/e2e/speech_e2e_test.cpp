/*
 * Starts the game in Portuguese with title speaking switched on and checks that the title went
 * through the capture speech backend, in the voice chosen for that language. The inner block ends
 * the Driver's life before the recorded calls are turned into the list `seen`. The capture record
 * is reset before and after the test, so neighbouring tests start from an empty list.
 */
#include "e2e/driver.hpp"
#include "speech/prism/capture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

namespace capture = quorvane::speech::prism::capture;
using namespace std::chrono_literals;

TEST(GameSpeech, StartUpSpeaksThroughTheBackendInTheInterfaceLanguage) {
  capture::reset();
  {
    e2e::Driver::Options options;
    options.lang = "pt";
    options.configure = [](quorvane::AppConfig& c) { c.speak_title = true; };
    e2e::Driver game(options);
    game.frames(10);
    EXPECT_EQ(game.transcript(), std::vector<std::string>{"Kelmoran"});
    EXPECT_TRUE(capture::wait_for(
        [](const std::vector<capture::Call>& calls) {
          for (const auto& c : calls)
            if (c.kind == capture::Kind::Speak) return true;
          return false;
        },
        10s));
    EXPECT_TRUE(game.logged("speech: using capture"));
    EXPECT_TRUE(game.logged("speech: voice Portuguese (Brazil) for language pt"));
    EXPECT_EQ(game.ctx().speech.backend_name(), "capture");
  }
  // The title interrupts, in the voice chosen for the language before it.
  std::vector<std::string> seen;
  // Voice calls become "voice <index>", and speak calls become their text, with "!" in front when
  // they interrupt.
  for (const auto& c : capture::calls()) {
    if (c.kind == capture::Kind::Voice) seen.push_back("voice " + std::to_string(c.index));
    if (c.kind == capture::Kind::Speak) seen.push_back(std::string(c.interrupt ? "!" : "") + c.text);
  }
  // Exactly one voice choice (index 3) is expected, followed by one interrupting speak of the
  // title.
  EXPECT_EQ(seen, (std::vector<std::string>{"voice 3", "!Kelmoran"}));
  capture::reset();
}

}  // namespace
