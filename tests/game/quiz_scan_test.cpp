// What the music quiz reads from the packs folder: fingerprints of the packs' sounds, the pack
// classes they and the folded names make, and the pool of music pieces. Packs are built as tables
// of names and file contents in a temporary packs folder.
#include "minis/quiz_scan.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace quiz = kelmoran::minis::quiz;

using Files = std::map<std::string, std::string>;  // stem -> contents of "<stem>.ogg"
using Classes = std::map<std::string, std::string>;

struct Pack {
  std::string name;
  Files files;
};

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string hex(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// `size` bytes of 'm', the last one replaced by `last`.
std::string long_file(std::size_t size, char last) {
  std::string s(size, 'm');
  s.back() = last;
  return s;
}

class PacksFolder {
public:
  fs::path packs() const { return dir_ / "packs"; }
  void add(const Pack& pack) {
    fs::create_directories(packs() / pack.name);
    for (const auto& [stem, bytes] : pack.files) write(packs() / pack.name / (stem + ".ogg"), bytes);
  }
  fs::path outside() const { return dir_ / "outside"; }

private:
  test_support::TempDir dir_{"kelmoran-quiz"};
};

TEST(QuizFingerprint, SipHash13WithTheZeroKeyMatchesThePublishedValues) {
  EXPECT_EQ(hex(quiz::siphash13("")), "d1fba762150c532c");
  EXPECT_EQ(hex(quiz::siphash13("abc")), "c03bc3a0042630f2");
}

TEST(QuizFingerprint, SizeAndTheHashOfTheFirst32KiB) {
  PacksFolder f;
  const fs::path dir = f.packs();
  write(dir / "abc.ogg", "abc");
  write(dir / "empty.ogg", "");
  const std::string big = long_file(40000, 'x');
  write(dir / "big.ogg", big);
  write(dir / "exact.ogg", std::string(quiz::kPrintBytes, 'q'));
  fs::create_directories(dir / "folder.ogg");
  ASSERT_EQ(::mkfifo((dir / "pipe.ogg").c_str(), 0600), 0);  // opening it must not wait for a writer
  fs::create_symlink(dir / "abc.ogg", dir / "link.ogg");
  struct Case {
    const char* file;
    std::optional<std::string> print;
  };
  const Case cases[] = {
      {"abc.ogg", "3:c03bc3a0042630f2"},
      {"big.ogg", "40000:" + hex(quiz::siphash13(std::string_view(big).substr(0, quiz::kPrintBytes)))},
      {"exact.ogg", "32768:" + hex(quiz::siphash13(std::string(quiz::kPrintBytes, 'q')))},
      {"empty.ogg", std::nullopt},
      {"missing.ogg", std::nullopt},
      {"folder.ogg", std::nullopt},
      {"pipe.ogg", std::nullopt},
      {"link.ogg", std::nullopt},  // a link is not followed: it could lead out of the packs folder
  };
  for (const auto& c : cases) EXPECT_EQ(quiz::fingerprint(dir / c.file), c.print) << c.file;
}

TEST(QuizNames, NormalisedForGrouping) {
  const std::pair<const char*, const char*> cases[] = {
      {"Rock (2)", "rock"},
      {"Rock copy 2", "rock"},
      {"Rock - Copia", "rock"},
      {"rock_duplicate (3)", "rock"},
      {"ROCK_DUPLICATE (3)", "rock"},
      {"Rockcopy", "rock"},
      {"Rock 2", "rock2"},
      {"Čaj", "caj"},
      {"Canción", "cancion"},
      {"Rock (2) copy (3)", "rock"},          // passes repeat until nothing changes
      {"Rock\u00a0(2)\u2003", "rock"},        // Unicode spaces count as spaces
      {"Rock copy ()", "rockcopy"},           // empty parentheses are no copy's number
      {"Rock copy (2a)", "rockcopy2a"},
      {"Jazz-Duplicado 3", "jazz"},
      {"copy", ""},
      {"@@@ !!", ""},
      {"Straße", "strae"},                    // only ASCII letters and digits are kept
  };
  for (const auto& [name, normalised] : cases) EXPECT_EQ(quiz::normalise(name), normalised) << name;
}

TEST(QuizClasses, FindPointsOnlyTheNameAskedAtItsRoot) {
  Classes parents = {{"a", "a"}, {"b", "a"}, {"c", "b"}, {"d", "c"}};
  EXPECT_EQ(quiz::find(parents, "d"), "a");
  EXPECT_EQ(parents, (Classes{{"a", "a"}, {"b", "a"}, {"c", "b"}, {"d", "a"}}));
}

struct ClassCase {
  const char* name;
  std::vector<Pack> packs;  // in the order given to the grouping
  Classes classes;
};

const std::string kBigB = long_file(40000, 'b');
const std::string kBigC = long_file(40000, 'c');

const ClassCase kClassCases[] = {
    {"identical probed sounds join whatever the names",
     {{"Alpha", {{"1music", "x"}, {"a2", "y"}, {"name", "n"}}}, {"Zulu", {{"1music", "x"}, {"a2", "y"}, {"name", "n"}}}},
     {{"Alpha", "Alpha"}, {"Zulu", "Alpha"}}},
    {"a difference past the hashed start with the same size is not seen",
     {{"Alpha", {{"1music", kBigB}}}, {"Zulu", {{"1music", kBigC}}}},
     {{"Alpha", "Alpha"}, {"Zulu", "Alpha"}}},
    {"a different size alone separates",
     {{"Alpha", {{"1music", kBigB}}}, {"Zulu", {{"1music", kBigB + "m"}}}},
     {{"Alpha", "Alpha"}, {"Zulu", "Zulu"}}},
    {"one more probed sound separates",
     {{"Alpha", {{"1music", "x"}}}, {"Zulu", {{"1music", "x"}, {"2music", "y"}}}},
     {{"Alpha", "Alpha"}, {"Zulu", "Zulu"}}},
    {"sounds that are not probed are not compared",
     {{"Alpha", {{"4music", "x"}, {"a4", "y"}}}, {"Zulu", {{"4music", "x"}, {"a4", "y"}}}},
     {{"Alpha", "Alpha"}, {"Zulu", "Zulu"}}},
    {"empty sounds give no fingerprint",
     {{"Alpha", {{"1music", ""}, {"loop", ""}}}, {"Zulu", {{"1music", ""}, {"loop", ""}}}},
     {{"Alpha", "Alpha"}, {"Zulu", "Zulu"}}},
    {"copies by name, a numbered pack stays apart",
     {{"Jazz", {}}, {"Jazz 2", {}}, {"Jazz copy", {}}, {"Jazz-Duplicado 3", {}}, {"jazz (1)", {}}},
     {{"Jazz", "Jazz"}, {"Jazz 2", "Jazz 2"}, {"Jazz copy", "Jazz"}, {"Jazz-Duplicado 3", "Jazz"}, {"jazz (1)", "Jazz"}}},
    {"names that fold to nothing group by fingerprint only",
     {{"!!!", {}}, {"???", {}}, {"copy", {{"fail", "f"}}}, {"***", {{"fail", "f"}}}},
     {{"!!!", "!!!"}, {"???", "???"}, {"copy", "copy"}, {"***", "copy"}}},
    // "beta (2)" first joins Alpha by its sound; then, by its name, its whole tree (Alpha's
    // included) joins the tree of Beta, the earlier pack of that name.
    {"a chain of copies is one class",
     {{"Alpha", {{"loop", "p"}}}, {"Beta", {}}, {"beta (2)", {{"loop", "p"}}}},
     {{"Alpha", "Beta"}, {"Beta", "Beta"}, {"beta (2)", "Beta"}}},
    {"no packs", {}, {}},
};

class QuizClassTable : public ::testing::TestWithParam<ClassCase> {};

TEST_P(QuizClassTable, GroupsCopiesOfOnePack) {
  const ClassCase& c = GetParam();
  PacksFolder f;
  std::vector<std::string> names;
  for (const auto& p : c.packs) {
    f.add(p);
    names.push_back(p.name);
  }
  EXPECT_EQ(quiz::pack_classes(f.packs(), names), c.classes);
}

INSTANTIATE_TEST_SUITE_P(Quiz, QuizClassTable, ::testing::ValuesIn(kClassCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Only what lies inside the packs folder is read: a pack folder that is a link, or a sound that
// is a link, counts as missing.
TEST(QuizClasses, LinksOutOfThePacksFolderAreNotRead) {
  PacksFolder f;
  f.add({"Real", {{"1music", "x"}}});
  write(f.outside() / "pack" / "1music.ogg", "x");
  fs::create_directories(f.packs() / "Linked sound");
  fs::create_symlink(f.outside() / "pack" / "1music.ogg", f.packs() / "Linked sound" / "1music.ogg");
  fs::create_directory_symlink(f.outside() / "pack", f.packs() / "Linked folder");
  const std::vector<std::pair<std::string, std::int64_t>> packs = {{"Linked folder", 1}, {"Linked sound", 1}, {"Real", 1}};
  const quiz::Scan scan = quiz::scan(f.packs(), packs);
  EXPECT_EQ(scan.classes, (Classes{{"Linked folder", "Linked folder"}, {"Linked sound", "Linked sound"}, {"Real", "Real"}}));
  ASSERT_EQ(scan.songs.size(), 1u);
  EXPECT_EQ(scan.songs[0].pack, "Real");
}

TEST(QuizPool, TheMusicOfTheLevelsReachedThenLoopAndFail) {
  PacksFolder f;
  const Files files = {{"1music", "1"}, {"2music", "2"}, {"3music", "3"}, {"10music", "10"}, {"01music", "01"},
                       {"0music", "0"},  {"loop", "l"},   {"fail", "f"},   {"a2", "a"}};
  f.add({"Pack", files});
  f.add({"Bare", {{"1music", ""}}});  // an empty file is asked all the same, without a fingerprint
  fs::create_directories(f.packs() / "Odd" / "1music.ogg");
  fs::create_symlink(f.packs() / "Pack" / "loop.ogg", f.packs() / "Odd" / "loop.ogg");
  write(f.packs() / "Odd" / "fail.ogg", "odd");
  struct Case {
    std::vector<std::pair<std::string, std::int64_t>> packs;
    std::vector<std::string> songs;  // "<pack>/<stem>"
  };
  const Case cases[] = {
      {{{"Pack", 2}}, {"Pack/1music", "Pack/2music", "Pack/loop", "Pack/fail"}},
      {{{"Pack", 10}}, {"Pack/1music", "Pack/2music", "Pack/3music", "Pack/10music", "Pack/loop", "Pack/fail"}},
      {{{"Bare", 1}, {"Pack", 1}}, {"Bare/1music", "Pack/1music", "Pack/loop", "Pack/fail"}},
      // A folder or a link in a music file's place is skipped.
      {{{"Odd", 1}}, {"Odd/fail"}},
      {{{"Gone", 3}}, {}},
  };
  for (const auto& c : cases) {
    const quiz::Scan scan = quiz::scan(f.packs(), c.packs);
    std::vector<std::string> songs;
    for (const auto& song : scan.songs) {
      songs.push_back(song.pack + "/" + song.stem);
      EXPECT_EQ(song.fingerprint, quiz::fingerprint(f.packs() / song.pack / (song.stem + ".ogg"))) << songs.back();
    }
    EXPECT_EQ(songs, c.songs);
  }
}

// A best level near the top of the range, as an imported save may claim, lists the folder once
// like any other.
TEST(QuizPool, AHugeBestLevelCostsNothing) {
  PacksFolder f;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  f.add({"Pack", {{"1music", "1"}, {std::to_string(kMax) + "music", "top"}, {"99999999999999999999music", "over"}}});
  const quiz::Scan scan = quiz::scan(f.packs(), {{"Pack", kMax}});
  std::vector<std::string> stems;
  for (const auto& song : scan.songs) stems.push_back(song.stem);
  EXPECT_EQ(stems, (std::vector<std::string>{"1music", std::to_string(kMax) + "music"}));
}

}  // namespace
