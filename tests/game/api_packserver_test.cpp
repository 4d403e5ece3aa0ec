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
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

// A connection that sends half a request line and then nothing.
int slow_connection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  (void)!::write(fd, "GET /pa", 7);
  return fd;
}

TEST(PackServerBounds, SlowConnectionsHoldABoundedNumberOfThreads) {
  PackServer server;
  ScopedEnv env("KELMORAN_API", server.url());
  std::vector<int> held;
  for (int i = 0; i < 200; ++i) {
    const int fd = slow_connection(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    held.push_back(fd);
  }
  // Waits (at most ten seconds) until the server's thread count is where `done` wants it.
  const auto wait_for = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done(thread_count(server.pid())) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  // Until the server has taken what it will take, then a moment more.
  wait_for([](std::size_t n) { return n >= 60; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t busy = thread_count(server.pid());
  EXPECT_GE(busy, 60u);
  // 64 connections served at once, beside the listening thread and the one watching stdin.
  EXPECT_LE(busy, 67u);

  // Once the slow clients go, their places are free again.
  for (const int fd : held) ::close(fd);
  wait_for([](std::size_t n) { return n <= 3; });
  Request request;
  request.path = "/versions";
  request.body_limit = 1000;
  const auto reply = kelmoran::api::send(request).and_then(kelmoran::api::check);
  EXPECT_TRUE(reply.has_value()) << reply.error().message;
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

}  // namespace
