// tools/packserver runs for every player of scripts/run: its own bounds, and uploads kept apart
// from the packs it serves.
#include "api/client.hpp"
#include "game/api_packserver.hpp"
#include "game/api_zip_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
