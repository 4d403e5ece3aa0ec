// The demo pack played through the whole game, headless and in real time, by a "player" that
// listens to the stage's cues the way a blind player listens to the beat sounds: on each action
// sound it presses that action's key a little after the beat.
#include "e2e/driver.hpp"
#include "game/setup.hpp"
#include "state/beat.hpp"
#include "state/player.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::KeyCode;
using kelmoran::game::EndReason;
using kelmoran::game::stage::Cue;
using kelmoran::game::stage::CuePlay;

constexpr KeyCode kKeys[8] = {KeyCode::Space,   KeyCode::Tab,       KeyCode::Enter,      KeyCode::Backspace,
                              KeyCode::ArrowUp, KeyCode::ArrowDown, KeyCode::ArrowRight, KeyCode::ArrowLeft};

// The action a beat sound stands for: "a3" is action 3; anything else is not a beat sound.
std::optional<int> beat_action(const Cue& cue) {
  const auto* play = std::get_if<CuePlay>(&cue.value);
  if (play == nullptr || play->src.size() != 2 || play->src[0] != 'a') return std::nullopt;
  const int n = play->src[1] - '0';
  return n >= 1 && n <= 9 ? std::optional<int>(n) : std::nullopt;
}

struct Listener {
  std::shared_ptr<std::vector<Cue>> cues = std::make_shared<std::vector<Cue>>();
  std::size_t seen = 0;

  kelmoran::game::Setup setup() const {
    kelmoran::game::Setup s;
    s.sink = [cues = cues](const Cue& c) { cues->push_back(c); };
    return s;
  }
};

kelmoran::player::Player saved(const e2e::Driver& game) {
  std::ifstream in(game.packs_dir() / "save.kelmoran", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto p = kelmoran::player::Player::decode(text);
  EXPECT_TRUE(p) << "the save does not decode";
  return p ? *p : kelmoran::player::Player{};
}

// `wrong`: answer the first action beat with another action's key.
void play(e2e::Driver& game, Listener& ear, bool wrong) {
  using Clock = std::chrono::steady_clock;
  struct Press {
    KeyCode key;
    Clock::time_point at;
  };
  std::optional<Press> pending;
  std::optional<KeyCode> to_release;
  game.realtime_until(
      [&] {
        if (to_release) {
          game.key_up(*to_release);
          to_release.reset();
        }
        for (; ear.seen < ear.cues->size(); ++ear.seen) {
          const auto n = beat_action((*ear.cues)[ear.seen]);
          if (!n || *n < 2) continue;
          int answer = *n;
          if (wrong) answer = *n == 2 ? 3 : 2;
          // Soon after the beat, well inside every level's beat (480 ms and up), leaving room
          // for frames delayed by a busy machine.
          pending = Press{kKeys[answer - 2], Clock::now() + std::chrono::milliseconds(120)};
        }
        if (pending && Clock::now() >= pending->at) {
          game.key_down(pending->key);
          to_release = pending->key;
          pending.reset();
        }
        return game.demo_report().has_value();
      },
      90.0);
}

TEST(DemoRun, PlayedThroughToPackDone) {
  Listener ear;
  e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
  options.demo_run = ear.setup();
  e2e::Driver game(options);
  // The player asked to hear each answer's accuracy.
  game.ctx().state_mut<kelmoran::state::Beat>().player.sayScore = true;
  game.clear_transcript();
  play(game, ear, false);
  ASSERT_TRUE(game.demo_report().has_value()) << "the run did not end";
  const auto& r = *game.demo_report();
  EXPECT_EQ(r.reason, EndReason::PackDone);
  EXPECT_EQ(r.level, 4u);
  EXPECT_EQ(r.total_levels, 3u);
  EXPECT_GT(r.score, 0);
  EXPECT_FALSE(r.safeguard_used);
  // Every level reached was saved as it began; the counters of the last level are in the record
  // (the play flow saves them after the run).
  EXPECT_EQ(saved(game).unlocks.at("default").level, 3);
  const auto& p = game.ctx().state_mut<kelmoran::state::Beat>().player;
  EXPECT_EQ(p.stats.at("totalLevels"), 3);
  EXPECT_GT(p.stats.at("totalActions"), 0);
  EXPECT_EQ(p.stats.count("totalFails"), 0u);
  // Read back: one spoken accuracy (a whole number from 0 to 100) per answer, nothing else but
  // the announcement of a perfect level.
  std::int64_t spoken = 0;
  for (const auto& line : game.transcript()) {
    if (line.find("Perfect level") != std::string::npos) continue;
    int value = -1;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    EXPECT_TRUE(ec == std::errc() && end == line.data() + line.size() && value >= 0 && value <= 100) << line;
    ++spoken;
  }
  EXPECT_EQ(spoken, p.stats.at("totalActions"));
  // The run's screen has left the stack; the start screen is on top again.
  game.frames(2);
  ASSERT_NE(game.app().top(), nullptr);
  EXPECT_EQ(game.app().top()->name(), "kelmoran");
  EXPECT_TRUE(game.logged("screen: enter game"));
}

TEST(DemoRun, WrongKeyWithoutSafeguardsFails) {
  Listener ear;
  e2e::Driver::Options options{.root = e2e::Driver::Root::LoadOnly};
  options.demo_run = ear.setup();
  e2e::Driver game(options);
  play(game, ear, true);
  ASSERT_TRUE(game.demo_report().has_value()) << "the run did not end";
  const auto& r = *game.demo_report();
  EXPECT_EQ(r.reason, EndReason::Fail);
  EXPECT_EQ(r.level, 1u);
  EXPECT_EQ(r.score, 0);
  bool fail_played = false;
  for (const auto& c : *ear.cues) {
    if (const auto* p = std::get_if<CuePlay>(&c.value)) fail_played = fail_played || p->src == "fail";
  }
  EXPECT_TRUE(fail_played);
  EXPECT_EQ(saved(game).stats.at("totalFails"), 1);
}

}  // namespace
