// The save file: its encoding, strict Base64, the order in which saves are found at start,
// setting damaged saves aside, and a write that survives being killed at any moment.
#include "game/state_fixtures.hpp"
#include "state/base64.hpp"
#include "state/save.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using kelmoran::player::Player;
using kelmoran::player::StartupLoad;
namespace base64 = kelmoran::state::base64;

using namespace state_fixtures;

namespace {

std::string latin1_of(const std::string& save_text) { return base64::decode(save_text).value(); }

Player with_cash(std::int64_t cash) {
  Player p;
  p.kelmcoins = cash;
  return p;
}

std::string save_text(std::int64_t cash) { return with_cash(cash).encode().value(); }

void set_mtime(const fs::path& p, std::time_t secs, long nsec) {
  struct timespec times[2] = {{secs, nsec}, {secs, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

}  // namespace

TEST(SaveText, DefaultPlayerDecodesByHandToTheDocumentedJson) {
  const std::string text = Player::default_().encode().value();
  EXPECT_EQ(text.find_first_of("\n\r "), std::string::npos);
  EXPECT_EQ(latin1_of(text),
            R"({"kelmcoins":0,"pack":"default","allowSave":false,"save":{},"unlocks":{"default":{"level":0,"fails":0,"win":false,"average":0.0}},"actionLimit":0,"sayScore":false,"interrupt":false,"musicVolume":1.0,"safeguards":0,"stats":{},"minis":{},"ach":{},"missions":{},"missionCredits":0,"freeplayUsed":{},"togetherPromo":0})");
}

TEST(SaveText, CharactersAboveLatin1BecomeEscapesAndComeBack) {
  struct Case {
    const char* name;  // UTF-8
    const char* stored;
  } cases[] = {
      {"caf\xC3\xA9", "\"togetherName\":\"caf\xE9\""},
      {"5\xE2\x82\xAC", "\"togetherName\":\"5\\u20ac\""},
      {"\xF0\x9F\x8E\xB5", "\"togetherName\":\"\\ud83c\\udfb5\""},
  };
  for (const auto& c : cases) {
    Player p;
    p.togetherName = c.name;
    const std::string text = p.encode().value();
    EXPECT_NE(latin1_of(text).find(c.stored), std::string::npos) << c.name;
    const auto back = Player::decode(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, p);
  }
}

TEST(SaveText, DecodeIsTolerantOfLayoutButNotOfContent) {
  Player p = with_cash(42);
  p.togetherName = "Zoë";
  std::string text = p.encode().value();
  std::string wrapped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 10 == 0) wrapped += "\n\t  \xC2\xA0";  // line breaks, tabs and a no-break space
    wrapped += text[i];
  }
  EXPECT_EQ(Player::decode(wrapped).value(), p);
  while (!text.empty() && text.back() == '=') text.pop_back();
  EXPECT_EQ(Player::decode(text).value(), p);

  EXPECT_EQ(Player::decode(base64::encode("[1,2]")).error(), "the save does not hold a player");
  const auto bad = Player::decode(base64::encode("{\"a\":\n  tru}"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("at line 2 column"), std::string::npos) << bad.error();
  EXPECT_FALSE(Player::decode("\xFF\xFE").has_value());  // another encoding: fails at Base64, no crash
  EXPECT_FALSE(Player::decode(base64::encode(std::string(100000, '['))).has_value());
}

// The reader builds the tree the JSON library's own ordered parse builds, also for objects far
// larger than a few members: a repeated key keeps its first place and its last value, the
// achievements and the carried keys keep their order, and what the library refuses is refused.
TEST(SaveText, ReadsLikeTheLibrarysOwnTreeAtEverySize) {
  const auto members = [](const std::string& prefix, int n, const std::string& value) {
    std::string out;
    for (int i = 0; i < n; ++i) out += fmt::format("{}\"{}{}\":{}", i > 0 ? "," : "", prefix, (i * 7919) % n, value);
    return out;
  };
  const std::string cases[] = {
      // Small objects, searched member by member.
      R"({"ach":{"b":"b","a":"a","b":"again"},"zz":1,"kelmcoins":3,"zz":{"x":1,"x":[2]}})",
      // Achievements beyond the few searched one by one, one earned twice (its place is kept, its
      // text replaced) and one whose repeat is not a text (then dropped).
      "{\"ach\":{" + members("a", 40, "\"t\"") + R"(,"a3":"again","a5":7}})",
      // Many carried keys, repeated ones among them, one holding a large nested object.
      "{" + members("k", 60, "1") + R"(,"k10":"last","deep":{)" + members("d", 50, "null") + R"(,"d1":true},"k59":[]})",
      // Many packs, one with many keys of its own and repeats; many counters and games.
      "{\"unlocks\":{" + members("p", 70, R"({"level":2,"win":true})") + R"(,"p1":{)" + members("x", 30, "0") +
          R"(,"level":9,"x2":"two"}},"stats":{)" + members("s", 40, "5") + R"(,"s0":6},"minis":{)" +
          members("m", 20, "true") + "}}",
      // Packs repeated with values of other kinds, containers inside a pack, and "unlocks" itself
      // repeated or of another kind.
      R"({"unlocks":{"a":{"level":1},"b":{"level":2},"a":3,"b":{"win":true,"x":{"y":[1,{"z":2}]},"level":[4]},)"
      R"("c":[{"level":5}],"d":7,"d":{"fails":{"n":1},"fails":2}}})",
      R"({"unlocks":{"a":{}},"kelmcoins":1,"unlocks":{"b":{"level":1}}})",
      R"({"unlocks":{"a":{}},"unlocks":[{"b":{}}],"later":{"unlocks":{"c":{}}}})",
      R"({"unlocks":5})",
      R"({"later":[{"unlocks":{"a":{}}}],"unlocks":{}})",
  };
  for (const auto& json : cases) {
    SCOPED_TRACE(json.substr(0, 80));
    const auto read = Player::decode(base64::encode(json));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, Player::from_json(kelmoran::player::Json::parse(json)));
  }
  for (const char* refused : {R"({"a":1,})", R"({"a":1e999})", R"({"a":1} {})", R"({"a":"\ud800"})"}) {
    EXPECT_FALSE(Player::decode(base64::encode(refused)).has_value()) << refused;
  }
}

TEST(Base64, StrictDecodingTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", true, ""},
      {"QQ==", true, "A"},
      {"QQ", true, "A"},
      {"QUI=", true, "AB"},
      {"QUI", true, "AB"},
      {"QUJD", true, "ABC"},
      {"QR==", false, ""},   // unused bits not zero
      {"QUJ=", false, ""},   // unused bits not zero
      {"QQ=", false, ""},    // half padding
      {"QQ===", false, ""},  // too much padding
      {"QUJD=", false, ""},  // padding where none belongs
      {"Q", false, ""},      // a lone character holds no byte
      {"QQ==QQ==", false, ""},
      {"QU-D", false, ""},   // URL-safe alphabet is not ours
      {"QU_D", false, ""},
      {"QUJ D", false, ""},  // white space is removed before, not here
      {"=", false, ""},
  };
  for (const auto& c : cases) {
    const auto r = base64::decode(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok && r) EXPECT_EQ(*r, c.bytes) << c.text;
  }
  for (std::string s : {"", "A", "AB", "ABC", "ABCD", "\xFF\x00\x80"}) EXPECT_EQ(base64::decode(base64::encode(s)).value(), s);
}

TEST(SaveFiles, TmpPathAndCorruptName) {
  EXPECT_EQ(kelmoran::player::tmp_path("/p/save.kelmoran"), fs::path("/p/save.kelmoran.tmp"));
  EXPECT_EQ(kelmoran::player::corrupt_name(1796903876123), "save.kelmoran.corrupt-2026-12-10T11-57-56-123Z");
}

TEST(SaveFiles, WriteAtomicNeverFollowsALinkAtTheTemporaryName) {
  TempDir d;
  const fs::path victim = d.path() / "victim.txt";
  put(victim, "precious");
  fs::create_symlink(victim, d.path() / "save.kelmoran.tmp");
  ASSERT_TRUE(kelmoran::player::write_atomic(d.path() / "save.kelmoran", "new").has_value());
  EXPECT_EQ(get(victim), "precious");
  EXPECT_EQ(get(d.path() / "save.kelmoran"), "new");
  EXPECT_FALSE(fs::exists(d.path() / "save.kelmoran.tmp"));
}

TEST(SaveFiles, WriteAtomicReportsFailure) {
  TempDir d;
  EXPECT_FALSE(kelmoran::player::write_atomic(d.path() / "missing" / "save.kelmoran", "x").has_value());
  if (::geteuid() != 0) {
    fs::permissions(d.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(kelmoran::player::write_atomic(d.path() / "save.kelmoran", "x").has_value());
  }
}

// A temporary that was not written whole is removed; a complete one stays when only the rename
// failed, since the next load tries it right after the save.
TEST(SaveFiles, WriteAtomicLeavesATemporaryOnlyWhenItIsComplete) {
  const std::string text = save_text(31);
  struct Case {
    const char* what;
    bool file_too_big;      // writing stops short (as on a full disk)
    bool target_is_folder;  // the rename fails
    bool tmp_left;
  };
  const Case cases[] = {
      {"the write stops short", true, false, false},
      {"only the rename fails", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const fs::path save = d.path() / "save.kelmoran";
    if (c.target_is_folder) put(save / "inside");
    tl::expected<void, std::error_code> r;
    if (c.file_too_big) {
      // Files may grow to a few bytes only, with the signal that would kill the process ignored:
      // writes then fail with EFBIG, for root as well.
      struct rlimit old{};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
      struct rlimit small = old;
      small.rlim_cur = 8;
      const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      r = kelmoran::player::write_atomic(save, text);
      ::setrlimit(RLIMIT_FSIZE, &old);
      ::signal(SIGXFSZ, old_handler);
    } else {
      r = kelmoran::player::write_atomic(save, text);
    }
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(fs::exists(d.path() / "save.kelmoran.tmp"), c.tmp_left);
    if (c.tmp_left) EXPECT_EQ(get(d.path() / "save.kelmoran.tmp"), text);
  }
}

// Which candidate loads, what is set aside and what the backup holds afterwards.
TEST(SaveLoad, CandidateOrderTable) {
  const std::string damaged = "@@not a save@@";
  struct Case {
    const char* what;
    std::optional<std::string> main, tmp, backup, fb_main, fb_backup;
    int fb_newer;  // 1: fallback main newer than ours; 0: same time; -1: older
    StartupLoad::Kind kind;
    std::int64_t cash;
    bool main_set_aside;
    std::optional<std::int64_t> backup_after;  // cash in D's backup afterwards
  };
  const Case cases[] = {
      {"nothing at all", {}, {}, {}, {}, {}, 0, StartupLoad::Kind::Nothing, 0, false, {}},
      {"main loads, backup refreshed", save_text(1), {}, save_text(9), {}, {}, 0, StartupLoad::Kind::Loaded, 1, false, 1},
      {"damaged main, complete temporary", damaged, save_text(2), {}, {}, {}, 0, StartupLoad::Kind::Loaded, 2, true, 2},
      {"damaged main, backup kept as is", damaged, {}, save_text(3), {}, {}, 0, StartupLoad::Kind::Loaded, 3, true, 3},
      {"damaged temporary skipped", save_text(4), damaged, {}, {}, {}, 0, StartupLoad::Kind::Loaded, 4, false, 4},
      {"newer fallback first", save_text(5), {}, {}, save_text(6), {}, 1, StartupLoad::Kind::Loaded, 6, false, 6},
      {"newer fallback first, our damaged main set aside", damaged, {}, {}, save_text(6), {}, 1, StartupLoad::Kind::Loaded, 6, true, 6},
      {"same time: ours first", save_text(5), {}, {}, save_text(6), {}, 0, StartupLoad::Kind::Loaded, 5, false, 5},
      {"older fallback after the backup", damaged, {}, save_text(7), save_text(6), {}, -1, StartupLoad::Kind::Loaded, 7, true, 7},
      {"only the fallback's own backup", {}, {}, {}, damaged, save_text(8), -1, StartupLoad::Kind::Loaded, 8, false, 8},
      {"everything damaged", damaged, damaged, damaged, damaged, damaged, 0, StartupLoad::Kind::Damaged, 0, true, {}},
      {"damaged backup only", {}, {}, damaged, {}, {}, 0, StartupLoad::Kind::Damaged, 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    const fs::path d = root.path() / "packs";
    const fs::path f = root.path() / "fallback";
    fs::create_directories(d);
    fs::create_directories(f);
    if (c.main) put(d / "save.kelmoran", *c.main);
    if (c.tmp) put(d / "save.kelmoran.tmp", *c.tmp);
    if (c.backup) put(d / "save.kelmbackup", *c.backup);
    // Half-written temporaries of the backup and of the fallback folder's saves, in every case.
    for (const auto& leftover : {d / "save.kelmbackup.tmp", f / "save.kelmoran.tmp", f / "save.kelmbackup.tmp"}) {
      put(leftover, "c2F2");
    }
    if (c.fb_main) put(f / "save.kelmoran", *c.fb_main);
    if (c.fb_backup) put(f / "save.kelmbackup", *c.fb_backup);
    if (c.main) set_mtime(d / "save.kelmoran", 1'700'000'000, 500);
    if (c.fb_main) set_mtime(f / "save.kelmoran", 1'700'000'000, 500 + c.fb_newer);
    const std::string old_backup = c.backup ? *c.backup : "";

    const auto r = kelmoran::player::startup_load(d, f);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == StartupLoad::Kind::Loaded) {
      ASSERT_TRUE(r.player.has_value());
      EXPECT_EQ(r.player->kelmcoins, c.cash);
    }
    EXPECT_EQ(!r.set_aside.empty(), c.main_set_aside);
    if (c.main_set_aside) {
      EXPECT_FALSE(fs::exists(d / "save.kelmoran"));
      EXPECT_EQ(get(d / r.set_aside), damaged);
      EXPECT_TRUE(r.set_aside.starts_with("save.kelmoran.corrupt-"));
    }
    // The backup's new text is the caller's to write (off the frame).
    if (c.backup_after) {
      // The backup that loaded is already what it should be: nothing new to write.
      const std::string backup = r.backup ? *r.backup : get(d / "save.kelmbackup");
      EXPECT_EQ(Player::decode(backup).value().kelmcoins, *c.backup_after);
    } else {
      EXPECT_FALSE(r.backup.has_value());  // a damaged backup stays where it is
    }
    if (c.backup) EXPECT_EQ(get(d / "save.kelmbackup"), old_backup);
    // Damaged copies other than the main save are never moved.
    if (c.fb_main) EXPECT_TRUE(fs::exists(f / "save.kelmoran"));
    // The temporaries of saves that never finished go once the load has had its pick; the one
    // that loaded stays until the next save replaces it.
    const bool tmp_loaded = c.tmp && *c.tmp != damaged && c.kind == StartupLoad::Kind::Loaded &&
                            r.player->kelmcoins == Player::decode(*c.tmp).value().kelmcoins;
    EXPECT_EQ(fs::exists(d / "save.kelmoran.tmp"), tmp_loaded);
    for (const auto& leftover : {d / "save.kelmbackup.tmp", f / "save.kelmoran.tmp", f / "save.kelmbackup.tmp"}) {
      EXPECT_FALSE(fs::exists(leftover)) << leftover;
    }
  }
}

TEST(SaveLoad, BackupIsAByteCopyOfTheFileThatLoaded) {
  TempDir root;
  const fs::path d = root.path() / "packs";
  const fs::path f = root.path() / "fallback";
  // A hand-wrapped file from the fallback folder: the backup keeps its exact bytes.
  const std::string text = save_text(12);
  const std::string wrapped = text.substr(0, 8) + "\n" + text.substr(8) + "\n";
  put(f / "save.kelmoran", wrapped);
  const auto r = kelmoran::player::startup_load(d, f);
  ASSERT_EQ(r.kind, StartupLoad::Kind::Loaded);
  EXPECT_EQ(r.backup, wrapped);
}

TEST(SaveLoad, UnreadableMainIsSkippedAndSetAside) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir root;
  const fs::path d = root.path();
  put(d / "save.kelmoran", save_text(1));
  fs::permissions(d / "save.kelmoran", fs::perms::none);
  put(d / "save.kelmbackup", save_text(2));
  const auto r = kelmoran::player::startup_load(d, std::nullopt);
  ASSERT_EQ(r.kind, StartupLoad::Kind::Loaded);
  EXPECT_EQ(r.player->kelmcoins, 2);
  EXPECT_FALSE(r.set_aside.empty());
}

// A child process saves in a loop and is killed at random moments; whatever the moment, the
// folder must still hold a save that loads with either the old or the new record.
TEST(SaveCrash, KilledMidSaveAlwaysLeavesALoadableSave) {
  TempDir root;
  const fs::path d = root.path();
  const std::string old_text = save_text(100);
  ASSERT_TRUE(kelmoran::player::write_atomic(d / "save.kelmoran", old_text).has_value());
  Player big = with_cash(200);
  for (int i = 0; i < 400; ++i) big.stats["counter" + std::to_string(i)] = i;  // a few kilobytes
  const std::string new_text = big.encode().value();

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int trial = 0; trial < 40; ++trial) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        (void)kelmoran::player::write_atomic(d / "save.kelmoran", (i % 2 == 0) ? new_text : old_text);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    const auto found = kelmoran::player::load(d, std::nullopt);
    ASSERT_TRUE(found.player.has_value()) << "trial " << trial;
    EXPECT_FALSE(found.main_damaged) << "trial " << trial;
    const auto cash = found.player->kelmcoins;
    EXPECT_TRUE(cash == 100 || cash == 200) << cash;
    if (cash == 200) {
      EXPECT_EQ(*found.player, big);
    }
  }
}
