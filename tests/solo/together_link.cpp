// The two-player link for real: two webrtcbin peers on 127.0.0.1 meeting through the local pack
// server's lobby and mailbox. A program of its own: GStreamer's threads and one-time allocations
// stay out of the other test programs.

#include "together/lobby.hpp"
#include "together/peer.hpp"

#include "game/api_packserver.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "solo/gst_leaks.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kelmoran::testing::PackServer;
using kelmoran::together::lobby::Seat;
using kelmoran::together::peer::Closed;
using kelmoran::together::peer::Failed;
using kelmoran::together::peer::Message;
using kelmoran::together::peer::Open;
using kelmoran::together::peer::Peer;
using kelmoran::together::peer::PeerEvent;
using Json = nlohmann::ordered_json;
namespace lobby = kelmoran::together::lobby;
using Clock = std::chrono::steady_clock;

// Generous: the machine may be loaded by other tests; a healthy link opens in about a second.
constexpr auto kWait = 40s;

// Collects a peer's events as they come.
struct Watch {
  Peer& peer;
  std::vector<PeerEvent> seen;

  // Polls until `done` holds for what was seen, or the wait runs out.
  bool until(const std::function<bool(const std::vector<PeerEvent>&)>& done, std::chrono::seconds wait = kWait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      for (auto& e : peer.events()) seen.push_back(std::move(e));
      if (done(seen)) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  template <typename T>
  bool until_a(std::chrono::seconds wait = kWait) {
    return until(
        [](const std::vector<PeerEvent>& s) {
          for (const auto& e : s) {
            if (std::holds_alternative<T>(e)) return true;
          }
          return false;
        },
        wait);
  }
  std::vector<Json> messages() const {
    std::vector<Json> out;
    for (const auto& e : seen) {
      if (auto* m = std::get_if<Message>(&e)) out.push_back(m->value);
    }
    return out;
  }
};

class TogetherLink : public ::testing::Test {
protected:
  PackServer server;
  test_support::ScopedEnv api{"KELMORAN_API", server.url()};
  test_support::ScopedEnv ice{"KELMORAN_ICE", "none"};
  test_support::ScopedEnv loopback{"KELMORAN_TEST_LOOPBACK", "1"};

  std::pair<Seat, Seat> seats() {
    auto host = lobby::host("Ana", "default", 3);
    EXPECT_TRUE(host.has_value());
    auto guest = lobby::join(host ? host->id : "", "Bo");
    EXPECT_TRUE(guest.has_value());
    return {host.value_or(Seat{}), guest.value_or(Seat{})};
  }

  // Waits until the server has seen the seat left (so many times).
  bool left(const Seat& seat, std::chrono::seconds wait = kWait, std::size_t times = 1) {
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      std::size_t seen = 0;
      for (const auto& r : server.requests()) {
        seen += r["path"] == "/together/leave" && r["body"].get<std::string>().find(seat.token) != std::string::npos;
      }
      if (seen >= times) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

Json text_of_size(std::size_t bytes) {
  Json j = {{"t", "big"}, {"x", ""}};
  const std::size_t overhead = j.dump().size();
  j["x"] = std::string(bytes - overhead, 'a');
  return j;
}

TEST_F(TogetherLink, OpensCarriesMessagesBothWaysAndClosesCleanly) {
  auto [host_seat, guest_seat] = seats();
  const auto started = Clock::now();
  Peer host = Peer::start(host_seat, true);
  Peer guest = Peer::start(guest_seat, false);
  EXPECT_FALSE(host.send({{"t", "too-soon"}}));

  Watch h{host, {}};
  ASSERT_TRUE(h.until_a<Open>()) << kelmoran::together::peer::debug_text(h.seen);
  // Sent at once: the guest's game may not have taken its own Open yet.
  ASSERT_TRUE(host.send({{"t", "early"}, {"n", 0}}));
  Watch g{guest, {}};
  ASSERT_TRUE(g.until([](const auto& s) { return s.size() >= 2; })) << kelmoran::together::peer::debug_text(g.seen);
  std::printf("[ time ] from start to both open: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
  EXPECT_EQ(g.seen[0], PeerEvent(Open{}));
  EXPECT_EQ(g.seen[1], PeerEvent(Message{Json{{"t", "early"}, {"n", 0}}}));

  // Both descriptions state the message limit in their data section, so a partner that would
  // send more (a browser) knows not to.
  std::set<std::string> described;
  for (const auto& r : server.requests()) {
    if (r["path"] != "/together/signal" || r["method"] != "POST") continue;
    const auto data = Json::parse(r["body"].get<std::string>())["data"];
    if (!data.contains("sdp")) continue;
    const std::string sdp = data["sdp"].get<std::string>();
    const auto section = sdp.find("m=application ");
    ASSERT_NE(section, std::string::npos) << sdp;
    EXPECT_NE(sdp.find("\r\na=max-message-size:65536\r\n", section), std::string::npos) << sdp;
    described.insert(data["type"].get<std::string>());
  }
  EXPECT_EQ(described, (std::set<std::string>{"answer", "offer"}));

  // Both ways, in order.
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(host.send({{"t", "h"}, {"n", i}}));
    ASSERT_TRUE(guest.send({{"t", "g"}, {"n", i}}));
  }
  ASSERT_TRUE(g.until([](const auto& s) { return s.size() >= 22; }));
  ASSERT_TRUE(h.until([](const auto& s) { return s.size() >= 21; }));
  const auto at_guest = g.messages();
  const auto at_host = h.messages();
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(at_guest[static_cast<std::size_t>(i)], (Json{{"t", "h"}, {"n", i}}));
    EXPECT_EQ(at_host[static_cast<std::size_t>(i - 1)], (Json{{"t", "g"}, {"n", i}}));
  }

  // The largest text webrtcbin takes goes through; one byte more is refused and queues nothing.
  EXPECT_FALSE(host.send(text_of_size(64 * 1024 + 1)));
  ASSERT_TRUE(host.send(text_of_size(64 * 1024)));
  ASSERT_TRUE(host.send({{"t", "after-big"}}));
  ASSERT_TRUE(g.until([](const auto& s) { return s.size() >= 24; }));
  EXPECT_EQ(g.messages()[21]["x"].get<std::string>().size(), text_of_size(64 * 1024)["x"].get<std::string>().size());
  EXPECT_EQ(g.messages()[22], (Json{{"t", "after-big"}}));

  // The guest's polls asked for nothing it had already seen: "after" never went back, and moved
  // past the partner's first message. Both sides keep polling for a while after the channel
  // opened, so a loaded machine only delays the poll that shows it.
  const auto guest_afters = [&] {
    std::vector<std::uint64_t> afters;
    for (const auto& r : server.requests()) {
      if (r["path"] != "/together/signal" || r["method"] != "GET") continue;
      if (r["query"].get<std::string>().find(guest_seat.token) == std::string::npos) continue;
      for (const auto& p : r["params"])
        if (p[0] == "after") afters.push_back(std::stoull(p[1].get<std::string>()));
    }
    return afters;
  };
  const auto poll_deadline = Clock::now() + kWait;
  std::vector<std::uint64_t> afters = guest_afters();
  while ((afters.empty() || afters.back() == 0) && Clock::now() < poll_deadline) {
    std::this_thread::sleep_for(50ms);
    afters = guest_afters();
  }
  ASSERT_FALSE(afters.empty());
  EXPECT_TRUE(std::is_sorted(afters.begin(), afters.end()));
  EXPECT_GT(afters.back(), 0u);

  // The guest leaves: the host hears Closed, and only that; both give their seats up.
  { Peer gone = std::move(guest); }
  ASSERT_TRUE(h.until_a<Closed>()) << kelmoran::together::peer::debug_text(h.seen);
  EXPECT_FALSE(host.send({{"t", "late"}}));
  EXPECT_EQ(h.seen.back(), PeerEvent(Closed{}));
  EXPECT_EQ(h.seen.size(), 22u);
  EXPECT_TRUE(left(guest_seat));
  EXPECT_TRUE(left(host_seat));
}

TEST_F(TogetherLink, PartnerKilledIsNoticed) {
  test_support::LogCapture log("info");
  auto [host_seat, guest_seat] = seats();
  // The guest runs in a process of its own and echoes what it gets.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {KELMORAN_PEER_HELPER, "guest", guest_seat.id, guest_seat.token};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  Peer host = Peer::start(host_seat, true);
  Watch h{host, {}};
  ASSERT_TRUE(h.until_a<Open>()) << kelmoran::together::peer::debug_text(h.seen);
  ASSERT_TRUE(host.send({{"t", "ping"}}));
  ASSERT_TRUE(h.until([](const auto& s) { return s.size() >= 2; }));
  EXPECT_EQ(h.seen[1], PeerEvent(Message{Json{{"t", "ping"}}}));

  // Eight seconds after opening the host stops polling and gives its lobby seat up, so the game
  // leaves the list while the link goes on.
  ASSERT_TRUE(left(host_seat, 20s));
  EXPECT_FALSE(h.until_a<Closed>(0s));
  const auto polls = [&] {
    std::size_t n = 0;
    for (const auto& r : server.requests()) {
      n += r["method"] == "GET" && r["path"] == "/together/signal" &&
           r["query"].get<std::string>().find(host_seat.token) != std::string::npos;
    }
    return n;
  };
  const std::size_t polled = polls();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(polls(), polled);

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(out[0]);
  const auto killed = Clock::now();
  // The agent checks the partner's consent (RFC 7675), which runs out 30 s after its last
  // answer; without it the agent's keepalive waits 50 s.
  EXPECT_TRUE(log.has(quorvane::log::Level::Info, "together: a silent partner is noticed after 30 s"));
  ASSERT_TRUE(h.until_a<Closed>(120s)) << kelmoran::together::peer::debug_text(h.seen);
  std::printf("[ time ] killed partner noticed after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()));
  EXPECT_FALSE(host.send({{"t", "anyone"}}));
  // The thread leaves the seat again as it ends.
  EXPECT_TRUE(left(host_seat, kWait, 2));
}

TEST_F(TogetherLink, RefusedPollBeforeOpenFailsWithTheLobbyMessage) {
  auto [host_seat, guest_seat] = seats();
  Seat wrong = guest_seat;
  wrong.token = "not-the-token";
  Peer guest = Peer::start(wrong, false);
  Watch g{guest, {}};
  ASSERT_TRUE(g.until_a<Failed>());
  EXPECT_EQ(g.seen, (std::vector<PeerEvent>{Failed{"no such seat"}}));
  EXPECT_FALSE(guest.send({{"t", "x"}}));
  EXPECT_TRUE(left(wrong));
}

TEST_F(TogetherLink, DroppedWhileConnectingFailsAndStillLeavesTheSeat) {
  auto [host_seat, guest_seat] = seats();
  { Peer host = Peer::start(host_seat, true); }
  EXPECT_TRUE(left(host_seat));
}

// A partner that posts nonsense into the mailbox: each bad step is logged and survived, and the
// link stays connecting until the game drops it.
TEST_F(TogetherLink, HostileSignalsAreLoggedAndSurvived) {
  test_support::LogCapture log("info");
  auto [host_seat, guest_seat] = seats();
  std::vector<Json> hostile = {
      Json(17),
      Json("offer"),
      Json::array({1, 2}),
      Json{{"type", 5}},
      Json{{"type", "candidate"}},                                   // no candidate member: ignored
      Json{{"type", "candidate"}, {"candidate", {{"sdpMid", "0"}}}},  // no candidate line
      Json{{"type", "candidate"}, {"candidate", {{"candidate", "candidate:" + std::string(100000, 'c')}, {"sdpMLineIndex", 0}}}},
      Json{{"type", "answer"}, {"sdp", "v=0"}},                      // a guest ignores answers
  };
  // More early candidates than are kept waiting.
  for (int i = 0; i < 120; ++i) {
    hostile.push_back({{"type", "candidate"},
                       {"candidate", {{"candidate", "candidate:1 1 UDP 1 127.0.0.1 9 typ host"}, {"sdpMLineIndex", 0}}}});
  }
  hostile.push_back({{"type", "offer"}, {"sdp", ""}});
  hostile.push_back({{"type", "offer"}, {"sdp", "v=0\r\nthis is not SDP\r\n"}});
  for (const auto& data : hostile) ASSERT_TRUE(lobby::post_signal(host_seat, data).has_value());

  Peer guest = Peer::start(guest_seat, false);
  const auto logged = [&](const std::string& part) {
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      if (log.has_containing(quorvane::log::Level::Info, part)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  EXPECT_TRUE(logged("together: handshake step candidate failed: the candidate has no candidate line"));
  EXPECT_TRUE(logged("together: handshake step candidate failed: too many early candidates"));
  EXPECT_TRUE(logged("together: handshake step offer failed: "));
  EXPECT_TRUE(guest.events().empty());
  { Peer gone = std::move(guest); }
  EXPECT_TRUE(left(guest_seat));
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find(guest_seat.token), std::string::npos) << r.message;
}

}  // namespace
