// tools/packserver runs for every player of scripts/run: its own bounds, and uploads kept apart
// from the packs it serves.
#include "api/client.hpp"
#include "game/api_packserver.hpp"
#include "game/api_zip_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelmoran::api::Method;
using kelmoran::api::Request;
using kelmoran::testing::PackServer;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(PackServerBounds, HostileRequestsGetAnAnswer) {
  PackServer server;
  ScopedEnv env("KELMORAN_API", server.url());
  const struct {
    std::string label;
    Method method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
    std::uint16_t status;
    std::string message;
  } cases[] = {
      {"a 5000-digit rating", Method::Post, "/rate", {{"name", "Rock"}, {"rating", std::string(5000, '9')}}, "", 400,
       "the rating must be a number from 0 to 255"},
      {"a body over 1 MiB", Method::Post, "/rate", {{"name", "Rock"}, {"rating", "5"}}, std::string((1 << 20) + 1, 'x'),
       413, "request body too large"},
      {"a 5000-digit mailbox position", Method::Get, "/together/signal",
       {{"id", "1"}, {"token", "x"}, {"after", std::string(5000, '9')}}, "", 400, "after must be a whole number"},
      {"a pack name that climbs out", Method::Get, "/getpack", {{"name", "../requests.jsonl"}}, "", 404,
       "no such pack: ../requests.jsonl"},
  };
  for (const auto& c : cases) {
    Request request;
    request.method = c.method;
    request.path = c.path;
    request.query = c.query;
    request.body = c.body;
    request.body_limit = 1000;
    request.timeout = std::chrono::seconds(30);
    const auto reply = kelmoran::api::send(request).and_then(kelmoran::api::check);
    ASSERT_FALSE(reply.has_value()) << c.label;
    EXPECT_EQ(reply.error(), (kelmoran::api::ApiError{c.message, c.status})) << c.label;
  }
}

std::size_t thread_count(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// A loopback connection to the server. A client that means never to read asks for the smallest
// receive buffer, so that what it is sent waits on the server's side.
int connect_to(int port, bool never_reads = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (never_reads) {
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connection that sends half a request line and then nothing.
int slow_connection(int port) {
  const int fd = connect_to(port);
  if (fd >= 0) (void)!::write(fd, "GET /pa", 7);
  return fd;
}

bool send_text(int fd, const std::string& text) {
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// What the server sends within a minute, up to `want` bytes (fewer when it closes first).
std::string read_up_to(int fd, std::size_t want) {
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (got.size() < want) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// One whole reply as the server sends it: its status (0 when none came within a minute) and body.
std::pair<int, std::string> read_reply(int fd) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const std::string more = read_up_to(fd, 1);
    if (more.empty()) return {0, ""};
    head += more;
  }
  const auto length_at = head.find("Content-Length: ");
  const std::size_t length = length_at == std::string::npos ? 0 : std::strtoul(head.c_str() + length_at + 16, nullptr, 10);
  return {std::atoi(head.c_str() + 9), read_up_to(fd, length)};
}

// Whether the server closes the connection within a minute (whatever it sends first is dropped).
bool closed_by_server(int fd) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return true;
  }
}

// Clients that drip their request heads cost the server a buffer each, never a thread, and never
// keep a normal request waiting: 500 of them stay connected (their deadline is far off) while a
// call is answered, again and again.
TEST(PackServerBounds, DrippingClientsKeepNobodyOut) {
  PackServer server({"--head-deadline", "600"});
  ScopedEnv env("KELMORAN_API", server.url());
  const std::size_t idle_threads = thread_count(server.pid());
  std::vector<int> held;
  for (int i = 0; i < 500; ++i) {
    const int fd = slow_connection(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    held.push_back(fd);
  }
  for (int round = 0; round < 3; ++round) {
    for (const int fd : held) ASSERT_EQ(::send(fd, "c", 1, MSG_NOSIGNAL), 1) << "a dripping client was dropped";
    Request request;
    request.path = "/versions";
    request.body_limit = 1000;
    request.timeout = std::chrono::seconds(30);
    const auto started = std::chrono::steady_clock::now();
    const auto reply = kelmoran::api::send(request).and_then(kelmoran::api::check);
    ASSERT_TRUE(reply.has_value()) << "round " << round << ": " << reply.error().message;
    RecordProperty("answer_ms_round_" + std::to_string(round),
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count()));
  }
  // Answering takes a few worker threads at most, however many clients wait.
  EXPECT_LE(thread_count(server.pid()), idle_threads + 8);
  for (const int fd : held) ::close(fd);
}

TEST(PackServerUploads, KeptInTheirOwnFolderNeverAmongThePacks) {
  TempDir uploads;
  PackServer server({"--uploads", uploads.path().string()});
  fs::create_directories(server.root() / "Rock");
  kelmoran::testing::write_bytes(server.root() / "Rock" / "bpm.txt", "500,500,");
  ScopedEnv env("KELMORAN_API", server.url());
  const std::string archive = "PK\x03\x04 pretend archive \r\n--b-- inside";
  const auto post = [&](const std::string& file_name, const std::string& body) {
    Request request;
    request.method = Method::Post;
    request.path = "/upload";
    request.content_type = "multipart/form-data; boundary=----kelmoran42";
    request.body = body.empty() ? "------kelmoran42\r\nContent-Disposition: form-data; name=\"pack\"; filename=\"" + file_name +
                                      "\"\r\nContent-Type: application/zip\r\n\r\n" + archive + "\r\n------kelmoran42--\r\n"
                                : body;
    return kelmoran::api::send(request).and_then(kelmoran::api::check);
  };
  ASSERT_TRUE(post("Rock_abcdefghij.zip", "").has_value());
  ASSERT_TRUE(post("../Rock/bpm.txt", "").has_value());
  const auto bad = post("", "not a form");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().status, 400);

  EXPECT_EQ(kelmoran::testing::read_bytes(uploads / "Rock_abcdefghij.zip"), archive);
  EXPECT_EQ(kelmoran::testing::read_bytes(uploads / "bpm.txt"), archive);
  EXPECT_EQ(kelmoran::testing::read_bytes(server.root() / "Rock" / "bpm.txt"), "500,500,");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(uploads.path())) ++files;
  EXPECT_EQ(files, 2u);  // no scraps of the streamed bodies
}

tl::expected<kelmoran::api::Response, kelmoran::api::ApiError> call(Method method, std::string path, std::string body = "",
                                                                    std::vector<std::pair<std::string, std::string>> query = {}) {
  Request request;
  request.method = method;
  request.path = std::move(path);
  request.query = std::move(query);
  request.body = std::move(body);
  request.content_type = "application/json";
  request.body_limit = 1 << 20;
  request.timeout = std::chrono::seconds(30);
  return kelmoran::api::send(request).and_then(kelmoran::api::check);
}

// Each read of a drip comes well within the idle time-out: only the deadline over the whole head
// frees the threads of clients that drip for ever.
TEST(PackServerBounds, ClientsDrippingTheirHeadAreCutAtItsDeadline) {
  PackServer server({"--head-deadline", "2"});
  ScopedEnv env("KELMORAN_API", server.url());
  std::vector<int> open;
  for (int i = 0; i < 64; ++i) {
    const int fd = slow_connection(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    open.push_back(fd);
  }
  // One byte each, again and again, until the server has closed every one (or a minute passed).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!open.empty() && std::chrono::steady_clock::now() < give_up) {
    for (auto it = open.begin(); it != open.end();) {
      pollfd p{*it, POLLIN, 0};
      char c = 0;
      const bool closed = (::poll(&p, 1, 0) > 0 && ::recv(*it, &c, 1, MSG_DONTWAIT) <= 0) ||
                          ::send(*it, "t", 1, MSG_NOSIGNAL) < 0;
      if (closed) {
        ::close(*it);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(open.empty()) << open.size() << " dripping clients still held";
  for (const int fd : open) ::close(fd);
  EXPECT_TRUE(call(Method::Get, "/versions").has_value());
}

TEST(PackServerLobby, AFloodOfHostsStaysBounded) {
  PackServer server;
  ScopedEnv env("KELMORAN_API", server.url());
  const std::string long_name(257, 'n');
  std::string long_in_bytes;  // 129 letters, 258 bytes
  for (int i = 0; i < 129; ++i) long_in_bytes += "\xc3\xa9";
  const auto host = [&](const std::string& name, const std::string& pack) {
    return call(Method::Post, "/together/host",
                nlohmann::json{{"name", name}, {"pack", pack}, {"levels", 3}}.dump());
  };
  // Too long is refused, never cut: a cut pack name would be another pack.
  for (const auto& [name, pack] : std::vector<std::pair<std::string, std::string>>{
           {long_name, "P"}, {"Ana", long_name}, {long_in_bytes, "P"}}) {
    const auto refused = host(name, pack);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status, 400);
  }
  std::optional<nlohmann::json> seat;
  for (int i = 0; i < 1000; ++i) {
    const auto hosted = host(std::string(256, 'h'), std::string(254, 'p') + "\xc3\xa9");
    ASSERT_TRUE(hosted.has_value()) << i << ": " << hosted.error().message;
    if (!seat) seat = nlohmann::json::parse(hosted->body);
  }
  const auto full = host("Bo", "P");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), (kelmoran::api::ApiError{"the lobby is full; try again later", 503}));
  const auto games = call(Method::Get, "/together/games");
  ASSERT_TRUE(games.has_value());
  EXPECT_EQ(nlohmann::json::parse(games->body)["count"], 1000);
  EXPECT_LT(games->body.size(), 1u << 20);

  // A mailbox is bounded in bytes as well as in messages.
  const auto post = [&](std::size_t bytes) {
    return call(Method::Post, "/together/signal",
                nlohmann::json{{"id", (*seat)["id"]}, {"token", (*seat)["token"]}, {"data", std::string(bytes, 's')}}.dump());
  };
  EXPECT_TRUE(post(600000).has_value());
  const auto overflow = post(600000);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().status, 429);

  // A token no seat has, ASCII or not, is no seat.
  for (const std::string token : {"x", "\xc3\xa9t\xc3\xa9", "\xe2\x80\x8b"}) {
    const auto unknown = call(Method::Get, "/together/signal", "", {{"id", (*seat)["id"]}, {"token", token}, {"after", "0"}});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), (kelmoran::api::ApiError{"no such seat", 404})) << token;
  }
}

// All the mailboxes together are bounded too, so that a thousand full ones cannot exhaust the
// server; a game that goes gives its share back.
TEST(PackServerLobby, MailboxesShareOneBudget) {
  PackServer server({"--mailbox-budget", "2000000"});
  ScopedEnv env("KELMORAN_API", server.url());
  std::vector<nlohmann::json> seats;
  for (int i = 0; i < 4; ++i) {
    const auto hosted = call(Method::Post, "/together/host", R"({"name":"Ana","pack":"P","levels":1})");
    ASSERT_TRUE(hosted.has_value()) << hosted.error().message;
    seats.push_back(nlohmann::json::parse(hosted->body));
  }
  const auto post = [&](const nlohmann::json& seat) {
    return call(Method::Post, "/together/signal",
                nlohmann::json{{"id", seat["id"]}, {"token", seat["token"]}, {"data", std::string(600000, 's')}}.dump());
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(post(seats[i]).has_value()) << i;
  const auto over = post(seats[3]);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), (kelmoran::api::ApiError{"the lobby's mailboxes are full; try again later", 503}));
  ASSERT_TRUE(call(Method::Post, "/together/leave", nlohmann::json{{"id", seats[0]["id"]}, {"token", seats[0]["token"]}}.dump())
                  .has_value());
  EXPECT_TRUE(post(seats[3]).has_value());
}

// Messages are relayed as they came, whatever JSON they hold.
TEST(PackServerLobby, MessagesAreRelayedWhole) {
  PackServer server;
  ScopedEnv env("KELMORAN_API", server.url());
  const auto hosted = call(Method::Post, "/together/host", R"({"name":"Ana","pack":"P","levels":1})");
  ASSERT_TRUE(hosted.has_value());
  const auto host = nlohmann::json::parse(hosted->body);
  const auto joined = call(Method::Post, "/together/join", nlohmann::json{{"id", host["id"]}, {"name", "Bo"}}.dump());
  ASSERT_TRUE(joined.has_value());
  const auto guest = nlohmann::json::parse(joined->body);
  const auto data = nlohmann::json::parse(R"({"sdp":"v=0\r\n","n":[1,2.5,{},[]],"who":"Jo\u00e3o \"J\""})");
  ASSERT_TRUE(call(Method::Post, "/together/signal",
                   nlohmann::json{{"id", guest["id"]}, {"token", guest["token"]}, {"data", data}}.dump())
                  .has_value());
  const auto polled = call(Method::Get, "/together/signal", "",
                           {{"id", host["id"].get<std::string>()}, {"token", host["token"].get<std::string>()}, {"after", "0"}});
  ASSERT_TRUE(polled.has_value());
  const auto reply = nlohmann::json::parse(polled->body);
  ASSERT_EQ(reply["messages"].size(), 1u);
  EXPECT_EQ(reply["messages"][0]["seq"], 1);
  EXPECT_EQ(reply["messages"][0]["data"], data);
  EXPECT_EQ(reply["peerName"], "Bo");
  EXPECT_EQ(reply["peerPresent"], true);
}

TEST(PackServerLobby, ASeatThatStopsCallingLeaves) {
  PackServer server({"--seat-timeout", "1"});
  ScopedEnv env("KELMORAN_API", server.url());
  ASSERT_TRUE(call(Method::Post, "/together/host", R"({"name":"Ana","pack":"P","levels":1})").has_value());
  const auto count = [&] {
    const auto games = call(Method::Get, "/together/games");
    return games ? nlohmann::json::parse(games->body)["count"].get<int>() : -1;
  };
  EXPECT_EQ(count(), 1);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (count() != 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(count(), 0);
}

TEST(PackServerUploads, TheirTotalIsCapped) {
  PackServer server({"--uploads-limit", "1500"});
  ScopedEnv env("KELMORAN_API", server.url());
  const auto upload = [&](const std::string& file) {
    Request request;
    request.method = Method::Post;
    request.path = "/upload";
    request.content_type = "multipart/form-data; boundary=b";
    request.body = "--b\r\nContent-Disposition: form-data; name=\"pack\"; filename=\"" + file +
                   "\"\r\n\r\n" + std::string(500, 'z') + "\r\n--b--\r\n";
    return kelmoran::api::send(request).and_then(kelmoran::api::check);
  };
  EXPECT_TRUE(upload("a.zip").has_value());
  EXPECT_TRUE(upload("b.zip").has_value());
  const auto third = upload("c.zip");
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error(), (kelmoran::api::ApiError{"the server has no room for more uploads", 507}));
}

// Replies that clients ask for and never read count against the server's memory budget until they
// are sent: past it a mailbox poll is refused (503), and a normal request is still answered.
TEST(PackServerBounds, RepliesNobodyReadsStayWithinTheBudget) {
  constexpr std::size_t kBudget = 4 << 20;
  PackServer server({"--memory-budget", std::to_string(kBudget)});
  ScopedEnv env("KELMORAN_API", server.url());
  const auto hosted = call(Method::Post, "/together/host", R"({"name":"Ana","pack":"P","levels":1})");
  ASSERT_TRUE(hosted.has_value());
  const auto host = nlohmann::json::parse(hosted->body);
  const auto joined = call(Method::Post, "/together/join", nlohmann::json{{"id", host["id"]}, {"name", "Bo"}}.dump());
  ASSERT_TRUE(joined.has_value());
  const auto guest = nlohmann::json::parse(joined->body);
  const std::string data(1000000, 's');
  ASSERT_TRUE(call(Method::Post, "/together/signal",
                   nlohmann::json{{"id", host["id"]}, {"token", host["token"]}, {"data", data}}.dump())
                  .has_value());

  // Twelve guests poll the nearly full mailbox and read nothing: about 12 MB asked for, four times
  // the budget.
  const std::string poll = "GET /together/signal?id=" + guest["id"].get<std::string>() +
                           "&token=" + guest["token"].get<std::string>() + "&after=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> pollers;
  for (int i = 0; i < 12; ++i) {
    const int fd = connect_to(server.port(), true);
    ASSERT_GE(fd, 0) << "poller " << i;
    pollers.push_back(fd);
    ASSERT_TRUE(send_text(fd, poll)) << "poller " << i;
  }
  // Once a poll is refused, the budget is full.
  bool refused = false;
  std::vector<pollfd> unanswered;
  for (const int fd : pollers) unanswered.push_back({fd, POLLIN, 0});
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!refused && !unanswered.empty() && std::chrono::steady_clock::now() < give_up) {
    ASSERT_GE(::poll(unanswered.data(), unanswered.size(), 1000), 0);
    for (auto it = unanswered.begin(); it != unanswered.end();) {
      char status[12];
      if ((it->revents & POLLIN) != 0 && ::recv(it->fd, status, sizeof status, MSG_PEEK) == sizeof status) {
        refused = refused || std::string(status, sizeof status) == "HTTP/1.1 503";
        it = unanswered.erase(it);
      } else {
        ++it;
      }
    }
  }
  ASSERT_TRUE(refused) << "no poll was refused";

  const auto versions = call(Method::Get, "/versions");
  ASSERT_TRUE(versions.has_value()) << versions.error().message;
  // The server's own count of what it held: it took replies in, and never past the budget.
  std::size_t held = 0;
  for (const auto& r : server.requests()) {
    if (r.value("path", "") == "/versions") held = r.at("heldPeak").get<std::size_t>();
  }
  EXPECT_LE(held, kBudget);
  EXPECT_GT(held, kBudget / 2);

  // The replies held are whole when their clients read them at last (with room to read them at
  // more than a few kilobytes at a time).
  std::size_t answered = 0;
  for (const int fd : pollers) {
    const int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const auto [status, body] = read_reply(fd);
    if (status == 200) {
      ++answered;
      EXPECT_NE(body.find(data), std::string::npos);
    } else {
      EXPECT_EQ(status, 503);
      EXPECT_EQ(body, R"({"message": "the server is busy; try again later"})");
    }
    ::close(fd);
  }
  EXPECT_GE(answered, 2u);
  EXPECT_LT(answered, pollers.size());
}

// When every place is taken by clients that connect and say nothing, a newcomer takes the place of
// the one that has waited longest: a normal request is answered however often they come back.
TEST(PackServerBounds, SilentClientsMakeRoomForNewcomers) {
  constexpr std::size_t kPlaces = 8;
  PackServer server({"--max-connections", std::to_string(kPlaces), "--head-deadline", "600"});
  ScopedEnv env("KELMORAN_API", server.url());
  std::deque<int> silent;
  for (int round = 0; round < 3; ++round) {
    // The attack takes back every place it lost.
    while (silent.size() < kPlaces) {
      const int fd = connect_to(server.port());
      ASSERT_GE(fd, 0) << "round " << round;
      silent.push_back(fd);
    }
    const auto reply = call(Method::Get, "/versions");
    ASSERT_TRUE(reply.has_value()) << "round " << round << ": " << reply.error().message;
    EXPECT_TRUE(closed_by_server(silent.front())) << "round " << round;
    ::close(silent.front());
    silent.pop_front();
  }
  for (const int fd : silent) ::close(fd);
}

// An upload that reserves room and then drips loses the room once its average rate falls under the
// floor; an honest slow upload beside it, well above the floor, is stored.
TEST(PackServerUploads, ADrippingUploadGivesItsRoomBack) {
  const auto form = [](const std::string& file, const std::string& payload) {
    return "--b\r\nContent-Disposition: form-data; name=\"pack\"; filename=\"" + file + "\"\r\n\r\n" + payload +
           "\r\n--b--\r\n";
  };
  // The honest slow upload sends 8,000 bytes a second, sixteen times the floor, for six seconds
  // (past the time its rate is first judged).
  const std::string slow_payload(48000, 'q');
  const std::string slow_body = form("slow.zip", slow_payload);
  constexpr std::size_t kDrip = 12000;
  // Room for the slow upload and the dripping one, not for a third beside them.
  const std::size_t limit = slow_body.size() + kDrip + 100;
  TempDir uploads;
  PackServer server({"--uploads", uploads.path().string(), "--uploads-limit", std::to_string(limit), "--upload-floor", "500"});
  ScopedEnv env("KELMORAN_API", server.url());
  // Opens an upload of `length` bytes and waits until the server has reserved its room.
  const auto open_upload = [&](std::size_t length) {
    const int fd = connect_to(server.port());
    const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                             "Content-Length: " + std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n";
    const bool invited = fd >= 0 && send_text(fd, head) && read_up_to(fd, 25) == "HTTP/1.1 100 Continue\r\n\r\n";
    if (!invited && fd >= 0) ::close(fd);
    return invited ? fd : -1;
  };
  const auto fast_upload = [&](const std::string& file, const std::string& payload) {
    Request request;
    request.method = Method::Post;
    request.path = "/upload";
    request.content_type = "multipart/form-data; boundary=b";
    request.body = form(file, payload);
    return kelmoran::api::send(request).and_then(kelmoran::api::check);
  };

  const int slow = open_upload(slow_body.size());
  ASSERT_GE(slow, 0);
  int slow_status = 0;
  std::thread slow_sender([&] {
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < slow_body.size();) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const std::size_t due = std::min(slow_body.size(), static_cast<std::size_t>(8000 * seconds));
      if (due > sent && !send_text(slow, slow_body.substr(sent, due - sent))) return;
      sent = std::max(sent, due);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    slow_status = read_reply(slow).first;
  });

  // The dripping upload reserves the rest of the room: an honest upload finds none.
  const int drip = open_upload(kDrip);
  ASSERT_GE(drip, 0);
  const std::string fast_payload(500, 'f');
  const auto refused = fast_upload("fast.zip", fast_payload);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 507);

  // One byte every 200 ms, never idle for long, until the server cuts it off.
  bool cut = false;
  std::string cut_with;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!cut && std::chrono::steady_clock::now() < give_up) {
    pollfd p{drip, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      cut_with = read_up_to(drip, 12);
      cut = true;
    } else {
      cut = !send_text(drip, "x");
    }
  }
  ASSERT_TRUE(cut) << "the dripping upload kept its room";
  EXPECT_TRUE(closed_by_server(drip));
  // Its answer, unless the connection was reset under it.
  EXPECT_TRUE(cut_with.empty() || cut_with == "HTTP/1.1 408") << cut_with;
  ::close(drip);

  EXPECT_TRUE(fast_upload("fast.zip", fast_payload).has_value());
  slow_sender.join();
  ::close(slow);
  EXPECT_EQ(slow_status, 200);
  EXPECT_EQ(kelmoran::testing::read_bytes(uploads / "slow.zip"), slow_payload);
  EXPECT_EQ(kelmoran::testing::read_bytes(uploads / "fast.zip"), fast_payload);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(uploads.path())) ++files;
  EXPECT_EQ(files, 2u);  // nothing left of the dripping upload
}

// scripts/run stops the server with SIGTERM, the tests by closing its standard input: either way
// its temporary folder (archives of the packs, uploads) goes with it.
TEST(PackServerStop, ItsTemporaryFolderGoesWithIt) {
  for (const bool by_signal : {true, false}) {
    TempDir tmp;
    std::optional<PackServer> server;
    {
      ScopedEnv env("TMPDIR", tmp.path().string());
      server.emplace();
    }
    fs::create_directories(server->root() / "Rock");
    kelmoran::testing::write_bytes(server->root() / "Rock" / "bpm.txt", "500,500,");
    ScopedEnv env("KELMORAN_API", server->url());
    ASSERT_TRUE(call(Method::Get, "/getpack", "", {{"name", "Rock"}}).has_value());
    EXPECT_FALSE(fs::is_empty(tmp.path()));
    if (by_signal) {
      server.reset();  // SIGTERM, then waits
    } else {
      server->close_stdin();
    }
    EXPECT_TRUE(fs::is_empty(tmp.path())) << (by_signal ? "SIGTERM" : "stdin");
  }
}

}  // namespace
