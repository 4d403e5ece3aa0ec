// The session's message handling: what each partner message does to the state and what the
// player hears, in and out of a run, with malformed members, and the run's single ending.
#include "together/session.hpp"

#include "game/ui_context.hpp"
#include "game/together/fake_link.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using kelmoran::together::session::EndKind;
using kelmoran::together::session::Json;
using kelmoran::together::session::Offer;
using kelmoran::together::session::State;
using kelmoran::together::session::Stats;
using together_test::FakeLink;
namespace session = kelmoran::together::session;

struct Fixture {
  quorvane::Ctx ctx = ui_test::make_ctx();
  FakeLink link;
  State state{true, "default", 6, "Ana", "Bo", "/nonexistent-packs"};

  // Each message at its game-clock time; messages of one time arrive in one frame.
  void receive(const std::vector<std::pair<double, Json>>& messages) {
    for (std::size_t i = 0; i < messages.size();) {
      const double at = messages[i].first;
      for (; i < messages.size() && messages[i].first == at; ++i) {
        link.events_in.push_back(kelmoran::together::peer::Message{messages[i].second});
      }
      state.clock = [at] { return at; };
      std::vector<session::PeerEvent> none;
      session::pump(link, state, ctx, none);
    }
  }
  std::vector<std::string> said() const { return ctx.speech.transcript(); }
};

Json parse(const char* text) { return Json::parse(text); }

struct Case {
  const char* name;
  std::function<void(State&)> before;  // the phase the messages arrive in
  std::vector<std::pair<double, const char*>> messages;
  std::function<void(const Fixture&)> check;
};

void between_runs(State& s) { s.in_run = false; }
void guest_between_runs(State& s) {
  s.in_run = false;
  s.is_host = false;
}
void guest_watching(State& s) { s.is_host = false; }  // level 1 is the host's: the guest watches

const std::vector<Case> kCases = {
    {"ready keeps the highest run; a ready without a run counts as run 1",
     nullptr,
     {{0, R"({"t":"ready","run":4})"}, {1, R"({"t":"ready","run":2})"}, {2, R"({"t":"ready"})"}},
     [](const Fixture& f) { EXPECT_EQ(f.state.partner_ready_run, 4u); }},
    {"a hello without v is version 0, said once; a later hello renames but keeps the version",
     nullptr,
     {{0, R"({"t":"hello","name":"  Carla  "})"}, {0, R"({"t":"hello","name":"Dee","v":3})"}},
     [](const Fixture& f) {
       EXPECT_EQ(f.state.partner_version, 0u);
       EXPECT_EQ(f.state.partner_name, "Dee");
       EXPECT_EQ(f.said(), std::vector<std::string>{"Your partner's game is an older version; some things may not work."});
     }},
    {"a hello whose name is refused, empty or not text keeps the old name",
     nullptr,
     {{0, R"({"t":"hello","name":"!!","v":3})"}, {0, R"({"t":"hello","name":""})"}, {0, R"({"t":"hello","name":7})"}},
     [](const Fixture& f) {
       EXPECT_EQ(f.state.partner_name, "Bo");
       EXPECT_EQ(f.state.partner_version, 3u);
       EXPECT_TRUE(f.said().empty());
     }},
    {"chat: spaced lines are spoken cleaned; one 2 s after is dropped; an empty one keeps the spacing",
     nullptr,
     {{10.0, R"({"t":"chat","text":"hi\u202e there"})"},
      {12.0, R"({"t":"chat","text":"too soon"})"},
      {13.0, R"({"t":"chat","text":" \u200b "})"},
      {13.1, R"({"t":"chat","text":"again"})"},
      {14.0, R"({"t":"chat"})"}},
     [](const Fixture& f) {
       EXPECT_EQ(f.said(), (std::vector<std::string>{"Bo says: hi there", "Bo says: again"}));
       EXPECT_EQ(f.state.last_chat_heard, 13.1);
     }},
    {"chat is ignored once the room is closed",
     [](State& s) { *s.closed = true; },
     {{0, R"({"t":"chat","text":"hello"})"}},
     [](const Fixture& f) { EXPECT_TRUE(f.said().empty()); }},
    {"stats of another run are ignored; of this run they are cleaned and capped",
     nullptr,
     {{0, R"({"t":"stats","stats":{"levels":3},"run":2})"},
      {0, R"({"t":"stats","stats":{"levels":7.5,"actions":-3,"accuracy":250}})"}},
     [](const Fixture& f) { EXPECT_EQ(f.state.partner_stats, (Stats{6, 0, 100})); }},
    {"an answer reaches only a host between runs; the newest wins; wrong types give no and empty",
     between_runs,
     {{0, R"({"t":"answer","yes":true})"}, {0, R"({"t":"answer","yes":"yes","reason":5})"}},
     [](const Fixture& f) {
       ASSERT_TRUE(f.state.answer);
       EXPECT_FALSE(f.state.answer->yes);
       EXPECT_EQ(f.state.answer->reason, "");
     }},
    {"an answer during a run is ignored",
     nullptr,
     {{0, R"({"t":"answer","yes":true})"}},
     [](const Fixture& f) { EXPECT_FALSE(f.state.answer); }},
    {"a guest between runs takes an offer, capping its levels, and hears it",
     guest_between_runs,
     {{0, R"({"t":"next","pack":" Other ","levels":5000})"}},
     [](const Fixture& f) {
       ASSERT_TRUE(f.state.offer);
       EXPECT_EQ(f.state.offer->pack, "Other");
       EXPECT_EQ(f.state.offer->levels, 1000u);
       EXPECT_EQ(f.said(), std::vector<std::string>{"Bo offers Other, 1000 levels."});
     }},
    {"an offer of the same pack without levels is stored with 0 and said as again",
     guest_between_runs,
     {{0, R"({"t":"next","pack":"default"})"}},
     [](const Fixture& f) {
       ASSERT_TRUE(f.state.offer);
       EXPECT_EQ(f.state.offer->levels, 0u);
       EXPECT_EQ(f.said(), std::vector<std::string>{"Bo offers default again."});
     }},
    {"an offer while the menu waits for it is kept without a word",
     [](State& s) {
       guest_between_runs(s);
       s.between_wait = true;
     },
     {{0, R"({"t":"next","pack":"Other","levels":4})"}},
     [](const Fixture& f) {
       EXPECT_TRUE(f.state.offer);
       EXPECT_TRUE(f.said().empty());
     }},
    {"an offer to a host is ignored",
     between_runs,
     {{0, R"({"t":"next","pack":"Other","levels":4})"}},
     [](const Fixture& f) { EXPECT_FALSE(f.state.offer); }},
    {"unsafe pack names in an offer are ignored",
     guest_between_runs,
     {{0, R"({"t":"next","pack":"../x","levels":4})"},
      {0, R"({"t":"next","pack":"..","levels":4})"},
      {0, R"({"t":"next","pack":"a:b"})"},
      {0, R"({"t":"next","pack":7})"}},
     [](const Fixture& f) { EXPECT_FALSE(f.state.offer); }},
    {"done for the partner's level moves on; for another level or on my turn it changes nothing",
     guest_watching,
     {{0, R"({"t":"done","level":2})"}, {0, R"({"t":"done","level":1})"}, {0, R"({"t":"done","level":2})"}},
     [](const Fixture& f) { EXPECT_EQ(f.state.level, 2u); }},
    {"fail then quit in one frame: only the first ends the run and only its note is spoken",
     guest_watching,
     {{5.0, R"({"t":"fail","level":1})"}, {5.0, R"({"t":"quit","reason":"quit"})"}},
     [](const Fixture& f) {
       EXPECT_FALSE(f.state.in_run);
       EXPECT_EQ(f.state.end_kind, EndKind::Fail);
       EXPECT_TRUE(*f.state.quit_flag);
       EXPECT_EQ(f.said(), std::vector<std::string>{"Bo failed level 1."});
       // The partner left with the failure: no choices after the run, and no second note.
       EXPECT_TRUE(*f.state.closed);
       EXPECT_FALSE(f.state.closing_note);
       ASSERT_TRUE(f.state.ended_at);
       EXPECT_EQ(f.state.ended_at->at, 5.0);
       EXPECT_EQ(f.state.ended_at->delay, 1.2);
     }},
    {"a quit with reason complete ends the run as complete; any other reason as a player leaving",
     nullptr,
     {{0, R"({"t":"quit","reason":"complete"})"}},
     [](const Fixture& f) {
       EXPECT_EQ(f.state.end_kind, EndKind::Complete);
       EXPECT_FALSE(*f.state.closed);
       EXPECT_EQ(f.said(), std::vector<std::string>{"The pack default is done!"});
     }},
    {"a quit without a reason during a run closes the room",
     nullptr,
     {{0, R"({"t":"quit"})"}},
     [](const Fixture& f) {
       EXPECT_EQ(f.state.end_kind, EndKind::Quit);
       EXPECT_TRUE(*f.state.closed);
       EXPECT_EQ(f.said(), std::vector<std::string>{"Bo left the game."});
     }},
    {"between runs a quit closes the room with its note kept; a complete quit is ignored",
     between_runs,
     {{0, R"({"t":"quit","reason":"complete"})"}, {1, R"({"t":"quit","reason":"quit"})"}},
     [](const Fixture& f) {
       EXPECT_TRUE(*f.state.closed);
       ASSERT_TRUE(f.state.closing_note);
       EXPECT_TRUE(f.state.closing_note->is_key("t-they-left"));
       EXPECT_FALSE(f.state.end_kind);
     }},
    {"kinds that are unknown, not text or missing, and members of the wrong type change nothing",
     nullptr,
     {{0, R"({"t":"dance"})"}, {0, R"({"t":5})"}, {0, R"({"level":1})"}, {0, R"({"t":"cue","c":{"k":"play"}})"},
      {0, R"({"t":"done","level":"one"})"}},
     [](const Fixture& f) {
       // "done" with a level that is not a number is not checked against the level; it is the
       // host's own turn here, so it is ignored all the same.
       EXPECT_EQ(f.state.level, 1u);
       EXPECT_TRUE(f.state.in_run);
       EXPECT_TRUE(f.said().empty());
     }},
};

TEST(TogetherSession, PartnerMessagesAsATable) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.before) c.before(f.state);
    std::vector<std::pair<double, Json>> messages;
    for (const auto& [at, text] : c.messages) messages.emplace_back(at, parse(text));
    f.receive(messages);
    c.check(f);
  }
}

TEST(TogetherSession, FinishSendsOwnStatsOnceUnlessTheLinkDropped) {
  Fixture f;
  f.state.levels_passed = 2;
  f.state.actions = 3;
  f.state.accuracy_sum = 250;  // 83.33 rounds to 83
  f.state.run_no = 2;
  session::finish(f.link, f.state, f.ctx, EndKind::Fail, std::nullopt);
  session::finish(f.link, f.state, f.ctx, EndKind::Quit, kelmoran::text::tr("t-you-left"));
  EXPECT_EQ(f.link.sent, std::vector<Json>{parse(R"({"t":"stats","stats":{"levels":2,"actions":3,"accuracy":83},"run":2})")});
  EXPECT_EQ(f.link.sent.front().dump(), R"({"t":"stats","stats":{"levels":2,"actions":3,"accuracy":83},"run":2})");
  EXPECT_TRUE(f.said().empty());
  EXPECT_EQ(f.state.ended_at->delay, 0.0);

  Fixture none;
  none.state.actions = 0;
  session::finish(none.link, none.state, none.ctx, EndKind::Complete, std::nullopt);
  EXPECT_EQ(none.link.sent.at(0)["stats"]["accuracy"], 0);

  Fixture dropped;
  dropped.link.events_in.push_back(kelmoran::together::peer::Closed{});
  std::vector<session::PeerEvent> pending;
  session::pump(dropped.link, dropped.state, dropped.ctx, pending);
  EXPECT_EQ(dropped.state.end_kind, EndKind::Dropped);
  EXPECT_TRUE(*dropped.state.closed);
  EXPECT_TRUE(dropped.link.sent.empty());
  EXPECT_TRUE(dropped.said().empty());
}

TEST(TogetherSession, ALostLinkBetweenRunsIsSpokenOnlyToPartnersThatKnowIt) {
  for (const auto& [version, spoken] : std::vector<std::pair<std::optional<std::uint64_t>, bool>>{
           {std::nullopt, false}, {2, false}, {3, true}}) {
    Fixture f;
    f.state.in_run = false;
    f.state.partner_version = version;
    std::vector<session::PeerEvent> pending{kelmoran::together::peer::Failed{"gone"}};
    session::pump(f.link, f.state, f.ctx, pending);
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(*f.state.closed);
    EXPECT_EQ(f.state.closing_note.has_value(), spoken);
    EXPECT_EQ(f.said().size(), spoken ? 1u : 0u);
  }
}

TEST(TogetherSession, PendingEventsComeBeforeTheLinksOwnInOrder) {
  Fixture f;
  f.state.is_host = false;
  f.link.events_in.push_back(kelmoran::together::peer::Message{parse(R"({"t":"done","level":2})")});
  std::vector<session::PeerEvent> pending{kelmoran::together::peer::Open{},
                                          kelmoran::together::peer::Message{parse(R"({"t":"done","level":1})")}};
  session::pump(f.link, f.state, f.ctx, pending);
  EXPECT_EQ(f.state.level, 2u);  // the second "done" came on the guest's own turn
}

TEST(TogetherSession, OfferTextNamesLevelsOnlyForAnotherPack) {
  quorvane::Ctx ctx = ui_test::make_ctx();
  EXPECT_EQ(session::offer_text("Bo", "a", "b", 1).resolve(ctx.i18n), "Bo offers b, 1 level.");
  EXPECT_EQ(session::offer_text("Bo", "a", "a", 9).resolve(ctx.i18n), "Bo offers a again.");
}

}  // namespace
