// The open-game count of the two-player lobby: the server's "count" read leniently, every failure
// an absent count logged at info level.
#include "together/lobby.hpp"

#include "game/api_packserver.hpp"
#include "support/closed_port.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using kelmoran::testing::PackServer;
using kelmoran::together::lobby::count_games;
using kelmoran::together::lobby::count_of;

// The cases fix how count_of reads the reply: a fractional count is cut down (3.9 gives 3), a
// negative, a string, a missing member or a reply that is no object gives 0, and anything past the
// 32-bit range saturates at its maximum (4294967296 gives 4294967295).
TEST(LobbyCount, ReadsTheCountMemberLeniently) {
  struct Case {
    const char* reply;
    std::uint32_t count;
  } cases[] = {
      {R"({"count":3})", 3},
      {R"({"count":3.9})", 3},
      {R"({"count":0})", 0},
      {R"({"count":-4})", 0},
      {R"({"count":"5"})", 0},
      {R"({"games":[]})", 0},
      {R"([1,2,3])", 0},
      {R"(7)", 0},
      {R"({"count":1e300})", std::numeric_limits<std::uint32_t>::max()},
      {R"({"count":4294967296})", std::numeric_limits<std::uint32_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(count_of(nlohmann::json::parse(c.reply)), c.count) << c.reply;
}

TEST(LobbyCount, AsksTheLobbyAndReadsItsReply) {
  struct Case {
    std::vector<std::string> args;
    // Empty marks a reply that yields no count at all, not a count of zero.
    std::optional<std::uint32_t> count;
  } cases[] = {
      {{"--games", "5"}, 5u},
      {{}, 0u},
      // An accepted reply that is not JSON, or nests deeper than any lobby reply, counts 0.
      {{"--status", "200", "--body", "not json"}, 0u},
      {{"--status", "200", "--body", std::string(5000, '[') + std::string(5000, ']')}, 0u},
      {{"--status", "200", "--body", ""}, 0u},
      // A refusal is no count at all.
      {{"--status", "503", "--body", "down"}, std::nullopt},
  };
  // Each case starts its own PackServer and points KELMORAN_API at it only while the case runs, so
  // count_games reaches that server alone.
  for (const auto& c : cases) {
    PackServer server(c.args);
    test_support::ScopedEnv api("KELMORAN_API", server.url());
    // The last argument names the failing case in the message.
    EXPECT_EQ(count_games(), c.count) << (c.args.empty() ? "" : c.args.back());
    const auto requests = server.requests();
    // Exactly one request per call: count_games asks once and does not retry.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/together/games");
  }
}

TEST(LobbyCount, AnUnreachableLobbyIsLoggedAtInfoAndGivesNoCount) {
  test_support::LogCapture log;
  // The address points at a local port from closed_port, so count_games gets no reply at all.
  test_support::ScopedEnv api("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port()));
  EXPECT_EQ(count_games(), std::nullopt);
  bool found = false;
  // Any one record matching level, target and message prefix is enough.
  for (const auto& r : log.records()) {
    if (r.level == quorvane::log::Level::Info && r.target == "kelmoran::together::lobby" &&
        r.message.rfind("together: could not count games: ", 0) == 0)
      found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace
