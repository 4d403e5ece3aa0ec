// Sending a pack folder to the server: the archive holds exactly the pack's own regular files,
// whatever else the folder holds, and the form around it is the one the server reads.
#include "api/upload.hpp"
#include "game/api_packserver.hpp"
#include "support/closed_port.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace api = kelmoran::api;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Entry {
  std::string data;
  zip_uint16_t method = 0;
  zip_uint32_t mode = 0;
};

// The archive's entries in their order, with what each holds.
std::vector<std::pair<std::string, Entry>> read_zip(const fs::path& path) {
  std::vector<std::pair<std::string, Entry>> out;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    Entry e;
    e.method = st.comp_method;
    zip_uint8_t os = 0;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &os, &e.mode);
    e.mode >>= 16;
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    e.data.resize(st.size);
    zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    out.emplace_back(st.name, std::move(e));
  }
  zip_close(z);
  return out;
}

TEST(ApiUpload, TheFormIsTheOneTheServerReadsByteForByte) {
  const std::string zip("PK\0z", 4);
  EXPECT_EQ(api::upload_head("----kelmoran42", "Rock", "AbCdEfGhIj") + zip + api::upload_tail("----kelmoran42"),
            "------kelmoran42\r\n"
            "Content-Disposition: form-data; name=\"pack\"; filename=\"Rock_AbCdEfGhIj.zip\"\r\n"
            "Content-Type: application/zip\r\n"
            "\r\n" +
                zip + "\r\n------kelmoran42--\r\n");
  struct Case {
    fs::path folder;
    std::string label;
  } cases[] = {
      {"/packs/Rock", "Rock"},
      {"/packs/Rock/", "Rock"},
      {"/packs/Rock/..", "pack"},
      {"/", "pack"},
      {"/packs/Río bravo", "Río bravo"},
      // A quote or a line break would end the file name or add a header of its own.
      {"/packs/a\"b\r\nContent-Type: x", "a_b__Content-Type: x"},
      {"/packs/tab\there\x7f", "tab_here_"},
      {std::string("/packs/bad\xff", 11), "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(api::upload_label(c.folder), c.label) << c.folder;
}

TEST(ApiUpload, OnlyThePacksOwnRegularFilesAreZippedNeverThroughALink) {
  test_support::TempDir dir;
  const fs::path pack = dir.path() / "Rock";
  put(pack / "bpm.txt", "0,500,");
  put(pack / "a1.ogg", "sound a1");
  put(pack / "deep" / "x.ogg", "x");
  put(pack / "deep" / "deeper" / "y.ogg", "y");
  put(pack / "other" / "z.ogg", "z");
  // What a pack folder must never send.
  put(dir.path() / "secret" / "id_rsa", "private key");
  fs::create_directory_symlink(dir.path() / "secret", pack / "linked-folder");
  fs::create_symlink(dir.path() / "secret" / "id_rsa", pack / "linked-file.ogg");
  fs::create_directory_symlink(pack, pack / "deep" / "loop");
  ASSERT_EQ(::mkfifo((pack / "fifo.ogg").c_str(), 0600), 0);
  put(pack / "save.kelmoran", "the player's record");
  put(pack / "save.kelmoran.tmp", "the player's record");
  put(pack / "other" / "save.kelmbackup", "the player's record");
  put(pack / "save.kelmbackup.tmp", "the player's record");
  // Half-written files of a durable write the game was stopped in, and its own working folders.
  put(pack / ".bpm.txt.kelmoran-tmp", "0,5");
  put(pack / "deep" / ".levels.txt.kelmoran-tmp", "half");
  put(pack / ".kelmoran-upload-AbC123" / "Rock.zip", "an earlier archive");

  const fs::path archive = dir.path() / "out.zip";
  ASSERT_TRUE(api::zip_folder(pack, archive).has_value());
  const auto entries = read_zip(archive);
  std::map<std::string, std::string> got;
  for (const auto& [name, e] : entries) {
    got[name] = e.data;
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << name;
    EXPECT_EQ(e.mode, 0100644u) << name;
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"bpm.txt", "0,500,"},
                                                      {"a1.ogg", "sound a1"},
                                                      {"deep/x.ogg", "x"},
                                                      {"deep/deeper/y.ogg", "y"},
                                                      {"other/z.ogg", "z"}}));
  // A folder's own files come before anything in its subfolders.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].first.find('/'), std::string::npos);
  EXPECT_EQ(entries[1].first.find('/'), std::string::npos);

  // An empty folder still makes a valid archive, of no entries.
  fs::create_directories(dir.path() / "empty");
  ASSERT_TRUE(api::zip_folder(dir.path() / "empty", dir.path() / "empty.zip").has_value());
  int err = 0;
  zip_t* empty = zip_open((dir.path() / "empty.zip").c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(empty, nullptr) << "libzip error " << err;
  EXPECT_EQ(zip_get_num_entries(empty, 0), 0);
  zip_discard(empty);
}

// The game's own files are left out by the exact names it gives them, at the top and deeper
// (the data folder may be the pack folder, and the settings store then lies in it too); a pack's
// file whose name only begins like one of them is sent.
TEST(ApiUpload, OnlyTheGamesOwnNamesAreLeftOutNotNamesThatBeginLikeThem) {
  const struct {
    std::string name;  // ending in "/": a folder holding one file
    bool sent;
  } cases[] = {
      {"save.kelmoran", false},
      {"save.kelmoran.tmp", false},
      {"save.kelmbackup", false},
      {"save.kelmbackup.tmp", false},
      {"save.kelmoran.corrupt-2026-12-10T11-37-56-123Z", false},
      {"save.kelm", false},
      {"save.json", false},
      {"save.json.tmp", false},
      {"save.json.corrupt-2026-12-10T11-37-56-123Z", false},
      {"save.json.corrupt-2026-12-10T11-37-56-123Z-7", false},
      {"save.json.corrupt-2026-12-10T11-37-56-123Z-99", false},
      {".bpm.txt.kelmoran-tmp", false},
      {".kelmoran-write-test", false},
      {".kelmoran-download-x1Y2z3", false},
      {".kelmoran-upload-AbC123/", false},
      {".kelmoran-stage-AbC123/", false},
      {".kelmoran-old-000000/", false},
      {".kelmoranrc", true},
      {".kelmoran-notes/", true},
      {".kelmoran-upload-AbC12/", true},
      {".kelmoran-tmp", true},
      {"save.kelmish.ogg", true},
      {"save.kelmoran.ogg", true},
      {"save.kelmbackup.tmp.ogg", true},
      {"save.kelmoran.corrupt-yesterday", true},
      {"save.kelmbackup.corrupt-2026-12-10T11-37-56-123Z", true},
      {"save.json.bak", true},
      {"save.jsonl", true},
      {"save.json.corrupt-2026-12-10T11-37-56-123Z-0", true},
      {"save.json.corrupt-2026-12-10T11-37-56-123Z-100", true},
      {"my save.json", true},
  };
  test_support::TempDir dir;
  const fs::path pack = dir.path() / "Rock";
  put(pack / "bpm.txt", "0,500,");
  std::map<std::string, std::string> expected{{"bpm.txt", "0,500,"}};
  for (const auto& c : cases) {
    for (const std::string under : {"", "deep/"}) {
      const bool folder = c.name.ends_with('/');
      const std::string file = under + c.name + (folder ? "inside.ogg" : "");
      put(pack / file, file);
      if (c.sent) expected[file] = file;
    }
  }
  const fs::path archive = dir.path() / "out.zip";
  ASSERT_TRUE(api::zip_folder(pack, archive).has_value());
  std::map<std::string, std::string> got;
  for (const auto& [name, e] : read_zip(archive)) got[name] = e.data;
  EXPECT_EQ(got, expected);
}

// A folder no installation would take is refused before anything is zipped or sent, counted as
// an installation counts it: each file at its disk cost, each folder as an entry.
TEST(ApiUpload, AFolderTooLargeForAPackIsRefusedBeforeZipping) {
  test_support::TempDir dir;
  const fs::path pack = dir.path() / "Rock";
  put(pack / "bpm.txt", "0,500,");
  put(pack / "a1.ogg", std::string(20000, 'a'));
  put(pack / "intro" / "pre1.ogg", "p");
  // Costs: bpm.txt 8 KiB, a1.ogg 24 KiB, the folder 4 KiB, pre1.ogg 8 KiB: 44 KiB in 4 entries.
  const struct {
    std::string label;
    api::DiskBounds bounds;
    bool zipped;
  } cases[] = {
      {"within both bounds", {44 * 1024, 0, 4}, true},
      {"past the bound on bytes", {44 * 1024 - 1, 0, 4}, false},
      {"past the bound on entries", {44 * 1024, 0, 3}, false},
  };
  for (const auto& c : cases) {
    const fs::path archive = dir.path() / "out.zip";
    fs::remove(archive);
    const auto result = api::zip_folder(pack, archive, c.bounds);
    EXPECT_EQ(result.has_value(), c.zipped) << c.label;
    EXPECT_EQ(fs::exists(archive), c.zipped) << c.label;
    if (!c.zipped && !result) EXPECT_EQ(result.error().kind, api::ErrorKind::PackTooLarge) << c.label;
  }
  // Nothing is sent: the failure is the folder's, not the unreachable server's.
  test_support::ScopedEnv closed("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port()));
  const auto sent = api::upload_pack(pack, dir.path() / "packs", {44 * 1024 - 1, 0});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, api::ErrorKind::PackTooLarge) << sent.error().message;
}

TEST(ApiUpload, TheServerReceivesTheFolderAndNothingIsLeftBehind) {
  test_support::TempDir dir;
  const fs::path uploads = dir.path() / "received";
  kelmoran::testing::PackServer server({"--uploads", uploads.string()});
  test_support::ScopedEnv api_env("KELMORAN_API", server.url());
  const fs::path pack = dir.path() / "Rock";
  put(pack / "bpm.txt", "0,500,");
  put(pack / "1music.ogg", std::string(300000, 'm'));
  put(pack / "intro" / "pre1.ogg", "p");
  const fs::path work = dir.path() / "packs";
  fs::create_directories(work);

  ASSERT_TRUE(api::upload_pack(pack, work).has_value());
  std::vector<fs::path> received;
  for (const auto& e : fs::directory_iterator(uploads)) received.push_back(e.path());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(std::regex_match(received[0].filename().string(), std::regex("Rock_[A-Za-z0-9]{10}\\.zip")))
      << received[0];
  std::map<std::string, std::string> got;
  for (const auto& [name, e] : read_zip(received[0])) got[name] = e.data;
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"bpm.txt", "0,500,"}, {"1music.ogg", std::string(300000, 'm')}, {"intro/pre1.ogg", "p"}}));
  EXPECT_TRUE(fs::is_empty(work)) << "the archive's private folder is removed";

  // An empty folder is posted too, as an archive of no entries.
  fs::create_directories(dir.path() / "Empty");
  ASSERT_TRUE(api::upload_pack(dir.path() / "Empty", work).has_value());
  std::vector<fs::path> empty;
  for (const auto& e : fs::directory_iterator(uploads)) {
    if (e.path().filename().string().starts_with("Empty_")) empty.push_back(e.path());
  }
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(read_zip(empty[0]).empty());
  EXPECT_EQ(fs::file_size(empty[0]), 22u) << "the end record alone";
  EXPECT_TRUE(fs::is_empty(work));

  // A server that cannot be reached: an error, and still nothing left in the work folder.
  test_support::ScopedEnv closed("KELMORAN_API", "http://127.0.0.1:" + std::to_string(test_support::closed_port()));
  EXPECT_FALSE(api::upload_pack(pack, work).has_value());
  EXPECT_TRUE(fs::is_empty(work));
}

}  // namespace
