// Unpacking and installing pack archives: hostile archives made in the test, the staged swap,
// and pack names that must never become folders.
#include "api/archive.hpp"
#include "api/download.hpp"
#include "api/pack_name.hpp"
#include "game/api_zip_fixture.hpp"
#include "state/pack.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelmoran::testing::ZipEntry;
using kelmoran::testing::patch_bytes;
using kelmoran::testing::read_bytes;
using kelmoran::testing::write_bytes;
using kelmoran::testing::write_zip;
using test_support::TempDir;

// Every file under the folder (relative path → content), and every folder as "path/".
std::map<std::string, std::string> tree(const fs::path& root) {
  // Maps relative paths to contents, marking folders with a trailing "/" and symbolic links as
  // "<link>" without following them. Because the error_code overload is used, a root that does not
  // exist gives an empty map instead of throwing.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "<link>";
    else if (it->is_directory()) out[rel + "/"] = "";
    else out[rel] = read_bytes(it->path());
  }
  return out;
}

// Each case builds an archive, patches its raw bytes if needed and extracts it into dir/out/pack.
// The resulting tree must match exactly, even after an error, because files written before a
// failing entry stay.
TEST(ApiExtractZip, HostileAndOrdinaryArchives) {
  struct Case {
    std::string label;
    std::vector<ZipEntry> entries;
    // Byte patches after writing (same length), for what the writer refuses to make.
    std::vector<std::pair<std::string, std::string>> patches;
    std::optional<std::string> error;  // nullopt: succeeds
    std::map<std::string, std::string> result;
  };
  // The name is seven bytes with a NUL in the middle. It has the same length as "aXb.ogg", so the
  // patch replaces that name in place.
  const std::string nul_name("a\0b.ogg", 7);
  // Of the names, "a/../c" stays inside the destination and becomes "c", while "a/../../b" climbs
  // out and is skipped. Renaming "b.txt" to "a.txt" makes two entries share one name. Changing one
  // byte of the stored data makes the written file hold the changed bytes before the checksum
  // fails.
  const std::vector<Case> cases = {
      {"names climbing out or absolute are skipped",
       {ZipEntry::file("../evil.txt", "x"), ZipEntry::file("/etc/x", "x"), ZipEntry::file("songs/a1.ogg", "beat"),
        ZipEntry::file("a/../../b", "x"), ZipEntry::file("a/../c", "inside")},
       {},
       std::nullopt,
       {{"songs/", ""}, {"songs/a1.ogg", "beat"}, {"c", "inside"}}},
      {"folder entries and folders made on the way",
       {ZipEntry::folder("intro/"), ZipEntry::file("intro/a.ogg", "A"), ZipEntry::file("x/y/z.ogg", "Z", ZIP_CM_DEFLATE)},
       {},
       std::nullopt,
       {{"intro/", ""}, {"intro/a.ogg", "A"}, {"x/", ""}, {"x/y/", ""}, {"x/y/z.ogg", "Z"}}},
      {"dot components are ignored and a backslash is an ordinary character",
       {ZipEntry::file("./d/./e.txt", "E"), ZipEntry::file("w\\v.txt", "V")},
       {},
       std::nullopt,
       {{"d/", ""}, {"d/e.txt", "E"}, {"w\\v.txt", "V"}}},
      {"a symbolic link is never made",
       {ZipEntry::link("passwd", "/etc/passwd"), ZipEntry::file("a1.ogg", "ok")},
       {},
       std::nullopt,
       {{"a1.ogg", "ok"}}},
      {"a name holding NUL is skipped",
       {ZipEntry::file("aXb.ogg", "x"), ZipEntry::file("a2.ogg", "ok")},
       {{"aXb.ogg", nul_name}},
       std::nullopt,
       {{"a2.ogg", "ok"}}},
      {"the later of two entries with one name wins",
       {ZipEntry::file("a.txt", "first"), ZipEntry::file("b.txt", "second")},
       {{"b.txt", "a.txt"}},
       std::nullopt,
       {{"a.txt", "second"}}},
      {"an empty archive gives an empty folder", {}, {}, std::nullopt, {}},
      {"bzip2 stops the extraction",
       {ZipEntry::file("a1.ogg", "ok"), ZipEntry::file("b.ogg", "packed", ZIP_CM_BZIP2)},
       {},
       "Compression method not supported",
       {{"a1.ogg", "ok"}}},
      {"a checksum mismatch stops the extraction",
       {ZipEntry::file("a1.ogg", "HELLOHELLOHELLO")},
       {{"HELLOHELLOHELLO", "HELLOHELXOHELLO"}},
       "CRC error",
       {{"a1.ogg", "HELLOHELXOHELLO"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path archive = dir / "pack.zip";
    write_zip(archive, c.entries);
    // Each patch replaces bytes of the written archive with a text of the same length, so the
    // archive's offsets stay valid.
    for (const auto& [from, to] : c.patches) patch_bytes(archive, from, to);
    // Neither out nor out/pack exists yet; extract_zip creates them.
    const fs::path out = dir / "out" / "pack";
    const auto result = kelmoran::api::extract_zip(archive, out);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error().message, *c.error) << c.label;
      // Local failures carry status 0, as no HTTP reply is involved.
      EXPECT_EQ(result.error().status, 0) << c.label;
    } else {
      EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error().message;
    }
    EXPECT_EQ(tree(out), c.result) << c.label;
    // Nothing landed beside the destination.
    std::map<std::string, std::string> beside{{"pack/", ""}};
    for (const auto& [k, v] : c.result) beside["pack/" + k] = v;
    EXPECT_EQ(tree(dir / "out"), beside) << c.label;
  }
}

// Each archive that cannot be opened must fail with exactly the reason shown and status 0.
TEST(ApiExtractZip, UnreadableArchivesFailWithTheirReason) {
  TempDir dir;
  write_zip(dir / "good.zip", {ZipEntry::file("a1.ogg", std::string(4000, 'a'))});
  const std::string bytes = read_bytes(dir / "good.zip");
  // Keeping only the first half drops the central directory at the end of a zip file, so the
  // archive is no longer recognised at all.
  write_bytes(dir / "truncated.zip", bytes.substr(0, bytes.size() / 2));
  write_bytes(dir / "text.zip", "this is not an archive");
  ZipEntry secret = ZipEntry::file("a1.ogg", "hidden");
  secret.encrypted = true;
  write_zip(dir / "encrypted.zip", {secret});
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {"missing.zip", "No such file or directory"},
      {"truncated.zip", "Not a zip archive"},
      {"text.zip", "Not a zip archive"},
      {"encrypted.zip", "Encryption method not supported"},
  };
  for (const auto& c : cases) {
    const auto result = kelmoran::api::extract_zip(dir / c.file, dir / "out");
    ASSERT_FALSE(result.has_value()) << c.file;
    // ApiError is compared as a whole, message and status together.
    EXPECT_EQ(result.error(), (kelmoran::api::ApiError{c.error, 0})) << c.file;
  }
}

// Besides the first pair, the table's cases include a leading space that keeps " .." from being
// "..", a name of spaces or of the ideographic space alone, a drive-like "C:", control characters,
// invalid UTF-8, and the save's and the game's own file names. For length, 253 'a' plus the two
// bytes of "é" makes 255 bytes and is accepted, while 254 plus "é" makes 256 and is refused.
TEST(ApiSafePackName, OnlyPlainFolderNamesThatAreNotTheGamesOwnFiles) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"Rock", true},
      {" ..", true},
      {"Jazz.", true},
      {" Padded name ", true},
      {"Café Ñandú 音楽", true},
      {"save", true},
      {"my save.kelmoran", true},
      {"", false},
      {"   ", false},
      {"\u3000", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:", false},
      {"tab\there", false},
      {std::string("nul\0x", 5), false},
      {"del\x7f", false},
      {"c1\u0085", false},
      {"bad \xff utf8", false},
      // The save and its companions, and the game's own working files.
      {"save.kelmoran", false},
      {"save.kelmbackup", false},
      {"save.kelm", false},
      {"save.kelmoran.damaged-2026", false},
      {".kelmoran-stage-Rock", false},
      {".kelmoran-write-test", false},
      {".kelmoran-download-abc123", false},
      // A file name holds at most 255 bytes: a longer name could never be a folder.
      {std::string(255, 'a'), true},
      {std::string(253, 'a') + "é", true},
      {std::string(256, 'a'), false},
      {std::string(254, 'a') + "é", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kelmoran::api::safe_pack_name(c.name), c.safe) << "\"" << c.name << "\"";
}

TEST(ApiSafePackName, RefusedNamesAreQuotedAndEscapedInTheError) {
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"..", R"(unusable pack name "..")"},
      {"a/b", R"(unusable pack name "a/b")"},
      {"say \"hi\"\\\t", R"(unusable pack name "say \"hi\"\\\t")"},
      {"bell\x07", R"(unusable pack name "bell\u{7}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(kelmoran::api::unusable_name_error(c.name).message, c.message);
}

// A packs folder with the pack "Rock" installed, and archives to install over it.
class ApiInstall : public ::testing::Test {
protected:
  fs::path packs() const { return dir_.path() / "packs"; }
  fs::path rock() const { return packs() / "Rock"; }

  // The old Rock has intro/only-old.ogg, which no new archive holds, so an install that merged
  // instead of replacing would leave it and fail the tree checks.
  void SetUp() override {
    fs::create_directories(rock() / "intro");
    write_bytes(rock() / "bpm.txt", "500,500,");
    write_bytes(rock() / "a1.ogg", "old a1");
    write_bytes(rock() / "intro" / "only-old.ogg", "old");
  }

  // Writes the archive into the packs folder itself, by default as "Rock.temp", the folder
  // install_pack works in.
  fs::path archive(const std::vector<ZipEntry>& entries, const std::string& file = "Rock.temp") {
    const fs::path path = packs() / file;
    write_zip(path, entries);
    return path;
  }

  // Mirrors what SetUp writes, in the form tree() produces.
  static const std::map<std::string, std::string>& old_tree() {
    static const std::map<std::string, std::string> t = {
        {"bpm.txt", "500,500,"}, {"a1.ogg", "old a1"}, {"intro/", ""}, {"intro/only-old.ogg", "old"}};
    return t;
  }

  // Nothing of an installation's own is left in the packs folder.
  void expect_no_leftovers(const std::string& label) {
    // Looks only at the top level of the packs folder, where working folders and archives would be
    // left.
    for (const auto& e : fs::directory_iterator(packs())) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with(".kelmoran-")) << label << ": " << name;
      EXPECT_FALSE(name.ends_with(".temp")) << label << ": " << name;
    }
  }

  // Holds the packs folder; each test gets a fresh one.
  TempDir dir_;
};

// After a successful install, Rock holds only the archive's files (intro/ is gone), the archive is
// deleted and no working entries remain.
TEST_F(ApiInstall, ReplacesThePackWholeAndDeletesTheArchive) {
  const auto zip = archive({ZipEntry::file("bpm.txt", "400,400,400,"), ZipEntry::file("a1.ogg", "new a1"),
                            ZipEntry::file("music/1music.ogg", "tune", ZIP_CM_DEFLATE)});
  const auto result = kelmoran::api::install_pack(zip, packs(), "Rock");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(tree(rock()), (std::map<std::string, std::string>{{"bpm.txt", "400,400,400,"},
                                                               {"a1.ogg", "new a1"},
                                                               {"music/", ""},
                                                               {"music/1music.ogg", "tune"}}));
  EXPECT_FALSE(fs::exists(zip));
  expect_no_leftovers("replace");
  EXPECT_EQ(kelmoran::pack::pack_levels(packs(), "Rock"), 2u);

  // A pack new to the folder.
  const auto jazz = archive({ZipEntry::file("bpm.txt", "450,450,")}, "Jazz.temp");
  ASSERT_TRUE(kelmoran::api::install_pack(jazz, packs(), "Jazz").has_value());
  EXPECT_EQ(tree(packs() / "Jazz"), (std::map<std::string, std::string>{{"bpm.txt", "450,450,"}}));
  expect_no_leftovers("new");
}

// Each archive fails install_pack: four hold no bpm.txt with a level at the top, one has an entry
// that cannot be unpacked. In every case Rock must keep its old tree, the archive is still deleted
// and nothing is left behind.
TEST_F(ApiInstall, AnArchiveWithoutAPlayablePackChangesNothing) {
  const struct {
    std::string label;
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {"empty", {}, "the archive holds no playable pack (no \"bpm.txt\" with a level at its top)"},
      {"every entry skipped",
       {ZipEntry::file("../bpm.txt", "500,500,"), ZipEntry::link("bpm.txt", "/etc/passwd")},
       "the archive holds no playable pack (no \"bpm.txt\" with a level at its top)"},
      {"nested one folder deeper",
       {ZipEntry::file("Rock/bpm.txt", "500,500,"), ZipEntry::file("Rock/a1.ogg", "x")},
       "the archive holds no playable pack (no \"bpm.txt\" with a level at its top)"},
      {"no level", {ZipEntry::file("bpm.txt", "500")},
       "the archive holds no playable pack (no \"bpm.txt\" with a level at its top)"},
      {"a failing entry", {ZipEntry::file("bpm.txt", "500,500,"), ZipEntry::file("a1.ogg", "x", ZIP_CM_BZIP2)},
       "Compression method not supported"},
  };
  for (const auto& c : cases) {
    const auto zip = archive(c.entries);
    const auto result = kelmoran::api::install_pack(zip, packs(), "Rock");
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error(), (kelmoran::api::ApiError{c.error, 0})) << c.label;
    EXPECT_EQ(tree(rock()), old_tree()) << c.label;
    EXPECT_FALSE(fs::exists(zip)) << c.label;
    expect_no_leftovers(c.label);
  }
}

// Two kinds of refusal. An unusable name is refused before anything is done, so the archive stays
// for the caller. A usable name whose place holds a file or a link is refused after the archive
// was taken, so the archive is gone.
TEST_F(ApiInstall, WhatIsNotAPackFolderIsNeverRemoved) {
  const auto good = std::vector<ZipEntry>{ZipEntry::file("bpm.txt", "500,500,")};
  // The player's save under a pack's name: refused before anything is touched.
  write_bytes(packs() / "save.kelmoran", "SAVE");
  // ".kelmoran-stage-Rock" is refused like the save, because it is one of the game's working
  // names.
  for (const std::string name : {"save.kelmoran", "..", "a/b", ".kelmoran-stage-Rock"}) {
    const auto zip = archive(good);
    const auto result = kelmoran::api::install_pack(zip, packs(), name);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_TRUE(result.error().message.starts_with("unusable pack name \"")) << result.error().message;
    EXPECT_TRUE(fs::exists(zip)) << name;  // left for the caller, as nothing was done
    fs::remove(zip);
  }
  EXPECT_EQ(read_bytes(packs() / "save.kelmoran"), "SAVE");

  // A file, and a link to a folder elsewhere, where the pack would go.
  write_bytes(packs() / "Notes", "mine");
  fs::create_directories(dir_.path() / "elsewhere");
  write_bytes(dir_.path() / "elsewhere" / "keep.txt", "keep");
  // A symbolic link to a folder elsewhere: installing must neither write through it into
  // "elsewhere" nor remove the link.
  fs::create_directory_symlink(dir_.path() / "elsewhere", packs() / "Linked");
  for (const std::string name : {"Notes", "Linked"}) {
    const auto zip = archive(good);
    const auto result = kelmoran::api::install_pack(zip, packs(), name);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_TRUE(result.error().message.ends_with(" is not a folder")) << result.error().message;
    EXPECT_FALSE(fs::exists(zip)) << name;
  }
  EXPECT_EQ(read_bytes(packs() / "Notes"), "mine");
  EXPECT_TRUE(fs::is_symlink(packs() / "Linked"));
  EXPECT_EQ(read_bytes(dir_.path() / "elsewhere" / "keep.txt"), "keep");
}

// What killed downloads and installations left is never listed, is left alone by a later
// installation (which may be running beside another) and goes at start-up; nothing else does.
TEST_F(ApiInstall, LeftoversOfAKilledInstallAreUnlistedAndClearedAtStartUp) {
  // Each leftover folder holds a bpm.txt, so it would look like a pack if the listing did not skip
  // these names.
  for (const std::string name : {".kelmoran-stage-Rock", ".kelmoran-stage-a1B2c3", ".kelmoran-old-Zz9yX8"}) {
    fs::create_directories(packs() / name);
    write_bytes(packs() / name / "bpm.txt", "500,500,");
  }
  write_bytes(packs() / ".kelmoran-download-Q1w2E3", "PK half an archive");
  write_bytes(packs() / "save.kelmoran", "SAVE");
  write_bytes(packs() / ".kelmoran-write-test", "");
  // "x.temp" is a real pack whose name only ends like an archive; it is listed and survives the
  // cleanup.
  fs::create_directories(packs() / "x.temp");
  write_bytes(packs() / "x.temp" / "bpm.txt", "500,500,");
  const auto listed = kelmoran::pack::playable(packs());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].first, "Rock");
  EXPECT_EQ(listed[1].first, "x.temp");

  const auto zip = archive({ZipEntry::file("bpm.txt", "300,300,")});
  // A later install of Rock leaves the other leftovers in place, since another installation may be
  // running beside it.
  ASSERT_TRUE(kelmoran::api::install_pack(zip, packs(), "Rock").has_value());
  EXPECT_EQ(read_bytes(rock() / "bpm.txt"), "300,300,");
  EXPECT_TRUE(fs::exists(packs() / ".kelmoran-stage-a1B2c3"));
  EXPECT_TRUE(fs::exists(packs() / ".kelmoran-download-Q1w2E3"));

  // Only the ".kelmoran-stage-", ".kelmoran-old-" and ".kelmoran-download-" entries may go; the
  // save, the write test and x.temp must remain.
  kelmoran::api::remove_leftovers(packs());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(packs())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"Rock", "save.kelmoran", ".kelmoran-write-test", "x.temp"}));
}

TEST_F(ApiInstall, AKillAtAnyMomentLeavesTheOldOrTheNewPackWhole) {
  // Large enough that unpacking takes a while, so the kills land at different steps.
  std::vector<ZipEntry> entries = {ZipEntry::file("bpm.txt", "400,400,400,")};
  std::map<std::string, std::string> new_tree = {{"bpm.txt", "400,400,400,"}};
  // Sixty deflated entries of 100000 bytes each, each filled with one letter chosen by i % 26.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "sounds/s" + std::to_string(i) + ".ogg";
    entries.push_back(ZipEntry::file(name, std::string(100000, static_cast<char>('a' + i % 26)), ZIP_CM_DEFLATE));
    new_tree[name] = entries.back().data;
  }
  new_tree["sounds/"] = "";
  // The model is copied in each round because install_pack deletes the archive it is given.
  const fs::path model = dir_.path() / "model.zip";
  write_zip(model, entries);

  std::set<std::string> seen;
  // The last round is never killed: it waits for the installation to end, however busy the machine.
  constexpr int kNoKill = -1;
  // Delays are in microseconds before the child is killed.
  for (int delay_us : {0, 500, 2000, 5000, 10000, 20000, 40000, 80000, 160000, 320000, kNoKill}) {
    const fs::path zip = packs() / "Rock.temp";
    fs::copy_file(model, zip, fs::copy_options::overwrite_existing);
    // The install runs in a child process so it can be killed at any moment; _exit ends the child
    // without running the test framework's exit handlers, returning 0 on success.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const auto r = kelmoran::api::install_pack(zip, packs(), "Rock");
      ::_exit(r ? 0 : 1);
    }
    // SIGKILL cannot be caught, so the installation gets no chance to clean up.
    if (delay_us != kNoKill) {
      ::usleep(static_cast<useconds_t>(delay_us));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (delay_us == kNoKill) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unkilled round fails";

    // Rock must match the old or the new tree exactly; any mixture counts as broken.
    const auto now = tree(rock());
    const bool is_old = now == old_tree();
    const bool is_new = now == new_tree;
    EXPECT_TRUE(is_old || is_new) << "after " << delay_us << " us: " << now.size() << " entries";
    seen.insert(is_old ? "old" : is_new ? "new" : "broken");
    // The listing never shows the half-made copy.
    EXPECT_EQ(kelmoran::pack::playable(packs()).size(), 1u);
    // Restores the same pack SetUp writes. A leftover Rock.temp is overwritten by the next round's
    // copy.
    if (is_new) {
      // Back to the old pack for the next round.
      fs::remove_all(rock());
      fs::create_directories(rock() / "intro");
      write_bytes(rock() / "bpm.txt", "500,500,");
      write_bytes(rock() / "a1.ogg", "old a1");
      write_bytes(rock() / "intro" / "only-old.ogg", "old");
    }
  }
  // At least one round, and at the least the unkilled one, must have installed the new pack.
  EXPECT_TRUE(seen.count("new")) << "no round finished";
}

}  // namespace
