#include "together/peer.hpp"
#include "together/peer_message.hpp"
#include "together/signalling.hpp"

#include "game/api_packserver.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

#include "api/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using kelmoran::testing::PackServer;
using Json = nlohmann::ordered_json;
namespace peer = kelmoran::together::peer;
using peer::IceServer;

const std::vector<IceServer> kFixed = peer::fixed_ice_servers();

TEST(TogetherIce, MintedEntries) {
  struct Case {
    const char* entry;
    std::optional<IceServer> server;
  };
  const std::vector<Case> cases = {
      {R"({"urls":"stun:s.test:3478"})", IceServer{{"stun:s.test:3478"}, "", ""}},
      {R"({"urls":["turns:t.test:5349?transport=udp","stun:s.test:1"],"username":"u","credential":"c"})",
       IceServer{{"stun:s.test:1"}, "u", "c"}},
      {R"({"urls":["turn:t.test:3478?transport=udp",7,"turn:t.test:3478?transport=tcp","turn:t.test:3478","STUN:x","stun"],
          "username":5,"credential":"c"})",
       IceServer{{"turn:t.test:3478?transport=udp"}, "", "c"}},
      {R"({"urls":["turn:t.test:3478?transport=tcp"]})", std::nullopt},
      {R"({"urls":7})", std::nullopt},
      {R"({"url":"stun:s.test"})", std::nullopt},
      {R"(["stun:s.test"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(peer::minted_ice(nlohmann::json::parse(c.entry)), c.server) << c.entry;
}

TEST(TogetherIce, WholeRepliesFallBackToTheFixedListWithoutTurn) {
  struct Case {
    const char* reply;
    bool minted;
  };
  const std::vector<Case> cases = {
      {R"({"iceServers":[{"urls":"stun:s.test"},{"urls":"turn:t.test?transport=udp","username":"u","credential":"c"}]})", true},
      {R"({"iceServers":[{"urls":["stun:a.test","stun:b.test"]}]})", false},
      {R"({"iceServers":[{"urls":["turn:t.test?transport=tcp"]}]})", false},
      {R"({"iceServers":[]})", false},
      {R"({"iceServers":{}})", false},
      {R"([])", false},
      // A value the JSON library cannot represent spoils only its own member.
      {R"({"iceServers":[{"urls":"stun:s.test","x":1e400},{"urls":"turn:t.test?transport=udp","username":"u","credential":"c"},)"
       R"({"urls":"turn:\ud800","username":"\ud800"}]})", true},
  };
  for (const auto& c : cases) {
    const auto reply = kelmoran::api::read_json(c.reply);
    ASSERT_TRUE(reply.has_value()) << c.reply;
    EXPECT_EQ(peer::minted_list(*reply).has_value(), c.minted) << c.reply;
  }
}

TEST(TogetherIce, NoneOnlyWhenSaidExactly) {
  {
    test_support::ScopedEnv env("KELMORAN_ICE", "none");
    EXPECT_TRUE(peer::ice_turned_off());
    EXPECT_TRUE(peer::ice_servers().empty());
  }
  // Any other value asks the endpoint (not done here: it is outside this machine).
  for (const char* value : {"NONE", " none", "none ", "", "stun:x"}) {
    test_support::ScopedEnv env("KELMORAN_ICE", value);
    EXPECT_FALSE(peer::ice_turned_off()) << value;
  }
  test_support::ScopedEnv unset("KELMORAN_ICE", nullptr);
  EXPECT_FALSE(peer::ice_turned_off());
}

TEST(TogetherIce, EndpointRequest) {
  PackServer server;
  test_support::LogCapture log("info");
  const auto minted = peer::ice_servers_from(server.url() + "/ice");
  ASSERT_EQ(minted.size(), 1u);
  EXPECT_EQ(minted[0].urls, (std::vector<std::string>{"stun:127.0.0.1:3478", "turn:127.0.0.1:3478?transport=udp"}));
  EXPECT_EQ(server.requests().back()["query"], "app=kelmoran");
  EXPECT_TRUE(log.messages(quorvane::log::Level::Warn).empty());

  const std::vector<std::vector<std::string>> failing = {
      {"--status", "500", "--only", "/ice"},
      {"--ice-reply", "{not json"},
  };
  for (const auto& args : failing) {
    PackServer bad(args);
    log.clear();
    EXPECT_EQ(peer::ice_servers_from(bad.url() + "/ice"), kFixed);
    const auto warnings = log.messages(quorvane::log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("together: ICE minter failed (", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("); using the fixed TURN credentials"), std::string::npos) << warnings[0];
  }
  // A reply without TURN gives the fixed list quietly.
  PackServer stun_only({"--ice-reply", R"({"iceServers":[{"urls":"stun:s.test"}]})"});
  log.clear();
  EXPECT_EQ(peer::ice_servers_from(stun_only.url() + "/ice"), kFixed);
  EXPECT_TRUE(log.messages(quorvane::log::Level::Warn).empty());
}

TEST(TogetherIce, WebrtcbinForms) {
  const auto ice = peer::stack_ice({
      IceServer{{"stun:a.test:3478", "turn:t.test:3478?transport=udp"}, "us er", "p@ss:w/rd"},
      IceServer{{"stun:b.test:19302"}, "", ""},
  });
  EXPECT_EQ(ice.stun, "stun://a.test:3478");
  EXPECT_EQ(ice.unused_stun, (std::vector<std::string>{"stun://b.test:19302"}));
  EXPECT_EQ(ice.turn, (std::vector<std::string>{"turn://us%20er:p%40ss%3Aw%2Frd@t.test:3478?transport=udp"}));
  const auto fixed = peer::stack_ice(kFixed);
  ASSERT_EQ(fixed.turn.size(), 1u);
  EXPECT_EQ(fixed.turn[0], "turn://gamesturn:Qm3xTr8LpZ2wNc5VbK7dHy4J@relay.kelmoran.invalid:3478?transport=udp");
  EXPECT_FALSE(peer::stack_ice({}).stun);
}

TEST(TogetherSignals, CandidateObjects) {
  struct Case {
    const char* json;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {R"({"candidate":"candidate:1 1 UDP 1 1.2.3.4 9 typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":"u","x":1})",
       std::nullopt},
      {R"({"candidate":"c","sdpMid":null,"sdpMLineIndex":null})", std::nullopt},
      {R"({"candidate":"c"})", std::nullopt},
      {R"({"candidate":7})", "the candidate has no candidate line"},
      {R"({"sdpMid":"0"})", "the candidate has no candidate line"},
      {R"({"candidate":"c","sdpMLineIndex":65536})", R"(the candidate's "sdpMLineIndex" is not a media line index)"},
      {R"({"candidate":"c","sdpMLineIndex":-1})", R"(the candidate's "sdpMLineIndex" is not a media line index)"},
      {R"({"candidate":"c","sdpMLineIndex":0.5})", R"(the candidate's "sdpMLineIndex" is not a media line index)"},
      {R"({"candidate":"c","sdpMid":0})", R"(the candidate's "sdpMid" is not text)"},
      {R"({"candidate":"c","usernameFragment":[]})", R"(the candidate's "usernameFragment" is not text)"},
      {R"("candidate:1")", "the candidate is not an object"},
  };
  for (const auto& c : cases) {
    const auto read = peer::Candidate::from_json(nlohmann::json::parse(c.json));
    if (c.error) {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error(), *c.error);
    } else {
      ASSERT_TRUE(read) << c.json << ": " << read.error();
    }
  }
  // Written back with every member in its place, nulls included.
  const auto c = peer::Candidate::from_json(nlohmann::json::parse(R"({"candidate":"c","sdpMLineIndex":2})"));
  EXPECT_EQ(peer::candidate_message(*c).dump(),
            R"({"type":"candidate","candidate":{"candidate":"c","sdpMid":null,"sdpMLineIndex":2,"usernameFragment":null}})");
  EXPECT_EQ(peer::offer_message("").dump(), R"({"type":"offer","sdp":""})");
  EXPECT_EQ(peer::answer_message("v=0").dump(), R"({"type":"answer","sdp":"v=0"})");
}

// What a partner's game may put on the data channel, and what reaches this game of it.
TEST(TogetherPeerMessages, HostileInputIsDropped) {
  const auto nest = [](std::size_t depth) {
    return R"({"t":"x","d":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  struct Case {
    std::string bytes;
    bool kept;
  };
  const std::vector<Case> cases = {
      {R"({"t":"chat","text":"hi","n":[1,{"a":null}]})", true},
      {R"({"n":1,"t":""})", true},
      {"garbage", false},
      {"", false},
      {R"([{"t":"chat"}])", false},
      {R"({"text":"hi"})", false},
      {R"({"t":5})", false},
      {R"({"t":"chat"} trailing)", false},
      {R"({"t":"chat","t":"quit"})", false},                 // a member named twice
      {R"({"t":"chat","o":{"a":1,"a":2}})", false},           // also deeper down
      {"{\"t\":\"chat\",\"text\":\"\xff\"}", false},          // not UTF-8
      {nest(64), true},
      {nest(65), false},
      {std::string(1000000, '['), false},
      {R"({"t":"x","pad":")" + std::string(64 * 1024 - 18, 'a') + "\"}", true},  // exactly 64 KiB
      {R"({"t":"x","pad":")" + std::string(64 * 1024 - 17, 'a') + "\"}", false},
  };
  test_support::LogCapture log("debug");
  for (const auto& c : cases) {
    const auto got = peer::read_message(c.bytes);
    EXPECT_EQ(got.has_value(), c.kept) << c.bytes.substr(0, 80);
    if (got) EXPECT_EQ(got->dump(), Json::parse(c.bytes).dump());
  }
  // Size and depth drops are logged by size, never by content.
  EXPECT_TRUE(log.has(quorvane::log::Level::Debug, "together: dropped a partner message of 65537 bytes (over 65536)"));
  EXPECT_TRUE(log.has_containing(quorvane::log::Level::Debug, "nested over 64 levels"));
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find("aaaa"), std::string::npos);
}

TEST(TogetherPeerMessages, DebugText) {
  const std::vector<peer::PeerEvent> events = {peer::Open{}, peer::Message{Json{{"t", "chat"}, {"text", "hi"}}},
                                               peer::Closed{}, peer::Failed{"said \"no\""}};
  EXPECT_EQ(peer::debug_text(events), R"([Open, Message({"t":"chat","text":"hi"}), Closed, Failed("said \"no\"")])");
  EXPECT_EQ(peer::debug_text(std::vector<peer::PeerEvent>{}), "[]");
}

}  // namespace
