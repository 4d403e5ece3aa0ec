// Turns over a scripted partner: whose level is played and whose followed, what is sent to the
// partner, and how a turn ends when either side fails, leaves, or the link goes.
#include "together/turns.hpp"

#include "game/economy_fixture.hpp"
#include "game/game_screen.hpp"
#include "game/together/fake_link.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace session = kelmoran::together::session;
using economy_fixture::Stage;
using kelmoran::script::Script;
using kelmoran::script::Task;
using quorvane::input::KeyCode;
using session::EndKind;
using session::Json;
using together_test::FakeLink;

// Harness around one session and a staged game: the session talks to a FakeLink, which the test
// fills with partner events and reads sent messages from. Its clock reads the stage's time, so the
// session's time moves only as frames advance the stage.
class Turns {
public:
  // With with_pack the demo's default pack is copied into the stage's packs folder; without it no
  // pack named "default" is there, which the loading test below relies on.
  Turns(bool is_host, std::uint64_t total, bool with_pack = false) {
    if (with_pack) {
      fs::copy(fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default", stage.packs() / "default",
               fs::copy_options::recursive);
    }
    link = std::make_shared<FakeLink>();
    session.emplace(link, is_host, "default", total, "Ana", "Bo", stage.packs());
    session->state->clock = [ctx = stage.ctx.get()] { return ctx->time; };
  }

  // One turn, with the partner's messages taken in every frame as the session's timer does.
  void start_turn() {
    // Each call starts the stage on session::advance with a copy of the session taken at that
    // moment.
    stage.start([s = *session](Script script) { return session::advance(script, s); });
  }
  void frame() {
    std::vector<session::PeerEvent> none;
    // No extra events are passed in: the partner's messages reach the session only through the
    // link's events_in queue, which partner() fills.
    session::pump(*link, *session->state, *stage.ctx, none);
    stage.frame();
  }
  // Steps frames until done holds or the stage clock has moved the given seconds (10 by default)
  // past the start, then asks done() once more so a condition met on the last frame counts.
  bool run_until(const std::function<bool()>& done, double seconds = 10.0) {
    const double end = stage.ctx->time + seconds;
    while (!done() && stage.ctx->time < end) frame();
    return done();
  }
  bool heard(const std::string& line) const {
    for (const auto& l : stage.ctx->speech.transcript())
      if (l == line) return true;
    return false;
  }
  // The raw JSON text is parsed and queued on the link's incoming side; the next frame's pump
  // takes it.
  void partner(const char* message) { link->events_in.push_back(kelmoran::together::peer::Message{Json::parse(message)}); }
  void press(KeyCode key) {
    stage.press(key);
    frame();
  }
  // Keeps, in order, only the kinds of sent messages that end a turn (done, fail, quit), leaving
  // out others such as cue or stats.
  std::vector<std::string> turn_messages() const {
    std::vector<std::string> out;
    for (const auto& k : link->kinds())
      if (k == "done" || k == "fail" || k == "quit") out.push_back(k);
    return out;
  }

  Stage stage;
  std::shared_ptr<FakeLink> link;
  std::optional<session::Session> session;
};

// The host plays level 1 and the guest plays level 2, so my_turn is true exactly when host matches
// the oddness of the level.
TEST(TogetherTurns, TheHostPlaysOddLevelsAndTheGuestEvenOnes) {
  for (const auto& [host, level, mine] : std::vector<std::tuple<bool, std::uint64_t, bool>>{
           {true, 1, true}, {false, 1, false}, {true, 2, false}, {false, 2, true}}) {
    session::State s(host, "p", 4, "Ana", "Bo", "/nowhere");
    s.level = level;
    EXPECT_EQ(s.my_turn(), mine) << host << " " << level;
  }
}

TEST(TogetherTurns, FollowingThePartnerEndsWithTheirDone) {
  Turns t(false, 4);
  t.start_turn();
  ASSERT_TRUE(t.run_until([&] { return t.session->state->watching; }));
  t.partner(R"({"t":"done","level":1})");  // arrives during the turn's own sound
  ASSERT_TRUE(t.run_until([&] { return t.stage.finished(); }));
  EXPECT_TRUE(t.heard("Bo's turn: level 1 of 4."));
  EXPECT_EQ(t.session->state->level, 2u);
  EXPECT_FALSE(t.session->state->watching);
  // A following player sends nothing at all for the partner's turn.
  EXPECT_TRUE(t.link->sent.empty());
}

TEST(TogetherTurns, KeysWhileFollowingVolumeStatusAndLeaving) {
  Turns t(false, 4);
  t.start_turn();
  ASSERT_TRUE(t.run_until([&] { return t.session->state->watching && t.heard("Bo's turn: level 1 of 4."); }));
  t.press(KeyCode::PageUp);
  EXPECT_EQ(t.stage.ctx->speech.transcript().back(), "100");
  // From 100 the volume moves 10 per step (NumpadAdd below goes 0 to 10), so ten presses reach 0
  // and the eleventh shows it stays at 0.
  for (int i = 0; i < 11; ++i) t.press(KeyCode::PageDown);
  EXPECT_EQ(t.stage.ctx->speech.transcript().back(), "0");
  EXPECT_EQ(t.session->state->partner_volume, 0.0f);
  t.press(KeyCode::NumpadAdd);
  EXPECT_EQ(t.stage.ctx->speech.transcript().back(), "10");
  t.press(KeyCode::KeyV);
  EXPECT_EQ(t.stage.ctx->speech.transcript().back(), "Bo is playing level 1 of 4.");

  t.press(KeyCode::Escape);
  ASSERT_TRUE(t.run_until([&] { return t.stage.finished(); }));
  EXPECT_EQ(t.turn_messages(), std::vector<std::string>{"quit"});
  // The reason "quit" marks a player leaving, unlike the "complete" reason sent when a pack runs
  // out of levels.
  EXPECT_EQ(t.link->sent.front(), Json::parse(R"({"t":"quit","reason":"quit"})"));
  EXPECT_TRUE(t.heard("You left the game."));
  EXPECT_EQ(t.session->state->end_kind, EndKind::Quit);
  EXPECT_TRUE(*t.session->state->closed);
}

TEST(TogetherTurns, ThePartnersFailureEndsTheWatchWithoutAWordSentForTheTurn) {
  Turns t(false, 4);
  t.start_turn();
  ASSERT_TRUE(t.run_until([&] { return t.session->state->watching; }));
  t.partner(R"({"t":"fail","level":1})");
  ASSERT_TRUE(t.run_until([&] { return t.stage.finished(); }));
  EXPECT_TRUE(t.heard("Bo failed level 1."));
  EXPECT_TRUE(t.turn_messages().empty());
  EXPECT_EQ(t.session->state->end_kind, EndKind::Fail);
}

TEST(TogetherTurns, APackThatCannotBeLoadedEndsTheRunAsLeaving) {
  Turns t(true, 4);  // no pack in the packs folder
  t.start_turn();
  ASSERT_TRUE(t.run_until([&] { return t.stage.finished(); }));
  // The turn is announced first; only then does the missing pack end the run, with a quit sent as
  // if the player left.
  EXPECT_TRUE(t.heard("Your turn: level 1 of 4."));
  EXPECT_EQ(t.turn_messages(), std::vector<std::string>{"quit"});
  EXPECT_TRUE(t.heard("You left the game."));
}

TEST(TogetherTurns, NoLevelsLeftEndsTheRunAsComplete) {
  // With a total of 0 there is no level to play, so the first turn ends the run as complete.
  Turns t(true, 0);
  t.start_turn();
  ASSERT_TRUE(t.run_until([&] { return t.stage.finished(); }));
  EXPECT_EQ(t.link->sent.front(), Json::parse(R"({"t":"quit","reason":"complete"})"));
  EXPECT_TRUE(t.heard("The pack default is done!"));
  EXPECT_EQ(t.session->state->end_kind, EndKind::Complete);
}

// The partner goes while this player's level is on: cleanly (a quit message) or killed (the
// link drops). The level stops at once and nothing is sent for it.
TEST(TogetherTurns, ThePartnerGoingMidLevelStopsTheLevelAndSendsNothingForIt) {
  // Each case gives how the partner goes, the end kind expected and whether one stats message goes
  // out.
  struct Case {
    const char* name;
    std::function<void(Turns&)> go;
    EndKind kind;
    bool stats_sent;
  };
  const std::vector<Case> cases = {
      {"left", [](Turns& t) { t.partner(R"({"t":"quit","reason":"quit"})"); }, EndKind::Quit, true},
      {"killed",
       [](Turns& t) {
         // A killed partner looks like a link that reports itself closed and queues a Closed
         // event.
         t.link->open = false;
         t.link->events_in.push_back(kelmoran::together::peer::Closed{});
       },
       EndKind::Dropped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Turns t(true, 4, true);
    t.start_turn();
    // The level's sounds go to the partner as they are played.
    ASSERT_TRUE(t.run_until([&] {
      // Waits until the game screen is on top and at least one cue has gone out, so the partner
      // leaves while the level is running.
      const auto kinds = t.link->kinds();
      return t.stage.top() == "game" && std::count(kinds.begin(), kinds.end(), "cue") > 0;
    }));
    c.go(t);
    ASSERT_TRUE(t.run_until([&] { return t.stage.finished(); }));
    EXPECT_EQ(t.session->state->end_kind, c.kind);
    EXPECT_TRUE(t.turn_messages().empty());
    const auto kinds = t.link->kinds();
    // Stats go out once when the partner quits cleanly, and not at all when the link is down.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "stats"), c.stats_sent ? 1 : 0);
  }
}

}  // namespace
