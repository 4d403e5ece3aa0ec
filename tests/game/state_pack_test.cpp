// Installed packs: "bpm.txt" reading, discovery, sorting and the small counts.
#include "game/state_fixtures.hpp"
#include "state/pack.hpp"
#include "state/text_checks.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
namespace pack = kelmoran::pack;

using namespace state_fixtures;


// Each level_count is one less than the number of comma fields once a final blank field is
// dropped, and never below zero; beat_lengths keeps every field, blank ones included. A field that
// is blank, unparsable, not positive, not finite or out of range becomes 500. For example,
// "600,abc,-3,0,inf,nan,1e400,+250,2.5e2" has nine fields, so it gives 8 levels and lengths 600,
// six 500s, then 250 twice.
TEST(PackBpm, LevelsAndBeatLengthsTable) {
  struct Case {
    const char* text;
    std::uint32_t levels;
    std::vector<double> bpms;
  } cases[] = {
      {"600,500,450", 2, {600, 500, 450}},
      {"600,500,450,", 2, {600, 500, 450, 500}},
      {"600,\n500,\n450,\n", 2, {600, 500, 450, 500}},
      {" 600 ,\t500\r\n", 1, {600, 500}},
      {"600", 0, {600}},
      {"", 0, {500}},
      {",", 0, {500, 500}},
      {"600,abc,-3,0,inf,nan,1e400,+250,2.5e2", 8, {600, 500, 500, 500, 500, 500, 500, 250, 250}},
      {"600,,450", 2, {600, 500, 450}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack::level_count(c.text), c.levels) << c.text;
    EXPECT_EQ(pack::beat_lengths(c.text), c.bpms) << c.text;
  }
}

// With a1, a2 and a4 present the count is 4, so the gap at a3 does not lower it and the a9 folder
// does not raise it. The bpms size of 4 matches the table row for the same text.
TEST(PackFolder, LoadAndCounts) {
  TempDir d;
  const fs::path rock = d.path() / "Rock";
  put(rock / "bpm.txt", "600,500,450,");
  put(rock / "a1.ogg");
  put(rock / "a2.ogg");
  put(rock / "a4.ogg");
  fs::create_directories(rock / "a9.ogg");  // a folder is not a sound
  const auto p = pack::Pack::load(rock);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->name, "Rock");
  EXPECT_EQ(p->levels, 2u);
  EXPECT_EQ(p->actions, 4u);
  EXPECT_EQ(p->bpms.size(), 4u);
  // A trailing slash still yields the folder's own name, not an empty one.
  EXPECT_EQ(pack::Pack::load(rock.string() + "/")->name, "Rock");

  put(d.path() / "Latin" / "bpm.txt", "600,caf\xE9");  // Latin-1 bytes: not UTF-8, so no pack
  EXPECT_FALSE(pack::Pack::load(d.path() / "Latin").has_value());
  EXPECT_FALSE(pack::Pack::load(d.path() / "Missing").has_value());
  // pack_levels reports 0 for a pack that will not load, rather than failing.
  EXPECT_EQ(pack::pack_levels(d.path(), "Latin"), 0u);
  EXPECT_EQ(pack::pack_levels(d.path(), "Rock"), 2u);
}

// Both the packs folder itself and its sibling "outside" hold a bpm.txt. Any name that resolved to
// either of them would therefore be found, so each refused name proves the lookup stayed inside a
// real child folder.
TEST(PackFolder, NamesFromOutsideNeverLeaveThePacksFolder) {
  TempDir d;
  const fs::path packs = d.path() / "packs";
  put(packs / "bpm.txt", "1,2");
  put(d.path() / "outside" / "bpm.txt", "1,2");
  put(packs / "ok" / "bpm.txt", "1,2");
  for (const char* name : {"", ".", "..", "../outside", "ok/..", "/tmp", "a\\b", "ok\n", "o\x01k"}) {
    EXPECT_FALSE(pack::has_pack(packs, name)) << name;
    EXPECT_EQ(pack::pack_levels(packs, name), 0u) << name;
  }
  EXPECT_TRUE(pack::has_pack(packs, "ok"));
  // Plain names are not limited to ASCII: accented letters, spaces and dots pass.
  EXPECT_TRUE(kelmoran::state::text::is_plain_name("Éclair .v2"));
}

// Hidden names, the link back to the top and the file 40 folders down add nothing to the count of
// 5.
TEST(PackFolder, MusicCountSkipsDotsAndLinksAndStopsAtDepth) {
  TempDir d;
  const fs::path p = d.path();
  for (const char* f : {"music.ogg", "music2.ogg", "bgmusic.ogg", "Music.ogg", ".music.ogg", "sub/1music.ogg",
                        ".hidden/music.ogg"}) {
    put(p / f);
  }
  fs::create_directory_symlink(p, p / "loop");          // a link back to the top: never followed
  fs::create_directory_symlink("/", p / "root-music");  // a linked folder named like music counts once
  fs::path deep = p;
  for (int i = 0; i < 40; ++i) deep /= "d";
  put(deep / "music.ogg");
  EXPECT_EQ(pack::count_music(p), 5u);
}

// playable needs a readable bpm.txt with at least one level, so "single" (one field, zero levels)
// and "nobpm" are left out. A linked folder is listed with its target's level count.
TEST(PackList, DiscoveryAndSorting) {
  TempDir d;
  const fs::path packs = d.path();
  put(packs / "Fire" / "bpm.txt", "1,2,3");
  put(packs / "eclair" / "bpm.txt", "1,2");
  put(packs / "\xC3\x89" "clair" / "bpm.txt", "1,2");
  put(packs / "Eclair" / "bpm.txt", "1,2");
  put(packs / "Eclair" / "music.ogg");
  put(packs / "single" / "bpm.txt", "600");
  put(packs / ".dot" / "bpm.txt", "1,2");
  put(packs / "nobpm" / "a1.ogg");
  put(packs / "file.txt", "not a folder");
  fs::create_directory_symlink(packs / "Fire", packs / "linked");
  // Names no later step accepts are never listed: they could not be found when chosen.
  put(packs / "bad\xff" / "bpm.txt", "1,2");
  put(packs / "ctl\x01" / "bpm.txt", "1,2");

  // The three spellings of eclair sit together before Fire, so the order is by folded key. Their
  // fixed order among themselves shows that ties are broken by more than the folded key.
  std::vector<std::pair<std::string, std::uint32_t>> want{
      {".dot", 1}, {"Eclair", 1}, {"eclair", 1}, {"\xC3\x89" "clair", 1}, {"Fire", 2}, {"linked", 2}};
  EXPECT_EQ(pack::playable(packs), want);

  const auto all = pack::installed(packs);
  std::vector<std::string> names;
  for (const auto& i : all) names.push_back(i.name);
  // installed also lists packs with zero levels, which is why "single" appears here but not in
  // playable.
  EXPECT_EQ(names, (std::vector<std::string>{".dot", "Eclair", "eclair", "\xC3\x89" "clair", "Fire", "linked", "single"}));
  EXPECT_EQ(all[1].music, 1u);
  // bpm carries the raw bpm.txt text, not the parsed lengths.
  EXPECT_EQ(all[6].bpm, "600");

  // A missing packs folder gives an empty list, not an error.
  EXPECT_TRUE(pack::playable(packs / "missing").empty());
}

TEST(PackList, SortKeyFolds) {
  EXPECT_EQ(pack::sort_key("\xC3\x89" "clair").first, "eclair");
  EXPECT_EQ(pack::sort_key("\xC4\xB0stanbul").first, "istanbul");                // capital I with dot
  EXPECT_EQ(pack::sort_key("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3").first, "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(pack::sort_key("A\xCC\x8A").first, "a");                              // combining ring removed
  // Pairs compare by the folded first part before anything else, so an accented lowercase name can
  // come before "Fire" even though its first byte, 0xC3, is greater than 'F'.
  EXPECT_LT(pack::sort_key("\xC3\xA9t\xC3\xA9"), pack::sort_key("Fire"));
}

// A pack-file write the game was closed during leaves its temporary in the pack; the start clears
// every pack of them, and nothing else.
TEST(PackFolder, UnfinishedWritesAreClearedFromEveryPack) {
  TempDir root;
  const fs::path packs = root.path();
  for (const char* name : {"rock", "jazz"}) {
    put(packs / name / "bpm.txt", "500,500,");
    put(packs / name / ".bpm.txt.kelmoran-tmp", "500,");
  }
  // A different hidden file in a pack is kept: only the pack writer's exact temporary name is
  // removed.
  put(packs / "jazz" / ".notes", "mine");
  put(packs / ".bpm.txt.kelmoran-tmp", "");  // not in a pack: not the pack writer's
  pack::remove_write_leftovers(packs);
  for (const char* name : {"rock", "jazz"}) {
    EXPECT_FALSE(fs::exists(packs / name / ".bpm.txt.kelmoran-tmp")) << name;
    // The finished bpm.txt is left as it was and is not replaced by the temporary's shorter text.
    EXPECT_EQ(get(packs / name / "bpm.txt"), "500,500,") << name;
  }
  EXPECT_EQ(get(packs / "jazz" / ".notes"), "mine");
  EXPECT_TRUE(fs::exists(packs / ".bpm.txt.kelmoran-tmp"));
}
