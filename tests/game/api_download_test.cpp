// Downloading packs from tools/packserver: what reaches the packs folder, and what a failed
// download leaves there (no file of its own, the installed pack untouched).
#include "api/download.hpp"
#include "game/api_packserver.hpp"
#include "game/api_zip_fixture.hpp"
#include "state/pack.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelmoran::testing::PackServer;
using kelmoran::testing::read_bytes;
using kelmoran::testing::write_bytes;
using test_support::ScopedEnv;
using test_support::TempDir;

std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_bytes(e.path());
  }
  return out;
}

void make_pack(const fs::path& folder, const std::string& bpm, std::size_t sound_bytes) {
  fs::create_directories(folder / "levels");
  write_bytes(folder / "bpm.txt", bpm);
  std::string sound(sound_bytes, '\0');
  for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<char>((i * 7919) >> 3);
  write_bytes(folder / "a1.ogg", sound);
  write_bytes(folder / "levels" / "1music.wav", sound.substr(0, sound_bytes / 2));
}

// Each folder under the repository's demo/packs is taken as a pack name, fetched from a server
// rooted there, installed into a fresh packs folder and then compared file by file with its
// source.
TEST(ApiDownload, BothDemoPacksInstallIntoAnEmptyPacksFolder) {
  const fs::path demo = fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs";
  PackServer server({"--root", demo.string()});
  // Points the download client at this server through KELMORAN_API while the test runs.
  ScopedEnv env("KELMORAN_API", server.url());
  TempDir dir;
  // The packs folder and its parent do not exist yet, so fetch_pack has to create them before it
  // can place its temporary file there.
  const fs::path packs = dir / "new" / "packs";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(demo)) names.push_back(e.path().filename().string());
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    // fetch_pack returns the path of the downloaded archive, a temporary file named
    // ".kelmoran-download-…" directly inside the packs folder, or an error with a message.
    const auto temp = kelmoran::api::fetch_pack(packs, name);
    ASSERT_TRUE(temp.has_value()) << name << ": " << temp.error().message;
    EXPECT_EQ(temp->parent_path(), packs);
    EXPECT_TRUE(temp->filename().string().starts_with(".kelmoran-download-")) << *temp;
    // install_pack takes that temporary file and unpacks it as the named pack; afterwards the file
    // must be gone.
    const auto installed = kelmoran::api::install_pack(*temp, packs, name);
    ASSERT_TRUE(installed.has_value()) << name << ": " << installed.error().message;
    EXPECT_EQ(files_under(packs / name), files_under(demo / name)) << name;
    EXPECT_FALSE(fs::exists(*temp));
  }
  EXPECT_EQ(kelmoran::pack::playable(packs).size(), names.size());
  // Installing sends nothing to the server, so there is exactly one request per pack: a GET of
  // /getpack whose first query parameter is "name".
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), names.size());
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/getpack");
  EXPECT_EQ(requests[0]["params"][0][0], "name");
}

// Each case makes fetch_pack fail in a different way. The folder holding an older local "Rock"
// must then compare equal, file by file, to its state before the call, so neither a temporary file
// nor any change to the pack is allowed.
TEST(ApiDownload, AFailedDownloadLeavesNoTempFileAndTheOldPackAlone) {
  // error is the exact message expected, or empty to check only that some message is given; status
  // is the HTTP status, or 0 when the reply never completed; transport says how the connection
  // ended.
  const struct {
    std::string label;
    std::vector<std::string> server_args;
    std::string pack;  // the name asked for
    std::chrono::milliseconds timeout;
    std::string error;  // empty: any client description
    std::uint16_t status;
    kelmoran::api::Transport transport;
  } cases[] = {
      {"refused: no such pack", {}, "Nowhere", kelmoran::api::kFetchTimeout, "no such pack: Nowhere", 404,
       kelmoran::api::Transport::None},
      {"refused with a message", {"--status", "503", "--message", "Downloads are closed"}, "Rock",
       kelmoran::api::kFetchTimeout, "Downloads are closed", 503, kelmoran::api::Transport::None},
      {"cut off mid-body", {"--cut", "70000"}, "Rock", kelmoran::api::kFetchTimeout, "", 0,
       kelmoran::api::Transport::CutOff},
      {"cut off after the status line", {"--cut", "status"}, "Rock", kelmoran::api::kFetchTimeout,
       "the reply ended before its headers did", 0, kelmoran::api::Transport::CutOff},
      {"timed out half-way", {"--stall", "30"}, "Rock", std::chrono::milliseconds(3000), "timeout", 0,
       kelmoran::api::Transport::TimedOut},
  };
  for (const auto& c : cases) {
    PackServer server(c.server_args);
    // The server's Rock differs from the local one in bpm.txt and in size, so any change to the
    // local pack would show.
    make_pack(server.root() / "Rock", "450,450,450,", 200000);
    ScopedEnv env("KELMORAN_API", server.url());
    TempDir dir;
    make_pack(dir / "Rock", "500,500,", 1000);
    const auto before = files_under(dir.path());

    // Only the timed-out case passes its own limit of 3000 ms, so the stalled server trips it; the
    // others use kFetchTimeout.
    const auto result = kelmoran::api::fetch_pack(dir.path(), c.pack, c.timeout);
    ASSERT_FALSE(result.has_value()) << c.label;
    if (!c.error.empty()) EXPECT_EQ(result.error().message, c.error) << c.label;
    EXPECT_FALSE(result.error().message.empty()) << c.label;
    EXPECT_EQ(result.error().status, c.status) << c.label;
    EXPECT_EQ(result.error().transport, c.transport) << c.label;
    // Comparing the whole folder catches a leftover download file as well as any change to the
    // installed pack.
    EXPECT_EQ(files_under(dir.path()), before) << c.label;
  }
}

// The download itself succeeds; only install_pack fails. It must leave the old Rock as it was and
// still delete the temporary archive.
TEST(ApiDownload, ADamagedArchiveFailsTheInstallAndKeepsTheOldPack) {
  PackServer server({"--damage"});
  make_pack(server.root() / "Rock", "450,450,450,", 200000);
  ScopedEnv env("KELMORAN_API", server.url());
  TempDir dir;
  make_pack(dir / "Rock", "500,500,", 1000);
  const auto before = files_under(dir / "Rock");
  const auto temp = kelmoran::api::fetch_pack(dir.path(), "Rock");
  ASSERT_TRUE(temp.has_value()) << temp.error().message;
  const auto installed = kelmoran::api::install_pack(*temp, dir.path(), "Rock");
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(files_under(dir / "Rock"), before);
  EXPECT_FALSE(fs::exists(*temp));
}

TEST(ApiDownload, UnusableNamesAreRefusedWithoutARequest) {
  PackServer server;
  ScopedEnv env("KELMORAN_API", server.url());
  TempDir dir;
  // The list includes the empty name. Each name must fail with exactly the error
  // unusable_name_error gives for it.
  for (const std::string name : {"..", "a/b", "save.kelmoran", ""}) {
    const auto result = kelmoran::api::fetch_pack(dir / "packs", name);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error(), kelmoran::api::unusable_name_error(name));
  }
  EXPECT_TRUE(server.requests().empty());
  // A refused name must not even create the packs folder.
  EXPECT_FALSE(fs::exists(dir / "packs"));
}

// Every name the catalogue lets through installs, and nothing a pack or the player put in the
// packs folder is in the way of a download or touched by it.
TEST(ApiDownload, EveryAcceptedNameInstallsAndNothingCollides) {
  // The name is the pack to download; beside is a pack already installed next to it; link puts a
  // symbolic link at "<name>.temp".
  const struct {
    std::string label;
    std::string name;
    std::string beside;  // a folder already in the packs folder ("" for none)
    bool link;           // "<name>.temp" is a link to a file of the player's
  } cases[] = {
      {"an installed pack named like an old temporary", "x", "x.temp", false},
      {"a link where an old temporary would be", "Rock", "", true},
      {"a name of 245 bytes", std::string(243, 'n') + "é", "", false},
      {"a name of 255 bytes", std::string(255, 'm'), "", false},
  };
  for (const auto& c : cases) {
    PackServer server;
    // The server hosts a pack under the case's own name. In the 245-byte case that is 243 'n' plus
    // the two UTF-8 bytes of "é". In the 255-byte case it is the longest possible file name, so
    // nothing can be added to it.
    make_pack(server.root() / c.name, "450,450,", 1000);
    ScopedEnv env("KELMORAN_API", server.url());
    TempDir dir;
    const fs::path packs = dir / "packs";
    fs::create_directories(packs);
    if (!c.beside.empty()) make_pack(packs / c.beside, "500,500,", 100);
    write_bytes(dir / "precious.txt", "keep me");
    // The link points outside the packs folder, at precious.txt. A download written to
    // "<name>.temp" would overwrite that file through the link.
    if (c.link) fs::create_symlink(dir / "precious.txt", packs / (c.name + ".temp"));
    // files_under follows the link, so this snapshot holds "Rock.temp" with the contents "keep me"
    // in the link case.
    const auto before = files_under(packs);

    const auto temp = kelmoran::api::fetch_pack(packs, c.name);
    ASSERT_TRUE(temp.has_value()) << c.label << ": " << temp.error().message;
    const auto installed = kelmoran::api::install_pack(*temp, packs, c.name);
    ASSERT_TRUE(installed.has_value()) << c.label << ": " << installed.error().message;
    EXPECT_EQ(files_under(packs / c.name), files_under(server.root() / c.name)) << c.label;
    // Every file present before must keep its bytes; only new files, namely the installed pack,
    // may appear.
    for (const auto& [file, bytes] : before) EXPECT_EQ(read_bytes(packs / file), bytes) << c.label << ": " << file;
    EXPECT_EQ(read_bytes(dir / "precious.txt"), "keep me") << c.label;
    if (c.link) EXPECT_TRUE(fs::is_symlink(packs / (c.name + ".temp"))) << c.label;
    // No working file of the game, named ".kelmoran-…", may stay behind after a successful
    // install.
    for (const auto& e : fs::directory_iterator(packs)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".kelmoran-")) << c.label << ": " << e.path();
    }
  }
}

}  // namespace
