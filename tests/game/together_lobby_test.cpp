/*
 * Tests the lobby client in two layers. The readers turn a parsed server reply into games, seats,
 * mailboxes and counts, keeping each well-formed entry and defaulting or dropping members of the
 * wrong type. The networked calls go over HTTP to a local pack server named by the KELMORAN_API
 * variable. In one session they host, join, exchange signalling messages and leave in that order.
 * Further cases cover refusals, empty replies and an unreachable server, where the seat's token
 * must not show up in errors or logs.
 */
#include "together/lobby.hpp"

#include "game/api_packserver.hpp"
#include "support/closed_port.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using kelmoran::testing::PackServer;
using Json = nlohmann::json;
namespace lobby = kelmoran::together::lobby;

TEST(TogetherLobbyReaders, Games) {
  struct Case {
    const char* reply;
    std::vector<std::tuple<std::string, std::string, std::string, std::uint64_t>> games;  // id, host, pack, levels
  };
  // From the cases: levels is rounded to the nearest whole number with halves going up (2.5 gives
  // 3, 3.5 gives 4, 0.4 gives 0), negatives and non-numbers give 0, and huge values clamp to
  // UINT64_MAX. A numeric id becomes its text, as 1.5 gives "1.5". An entry with an empty or
  // missing pack, or an id that is neither string nor number, is dropped, and a reply that is not
  // an object holding a games array gives no games.
  const std::vector<Case> cases = {
      {R"({"games":[{"id":17,"pack":"Rock","levels":2.5}]})", {{"17", "", "Rock", 3}}},
      {R"({"games":[{"id":"a","pack":"","levels":2},{"id":"b","pack":"P","levels":-4,"hostName":"Ana"}]})",
       {{"b", "Ana", "P", 0}}},
      {R"({"games":[{"id":"a","pack":"P","levels":1.5e300},{"id":1.5,"pack":"Q","levels":"7"}]})",
       {{"a", "", "P", UINT64_MAX}, {"1.5", "", "Q", 0}}},
      {R"({"games":[{"id":"a","pack":"P","levels":3.5},{"id":"b","pack":"P","levels":0.4}]})",
       {{"a", "", "P", 4}, {"b", "", "P", 0}}},
      {R"({"games":[7,null,{"pack":"P"},{"id":true,"pack":"P"}]})", {}},
      {R"({"games":{"id":"a","pack":"P"}})", {}},
      {R"([{"id":"a","pack":"P"}])", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    const auto games = lobby::games_of(Json::parse(c.reply));
    ASSERT_EQ(games.size(), c.games.size()) << c.reply;
    for (std::size_t i = 0; i < games.size(); ++i) {
      const auto& [id, host, pack, levels] = c.games[i];
      EXPECT_EQ(games[i].id, id) << c.reply;
      EXPECT_EQ(games[i].host_name, host) << c.reply;
      EXPECT_EQ(games[i].pack, pack) << c.reply;
      EXPECT_EQ(games[i].levels, levels) << c.reply;
    }
  }
}

TEST(TogetherLobbyReaders, Seat) {
  struct Case {
    const char* reply;
    bool ok;
    const char* host_name;
  };
  // A seat needs a string id and a string token, even empty ones. A missing or non-string hostName
  // falls back to the name passed in, and any other reply gives the fixed error with status 0.
  const std::vector<Case> cases = {
      {R"({"id":"g","token":"t","hostName":"Ana"})", true, "Ana"},
      {R"({"id":"g","token":"t"})", true, "fallback"},
      {R"({"id":"g","token":"t","hostName":5})", true, "fallback"},
      {R"({"id":"","token":""})", true, "fallback"},  // empty texts are accepted
      {R"({"id":"g"})", false, ""},
      {R"({"id":7,"token":"t"})", false, ""},
      {R"({})", false, ""},
      {R"(["g","t"])", false, ""},
  };
  for (const auto& c : cases) {
    const auto seat = lobby::seat_of(Json::parse(c.reply), "fallback");
    ASSERT_EQ(seat.has_value(), c.ok) << c.reply;
    if (c.ok) {
      EXPECT_EQ(seat->host_name, c.host_name) << c.reply;
    } else {
      EXPECT_EQ(seat.error(), (kelmoran::api::ApiError{"the server did not hand out a seat", 0})) << c.reply;
    }
  }
}

TEST(TogetherLobbyReaders, Mailbox) {
  // Only objects that have a data member are kept, whatever its type, null included, so {"seq":5}
  // and the bare 7 are dropped. seq is kept only as a non-negative integer; 4.0, -2 and "9" all
  // give 0. An empty peerName counts as no name.
  const auto box = lobby::mailbox_of(Json::parse(
      R"({"messages":[{"seq":4,"data":{"type":"offer","sdp":"x"}},{"seq":5},{"data":1},7,
                      {"seq":4.0,"data":null},{"seq":-2,"data":"a"},{"seq":"9","data":[]}],
          "peerName":"","peerPresent":true})"));
  const std::vector<std::pair<std::uint64_t, Json>> expected = {
      {4, Json{{"type", "offer"}, {"sdp", "x"}}}, {0, Json(1)}, {0, Json(nullptr)}, {0, Json("a")}, {0, Json::array()}};
  EXPECT_EQ(box.messages, expected);
  EXPECT_EQ(box.peer_name, std::nullopt);
  EXPECT_TRUE(box.peer_present);

  // A messages object instead of an array gives no messages, and peerPresent counts only as the
  // boolean true, so "yes" reads as false.
  const auto named = lobby::mailbox_of(Json::parse(R"({"messages":{},"peerName":"Bo","peerPresent":"yes"})"));
  EXPECT_TRUE(named.messages.empty());
  EXPECT_EQ(named.peer_name, "Bo");
  EXPECT_FALSE(named.peer_present);

  // A reply that is not an object gives an empty mailbox with no name and no partner present.
  const auto nothing = lobby::mailbox_of(Json::parse("[1]"));
  EXPECT_TRUE(nothing.messages.empty());
  EXPECT_FALSE(nothing.peer_name || nothing.peer_present);
}

TEST(TogetherLobbyReaders, ReplyBodies) {
  // Empty, null, non-JSON and 100000-deep nested bodies all become an empty object, so the readers
  // see an object with no members; a valid array comes back as parsed.
  EXPECT_EQ(lobby::reply_json(""), Json::object());
  EXPECT_EQ(lobby::reply_json("null"), Json::object());
  EXPECT_EQ(lobby::reply_json("<html>"), Json::object());
  EXPECT_EQ(lobby::reply_json("[1]"), Json::array({1}));
  EXPECT_EQ(lobby::reply_json(std::string(100000, '[') + std::string(100000, ']')), Json::object());
}

// A host whose levels or name the JSON library cannot represent must not empty everyone's list:
// the value counts as its member's wrong type in each reader, and the rest of the reply stays.
TEST(TogetherLobbyReaders, AnUnholdableValueSpoilsOnlyItsMember) {
  const std::string digits(4000, '9');
  const auto games = lobby::games_of(lobby::reply_json(
      R"({"games":[{"id":"a","pack":"P","levels":)" + digits + R"(},{"id":"b","pack":"Q","hostName":"\ud800"},)" +
      R"({"id":"\udc00","pack":"R"},{"id":"c","pack":"S","levels":-1e400,"hostName":"Ana"}]})"));
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[0].id, "a");
  EXPECT_EQ(games[0].levels, 0u);
  EXPECT_EQ(games[1].host_name, "");
  EXPECT_EQ(games[2].host_name, "Ana");
  EXPECT_EQ(games[2].levels, 0u);

  // An unholdable count reads as 0, and an unholdable member elsewhere in the reply does not hide
  // a good count.
  EXPECT_EQ(lobby::count_of(lobby::reply_json(R"({"count":1e400,"games":[]})")), 0u);
  EXPECT_EQ(lobby::count_of(lobby::reply_json(R"({"x":"\ud800","count":3})")), 3u);

  // A bad hostName falls back to the given name and an unrelated bad number is ignored, but a bad
  // token leaves no seat.
  const auto seat = lobby::seat_of(lobby::reply_json(R"({"id":"g","token":"t","hostName":"\ud800","n":1e999})"), "me");
  ASSERT_TRUE(seat.has_value());
  EXPECT_EQ(seat->host_name, "me");
  EXPECT_FALSE(lobby::seat_of(lobby::reply_json(R"({"id":"g","token":"\ud800"})"), "me").has_value());

  // The bad seq becomes 0 and the bad string inside data becomes null within it, the second
  // message is kept whole, and the bad peerName gives no name.
  const auto box = lobby::mailbox_of(lobby::reply_json(
      R"({"messages":[{"seq":)" + digits + R"(,"data":{"sdp":"\ud800"}},{"seq":2,"data":"ok"}],"peerName":"\udfff"})"));
  const std::vector<std::pair<std::uint64_t, Json>> expected = {{0, Json{{"sdp", nullptr}}}, {2, Json("ok")}};
  EXPECT_EQ(box.messages, expected);
  EXPECT_EQ(box.peer_name, std::nullopt);
}

class TogetherLobby : public ::testing::Test {
protected:
  PackServer server;
  // Declared after server, so it is built once the server exists, and it points KELMORAN_API at
  // that server for the test's lifetime.
  test_support::ScopedEnv api{"KELMORAN_API", server.url()};
};

// Two games meet through the local server: the mailbox hands each side only the partner's
// messages above "after", and a host that left is no longer listed.
TEST_F(TogetherLobby, HostJoinSignalAndLeave) {
  auto host = lobby::host("Ana", "Rock Pack", 5);
  ASSERT_TRUE(host) << host.error().message;
  EXPECT_EQ(host->host_name, "Ana");
  auto games = lobby::list_games();
  ASSERT_TRUE(games);
  ASSERT_EQ(games->size(), 1u);
  EXPECT_EQ((*games)[0].id, host->id);
  EXPECT_EQ((*games)[0].pack, "Rock Pack");
  EXPECT_EQ((*games)[0].levels, 5u);
  EXPECT_EQ((*games)[0].host_name, "Ana");

  auto guest = lobby::join(host->id, "Bo");
  ASSERT_TRUE(guest) << guest.error().message;
  EXPECT_EQ(guest->host_name, "Ana");
  EXPECT_NE(guest->token, host->token);
  // A game takes one guest; a second join is refused with the server's message and status 409.
  auto again = lobby::join(host->id, "Cy");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (kelmoran::api::ApiError{"that game is full", 409}));

  ASSERT_TRUE(lobby::post_signal(*host, lobby::OrderedJson{{"type", "offer"}, {"sdp", "o"}}));
  ASSERT_TRUE(lobby::post_signal(*guest, lobby::OrderedJson{{"type", "answer"}, {"sdp", "a"}}));
  ASSERT_TRUE(lobby::post_signal(*host, lobby::OrderedJson{{"type", "candidate"}}));

  // Polling from 0 gives the guest only the host's messages in posting order, never its own
  // answer.
  auto at_guest = lobby::get_signal(*guest, 0);
  ASSERT_TRUE(at_guest);
  ASSERT_EQ(at_guest->messages.size(), 2u);
  EXPECT_EQ(at_guest->messages[0].second["type"], "offer");
  EXPECT_EQ(at_guest->messages[1].second["type"], "candidate");
  EXPECT_EQ(at_guest->peer_name, "Ana");
  EXPECT_TRUE(at_guest->peer_present);
  // Polling again after the first message's seq returns only messages with a higher seq.
  const auto last = at_guest->messages[0].first;
  auto later = lobby::get_signal(*guest, last);
  ASSERT_TRUE(later);
  ASSERT_EQ(later->messages.size(), 1u);
  EXPECT_EQ(later->messages[0].second["type"], "candidate");

  auto at_host = lobby::get_signal(*host, 0);
  ASSERT_TRUE(at_host);
  ASSERT_EQ(at_host->messages.size(), 1u);
  EXPECT_EQ(at_host->messages[0].second["type"], "answer");
  EXPECT_EQ(at_host->peer_name, "Bo");

  // Once the host leaves, the game drops out of the list, and the guest's poll still succeeds but
  // reports no partner present.
  lobby::leave(*host);
  games = lobby::list_games();
  ASSERT_TRUE(games);
  EXPECT_TRUE(games->empty());
  auto after_leave = lobby::get_signal(*guest, 0);
  ASSERT_TRUE(after_leave);
  EXPECT_FALSE(after_leave->peer_present);

  // The request bodies carry their members in the order the lobby documents.
  std::vector<std::string> bodies;
  // Only POST requests carry bodies; the first two are host and join, compared as exact strings,
  // so the order of members matters.
  for (const auto& r : server.requests()) {
    if (r["method"] == "POST") bodies.push_back(r["body"]);
  }
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], R"({"name":"Ana","pack":"Rock Pack","levels":5})");
  EXPECT_EQ(bodies[1], R"({"id":")" + host->id + R"(","name":"Bo"})");
}

TEST_F(TogetherLobby, RefusalsCarryTheServersMessageOrTheStatus) {
  struct Case {
    std::vector<std::string> args;
    kelmoran::api::ApiError error;
  };
  // The message member is used only when it is a string; otherwise, as with a plain-text body, the
  // error text is "HTTP " followed by the status.
  const std::vector<Case> cases = {
      {{"--status", "503", "--body", "down for the night"}, {"HTTP 503", 503}},
      {{"--status", "409", "--message", "that game is full"}, {"that game is full", 409}},
      {{"--status", "400", "--body", R"({"message":7})"}, {"HTTP 400", 400}},
  };
  for (const auto& c : cases) {
    // Each case runs its own refusing server and points KELMORAN_API at it over the fixture's
    // setting, only until the end of the case.
    PackServer refusing(c.args);
    test_support::ScopedEnv here("KELMORAN_API", refusing.url());
    auto seat = lobby::join("g", "Bo");
    ASSERT_FALSE(seat);
    EXPECT_EQ(seat.error(), c.error);
    auto games = lobby::list_games();
    ASSERT_FALSE(games);
    EXPECT_EQ(games.error(), c.error);
  }
}

// A bare 200 reads as an empty object: the list is empty, but host needs an id and a token and so
// fails with the no-seat error.
TEST_F(TogetherLobby, EmptyAcceptedRepliesGiveNoGamesAndNoSeat) {
  PackServer empty({"--status", "200"});
  test_support::ScopedEnv here("KELMORAN_API", empty.url());
  auto games = lobby::list_games();
  ASSERT_TRUE(games);
  EXPECT_TRUE(games->empty());
  auto seat = lobby::host("Ana", "P", 1);
  ASSERT_FALSE(seat);
  EXPECT_EQ(seat.error().message, "the server did not hand out a seat");
}

TEST(TogetherLobbyOffline, LeaveOnlyLogsAndNoErrorNamesTheToken) {
  // closed_port gives a local port with nothing listening, so every request fails to connect.
  test_support::ScopedEnv api("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port()));
  test_support::LogCapture log("info");
  const lobby::Seat seat{"g", "s3cr3t-token", ""};
  // leave returns nothing, and its failure shows only as an info log line.
  lobby::leave(seat);
  EXPECT_TRUE(log.has_containing(quorvane::log::Level::Info, "together: could not leave cleanly: "));
  auto polled = lobby::get_signal(seat, 3);
  ASSERT_FALSE(polled);
  // Neither the returned error nor any captured log line may contain the seat's token.
  EXPECT_EQ(polled.error().message.find("s3cr3t"), std::string::npos);
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find("s3cr3t"), std::string::npos) << r.message;
}

}  // namespace
