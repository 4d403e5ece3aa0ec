// Pack previews against tools/packserver, and the private cache they are kept in.
#include "api/preview.hpp"
#include "game/api_packserver.hpp"
#include "game/api_zip_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelmoran::testing::PackServer;
using kelmoran::testing::read_bytes;
using kelmoran::testing::write_bytes;
using test_support::ScopedEnv;
using test_support::TempDir;

// Lays out one pack under the server's root: bpm.txt always, and 1music.ogg only when preview is
// non-empty, so passing an empty string gives a pack the server knows but that has no preview
// file.
void serve_pack(const PackServer& server, const std::string& name, const std::string& preview) {
  fs::create_directories(server.root() / name);
  write_bytes(server.root() / name / "bpm.txt", "500,500,");
  if (!preview.empty()) write_bytes(server.root() / name / "1music.ogg", preview);
}

// Sorts the entry names because the directory iterator's order is unspecified, so a comparison
// with an expected vector would otherwise depend on the file system.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each case pairs a pack name with the cache file name expected for it: letters and digits stay,
// and every other character becomes one underscore, so "Rock 'n' Roll" turns its space, quote,
// quote, space into "Rock__n__Roll" and "../x" becomes "___x".
TEST(ApiPreviewFileName, LettersAndDigitsOfAnyScriptStay) {
  const struct {
    std::string pack;
    std::string file;
  } cases[] = {
      {"Rock", "preview-Rock.ogg"},
      {"Rock 'n' Roll", "preview-Rock__n__Roll.ogg"},
      {"Café Ñandú", "preview-Café_Ñandú.ogg"},
      {"音楽 ٣", "preview-音楽_٣.ogg"},
      {"../x", "preview-___x.ogg"},
      {"bad\xff", "preview-bad_.ogg"},
  };
  // The pack name is streamed into the failure message so a broken case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(kelmoran::api::preview_file_name(c.pack), c.file) << c.pack;
}

TEST(ApiFetchPreview, WritesTheServersPreviewIntoAPrivateCache) {
  PackServer server;
  serve_pack(server, "Rock 'n' Roll", "OggS rock preview");
  serve_pack(server, "Silent", "");
  // Points fetch_preview at this test server for the rest of the test.
  ScopedEnv env("KELMORAN_API", server.url());
  TempDir dir;
  // Neither level of this path exists yet, so the test also shows that fetch_preview creates the
  // folder itself.
  const fs::path cache = dir / "cache" / "kelmoran-previews";

  // A pack with no preview file is a success holding an empty optional, not an error, and no cache
  // folder is made when there is nothing to write.
  const auto none = kelmoran::api::fetch_preview("Silent", cache);
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(cache));
  // A pack name the server does not know gives the same empty success.
  const auto unknown = kelmoran::api::fetch_preview("Nobody", cache);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->has_value());

  const auto got = kelmoran::api::fetch_preview("Rock 'n' Roll", cache);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_TRUE(got->has_value());
  // The stored file sits directly in the cache and is named by preview_file_name.
  EXPECT_EQ(**got, cache / "preview-Rock__n__Roll.ogg");
  EXPECT_EQ(read_bytes(**got), "OggS rock preview");
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  // Only the permission bits are compared: 0700 lets the owner alone list, read or write the
  // cache.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A later fetch replaces the file; workers racing on one name never leave a mix or a scrap.
  write_bytes(server.root() / "Rock 'n' Roll" / "1music.ogg", std::string(300000, 'n'));
  std::vector<std::thread> workers;
  // Four threads fetch the same name at once, and each fetch must succeed.
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { EXPECT_TRUE(kelmoran::api::fetch_preview("Rock 'n' Roll", cache)); });
  for (auto& w : workers) w.join();
  // The path got names must now hold the whole new 300000-byte body, not the old preview and not a
  // mix of the two.
  EXPECT_EQ(read_bytes(**got), std::string(300000, 'n'));
  // Exactly one name remains, so no temporary file from any writer is left beside the preview.
  EXPECT_EQ(names_in(cache), std::vector<std::string>{"preview-Rock__n__Roll.ogg"});

  const auto requests = server.requests();
  // Requests are recorded in order, and the first was the fetch for Silent: the pack name travels
  // as the name query parameter of /preview.
  EXPECT_EQ(requests.at(0)["path"], "/preview");
  EXPECT_EQ(requests.at(0)["query"], "name=Silent");
}

// Each case starts its own server with arguments that change its reply: a 40 MiB body over the
// 33554432-byte limit, a refusal whose message must come back as the error, and a reply that is
// cut off.
TEST(ApiFetchPreview, FailuresWriteNoFile) {
  const struct {
    std::string label;
    std::vector<std::string> args;
    std::size_t preview_bytes;
    std::string error;  // empty: any description
  } cases[] = {
      {"larger than 32 MiB", {}, 40u << 20, "the reply is larger than 33554432 bytes"},
      {"refused", {"--status", "500", "--message", "Previews are off"}, 10, "Previews are off"},
      {"cut off", {"--cut", "5"}, 1000, ""},
  };
  for (const auto& c : cases) {
    PackServer server(c.args);
    serve_pack(server, "Rock", std::string(c.preview_bytes, 'p'));
    ScopedEnv env("KELMORAN_API", server.url());
    TempDir dir;
    // The cache folder does not exist beforehand, so any file found afterwards was written by the
    // failed fetch.
    const auto result = kelmoran::api::fetch_preview("Rock", dir / "cache");
    ASSERT_FALSE(result.has_value()) << c.label;
    if (!c.error.empty()) EXPECT_EQ(result.error().message, c.error) << c.label;
    EXPECT_FALSE(fs::exists(dir / "cache" / "preview-Rock.ogg")) << c.label;
  }
}

// With TMPDIR set to tmp, preview_dir gives tmp/kelmoran-previews while that folder is a private
// directory; otherwise it falls back to kelmoran-previews under the folder it is given.
TEST(ApiPreviewDir, TheSharedFolderOnlyWhenItIsPrivate) {
  TempDir tmp;
  TempDir store;
  ScopedEnv env("TMPDIR", tmp.path().string());

  // Made fresh: the shared one, private.
  EXPECT_EQ(kelmoran::api::preview_dir(store.path()), tmp / "kelmoran-previews");
  struct stat st {};
  // lstat rather than stat, so that a symbolic link at this name would be reported as the link
  // itself.
  ASSERT_EQ(::lstat((tmp / "kelmoran-previews").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Opened up by someone: ours, so closed again.
  fs::permissions(tmp / "kelmoran-previews", fs::perms::all);
  EXPECT_EQ(kelmoran::api::preview_dir(store.path()), tmp / "kelmoran-previews");
  ASSERT_EQ(::lstat((tmp / "kelmoran-previews").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted under the shared name: never used, nor written through.
  fs::remove_all(tmp / "kelmoran-previews");
  fs::create_directories(tmp / "planted");
  fs::create_directory_symlink(tmp / "planted", tmp / "kelmoran-previews");
  // A symbolic link at the shared name makes preview_dir fall back to the folder under store.
  EXPECT_EQ(kelmoran::api::preview_dir(store.path()), store / "kelmoran-previews");
  PackServer server;
  serve_pack(server, "Rock", "rock");
  ScopedEnv api("KELMORAN_API", server.url());
  // Even when the linked path is passed straight to fetch_preview, it refuses with an error, and
  // the planted folder staying empty shows nothing was written through the link.
  const auto refused = kelmoran::api::fetch_preview("Rock", tmp / "kelmoran-previews");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.ends_with("is not a private folder of this user")) << refused.error().message;
  EXPECT_TRUE(fs::is_empty(tmp / "planted"));
}

}  // namespace
