// The pack editor's file rules and its "bpm.txt": what a hand-built folder must hold, how many
// levels its music supports, and recording periods without ever shifting a level.
#include "flow/editor_files.hpp"
#include "i18n/i18n.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace editor = kelmoran::flow::editor;
using Entries = std::vector<std::string>;

void put(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EditorFiles, MissingFilesAreListedInTableOrder) {
  test_support::TempDir dir;
  for (const auto name : editor::kRequiredFiles) put(dir.path() / (std::string(name) + ".ogg"));
  EXPECT_TRUE(editor::missing_list(dir.path(), editor::kRequiredFiles).empty());
  const auto optional = editor::missing_list(dir.path(), editor::kOptionalFiles);
  EXPECT_EQ(optional, (Entries{std::begin(editor::kOptionalFiles), std::end(editor::kOptionalFiles)}));

  // A folder in a file's place is no file; a name in another case is another file.
  fs::remove(dir.path() / "1music.ogg");
  fs::create_directories(dir.path() / "1music.ogg");
  fs::remove(dir.path() / "win.ogg");
  put(dir.path() / "WIN.ogg");
  EXPECT_EQ(editor::missing_list(dir.path(), editor::kRequiredFiles), (Entries{"1music", "win"}));
}

// (The locales test holds every language to the same keys as English.)
TEST(EditorFiles, EveryFileHasItsDescription) {
  auto i18n = quorvane::i18n::I18n::load(fs::path(KELMORAN_SOURCE_DIR) / "assets" / "locales", "en");
  ASSERT_TRUE(i18n.set_locale("en"));
  Entries keys{"missing-files", "missing-optional"};
  for (const auto name : editor::kRequiredFiles) keys.push_back("pack-file-" + std::string(name));
  for (const auto name : editor::kOptionalFiles) keys.push_back("pack-file-" + std::string(name));
  ASSERT_EQ(keys.size(), 31u);
  for (const auto& key : keys) EXPECT_NE(i18n.t(key), key) << key;
  // The report: the title, then "<name>.ogg: <what it is for>" per line.
  EXPECT_EQ(editor::file_report("missing-files", {"a1", "win"}).resolve(i18n),
            i18n.t("missing-files") + "\na1.ogg: " + i18n.t("pack-file-a1") + "\nwin.ogg: " + i18n.t("pack-file-win"));
}

TEST(EditorFiles, MusicLevelsStopAtTheFirstGap) {
  struct Case {
    std::vector<int> music;
    std::uint32_t levels;
  } cases[] = {
      {{}, 3},                     // the three required pieces are counted whatever is there
      {{1, 2, 3}, 3},
      {{1, 2, 3, 4, 5, 7}, 5},     // 6 missing: 7 is not counted
      {{1, 2, 3, 5, 6}, 3},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 12},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    for (int k : c.music) put(dir.path() / (std::to_string(k) + "music.ogg"));
    EXPECT_EQ(editor::music_levels(dir.path()), c.levels) << c.music.size() << " files";
  }
}

TEST(EditorFiles, PeriodsReadAsTheyStandAndNeverLoseALevel) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no "bpm.txt"
    Entries read;
  } cases[] = {
      {"trailing comma", "0,500,450,", {"0", "500", "450"}},
      {"white space kept where not blank", "0, 500\n", {"0", " 500\n"}},
      {"blank last entry dropped", "0,500, \n", {"0", "500"}},
      {"no final comma", "0,500", {"0", "500"}},
      {"empty middle entry kept", "0,,480,", {"0", "", "480"}},
      {"empty file", "", {"0"}},
      {"missing file", std::nullopt, {"0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    if (c.file) put(dir.path() / "bpm.txt", *c.file);
    EXPECT_EQ(editor::read_periods(dir.path()), c.read);
    EXPECT_TRUE(editor::read_periods_file(dir.path()).has_value());
  }
}

TEST(EditorFiles, AFileThatCannotBeReadIsAnErrorNotAnEmptyRecording) {
  test_support::TempDir dir;
  put(dir.path() / "bpm.txt", std::string("0,500,\xff\xfe,", 9));
  const auto r = editor::read_periods_file(dir.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("UTF-8"), std::string::npos) << r.error();
  EXPECT_EQ(editor::read_periods(dir.path()), Entries{"0"});

  put(dir.path() / "bpm.txt", std::string((1u << 20) + 1, '5'));
  EXPECT_FALSE(editor::read_periods_file(dir.path()).has_value()) << "larger than any pack's file";

  fs::remove(dir.path() / "bpm.txt");
  fs::create_directories(dir.path() / "bpm.txt");
  EXPECT_FALSE(editor::read_periods_file(dir.path()).has_value()) << "a folder in its place";
}

TEST(EditorFiles, WritingKeepsEveryEntryInItsPlace) {
  struct Case {
    Entries entries;
    const char* text;
  } cases[] = {
      {{"0", "", "480"}, "0,0,480,"},  // an empty entry stays a level
      {{"0", "500"}, "0,500,"},
      {{"0"}, "0,"},
      {{}, ""},
      {{"0", " 500\n"}, "0, 500\n,"},
  };
  for (const auto& c : cases) EXPECT_EQ(editor::format_periods(c.entries), c.text);

  // Reading and writing back adds the final comma; the write replaces the file whole.
  test_support::TempDir dir;
  put(dir.path() / "bpm.txt", "0,500");
  ASSERT_TRUE(editor::write_periods(dir.path(), editor::read_periods(dir.path())).has_value());
  EXPECT_EQ(get(dir.path() / "bpm.txt"), "0,500,");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";

  // A folder that cannot be written keeps its old file and says why.
  if (::geteuid() != 0) {
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const auto r = editor::write_periods(dir.path(), {"0", "400"});
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(get(dir.path() / "bpm.txt"), "0,500,");
  }
}

}  // namespace
