/*
 * Checks the game's fixed configuration and its logging setup. The default log filter is parsed
 * with the log library's own Filter, and the resulting level for each target is compared with the
 * expected one. The filter environment variable is only defaulted when it is missing, and colour
 * words must match exactly. The start flow is run inside a test app for 100 frames, and the root
 * script screen must stay alone on the stack and unfinished.
 */
#include "config.hpp"
#include "flow/start.hpp"
#include "log/log.hpp"
#include "script/script.hpp"

#include "engine/app_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using quorvane::log::Filter;
using quorvane::log::Level;

TEST(GameConfig, Values) {
  const auto c = kelmoran::config();
  EXPECT_EQ(c.id, "kelmoran");
  EXPECT_EQ(c.title, "Kelmoran");
  EXPECT_EQ(c.version, "2026.10.7");
  EXPECT_EQ(c.fps, 240u);
  EXPECT_TRUE(c.lazy_sounds);
  EXPECT_FALSE(c.speak_title);
  EXPECT_FALSE(c.record_speech);
  EXPECT_FALSE(c.mute_speech);
  EXPECT_EQ(c.audio_mode, quorvane::audio::AudioMode::Device);
  EXPECT_EQ(c.fallback_locale, "en");
  EXPECT_FALSE(c.start_sound.has_value());
  EXPECT_FALSE(c.data_dir.has_value());
  EXPECT_TRUE(c.settings.empty());
}

TEST(GameConfig, DefaultLogFilterQuietsWebrtcAndDecoders) {
  // Parses the game's default filter string, then asks what level applies to each target: the
  // webrtc target and every listed subtarget rise to Error, the decoder target rises to Warn, and
  // other targets keep Info.
  const Filter f = Filter::parse(kelmoran::default_log_filter());
  struct Case {
    std::string target;
    Level level;
  };
  const std::string rtc = kelmoran::kWebrtcLogTarget;
  const std::vector<Case> cases = {
      {"kelmoran::flow::shop", Level::Info},  {"quorvane::app", Level::Info},
      {rtc, Level::Error},                    {rtc + "::ice", Level::Error},
      {rtc + "::sctp", Level::Error},         {rtc + "::dtls", Level::Error},
      {rtc + "::srtp", Level::Error},         {rtc + "::mdns", Level::Error},
      {rtc + "::turn", Level::Error},         {rtc + "::stun", Level::Error},
      {kelmoran::kDecoderLogTarget, Level::Warn}, {"kelmoran::together::session", Level::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(f.level_for(c.target), c.level) << c.target;
}

TEST(GameConfig, LogFilterVariableIsOnlyDefaultedWhenUnset) {
  const char* var = kelmoran::kLogFilterVar;
  unsetenv(var);
  kelmoran::default_log_filter_env();
  EXPECT_EQ(std::string(std::getenv(var)), kelmoran::default_log_filter());
  // An empty value counts as set, so both "" and "debug" are kept as they are, and only a missing
  // variable gets the default.
  for (const char* value : {"", "debug"}) {
    setenv(var, value, 1);
    kelmoran::default_log_filter_env();
    EXPECT_EQ(std::string(std::getenv(var)), value);
  }
  // Unset again so the value does not leak into later tests in the same process.
  unsetenv(var);
}

TEST(GameConfig, LogColourWordsAreExact) {
  using quorvane::log::Style;
  EXPECT_EQ(quorvane::log::parse_style("never"), Style::Never);
  EXPECT_EQ(quorvane::log::parse_style("always"), Style::Always);
  // Matching is case-sensitive, and an unknown word or a null pointer falls back to Auto rather
  // than failing.
  EXPECT_EQ(quorvane::log::parse_style("NEVER"), Style::Auto);
  EXPECT_EQ(quorvane::log::parse_style(nullptr), Style::Auto);
}

TEST(StartFlow, BuildsTheRootScriptScreenThatNeverFinishes) {
  testing_app::TempFolder tmp;
  auto app = testing_app::make_app(tmp.path, [](quorvane::AppConfig& c) { c.lazy_sounds = true; });
  auto root = kelmoran::flow::start(app.ctx(), std::nullopt);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name(), "kelmoran");
  app.push(std::move(root));
  // 100 frames of 1/240 s, about 0.42 s of game time, after which the root screen must still be
  // the only screen, with no quit requested.
  for (int i = 0; i < 100; ++i) app.frame(1.0f / 240.0f);
  EXPECT_EQ(app.depth(), 1u);
  EXPECT_FALSE(app.ctx().quit);
  auto* screen = dynamic_cast<kelmoran::script::ScriptScreen*>(app.top());
  ASSERT_NE(screen, nullptr);
  EXPECT_FALSE(screen->finished());
  EXPECT_EQ(screen->last_polls(), 1);
}

}  // namespace
