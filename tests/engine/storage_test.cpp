/*
 * Checks Storage, a JSON object kept in a file, against a fresh temporary folder per test: open_at
 * reads the file, get returns text values, and set changes memory and writes the whole object
 * back. The StoreTest fixture collects logged warnings, so each test asserts the bytes on disk and
 * the exact warnings together. A damaged file is left alone on reading and is copied aside once,
 * as save.json.corrupt- plus a timestamp, by the first write. Further tests cover background
 * writes held at the disk, failing and blocked targets, a symlink at the temporary's name, path
 * choice from environment variables, and the temporary-name helpers.
 */
#include "log/log.hpp"
#include "settings/settings.hpp"
#include "storage/durable.hpp"
#include "storage/storage.hpp"
#include "support/held_writes.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorvane::storage::Json;
using quorvane::storage::Storage;

namespace {

// Reads in binary so comparisons see the exact bytes, including carriage returns and a missing
// final newline.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Truncates before writing, so refilling a path replaces its text; binary mode keeps bytes such as
// the byte-order mark unchanged.
void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Looks only at the folder's own entries and matches on the prefix alone, so the timestamp in a
// copy's name need not be known.
std::vector<fs::path> corrupt_copies(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with("save.json.corrupt-")) found.push_back(e.path());
  }
  return found;
}

// A fresh folder per test, and the warnings logged while it lives.
class StoreTest : public ::testing::Test {
protected:
  // The name joins the test's name and the process id, and any leftover from an earlier run is
  // removed first, so every test starts with an empty folder.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelmoran-store-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    store_ = dir_ / "save.json";
    // Only Warn records are kept; several tests count them, so an extra warning from the store
    // fails them.
    quorvane::log::set_sink([this](const quorvane::log::Record& r) {
      if (r.level == quorvane::log::Level::Warn) warnings_.push_back(r.message);
    });
  }
  void TearDown() override {
    // The sink captures this, so it is cleared before the fixture goes; otherwise a later log call
    // would push into a destroyed vector. The error_code form keeps a failed cleanup from
    // throwing.
    quorvane::log::set_sink(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  fs::path store_;
  std::vector<std::string> warnings_;
};

using EnvGuard = test_support::ScopedEnv;

}  // namespace

TEST_F(StoreTest, ReadingKeepsObjectsOnlyAndSetsDamagedFilesAsideBeforeTheFirstWrite) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected_dump;  // the values read; nothing means an empty store
    bool kept_aside;                           // the original is copied aside by the first write
  };
  // Depth counts the object plus the arrays: deep_ok nests 1 + 63 = 64 levels and is read,
  // too_deep nests 65 and counts as damaged.
  const std::string deep_ok = std::string("{\"a\":") + std::string(63, '[') + std::string(63, ']') + "}";
  const std::string too_deep = std::string("{\"a\":") + std::string(64, '[') + std::string(64, ']') + "}";
  // Valid objects are dumped compactly in file order, not sorted by key; an empty file reads as an
  // empty store and is not copied aside, while each other unreadable text here is.
  const Case cases[] = {
      {"object in file order", R"({"b":"x","a":3, "c":{"d":[1]}})", R"({"b":"x","a":3,"c":{"d":[1]}})", false},
      {"trailing whitespace", "{\"a\":1} \t\r\n", R"({"a":1})", false},
      {"empty file", "", std::nullopt, false},
      {"array", "[]", std::nullopt, true},
      {"text", "\"hello\"", std::nullopt, true},
      {"second object after", R"({"a":1}{"b":2})", std::nullopt, true},
      {"other text after", R"({"a":1} x)", std::nullopt, true},
      {"truncated", R"({"a":)", std::nullopt, true},
      {"byte order mark", "\xEF\xBB\xBF{}", std::nullopt, true},
      {"comment", "{} // note", std::nullopt, true},
      {"invalid UTF-8 in a string", "{\"a\":\"\xC3\x28\"}", std::nullopt, true},
      {"deep but allowed", deep_ok, deep_ok, false},
      {"too deep", too_deep, std::nullopt, true},
      {"100000 open brackets", std::string(100000, '['), std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case clears the folder so copies left by the previous case are not counted.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    spit(store_, c.text);
    Storage store = Storage::open_at(store_);
    if (c.expected_dump) {
      EXPECT_EQ(store.values.dump(), *c.expected_dump);
    } else {
      EXPECT_TRUE(store.values.empty());
    }
    // Copies are looked for only after this set, because the first write, not the read, sets a
    // damaged file aside.
    store.set("packDirectory", "/packs");
    const auto copies = corrupt_copies(dir_);
    if (c.kept_aside) {
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(slurp(copies[0]), c.text);
    } else {
      EXPECT_TRUE(copies.empty());
    }
    // Whatever the original held, a reopened store returns the new value, so a damaged file does
    // not block saving.
    EXPECT_EQ(Storage::open_at(store_).get("packDirectory"), "/packs");
  }
}

TEST_F(StoreTest, GetReturnsOnlyTexts) {
  // Only string members count: the number, the null and the object all read as absent rather than
  // being converted.
  spit(store_, R"({"packDirectory":3,"fallbackSavePath":"/fb","n":null,"o":{}})");
  const Storage store = Storage::open_at(store_);
  EXPECT_EQ(store.get("packDirectory"), std::nullopt);
  EXPECT_EQ(store.get("fallbackSavePath"), "/fb");
  EXPECT_EQ(store.get("n"), std::nullopt);
  EXPECT_EQ(store.get("o"), std::nullopt);
  EXPECT_EQ(store.get("missing"), std::nullopt);
}

TEST_F(StoreTest, WritesTwoSpaceObjectInInsertionOrderWithoutTrailingNewline) {
  spit(store_, "[]");
  Storage store = Storage::open_at(store_);
  store.set("packDirectory", "/home/p/packs");
  EXPECT_EQ(slurp(store_), "{\n  \"packDirectory\": \"/home/p/packs\"\n}");

  auto settings = quorvane::settings::Settings::with_engine_defaults({});
  // save adds a nested settings object between the two sets, so the expected text shows nested
  // values keep their place in insertion order too.
  settings.save(store);
  store.set("fallbackSavePath", "/fb");
  store.set("packDirectory", "/other");  // replaced in place, not moved to the end
  // Every number's digits are pinned, so any change in how numbers are formatted fails here.
  EXPECT_EQ(slurp(store_),
            "{\n"
            "  \"packDirectory\": \"/other\",\n"
            "  \"settings\": {\n"
            "    \"volume-master\": 1.0,\n"
            "    \"volume-sfx\": 1.0,\n"
            "    \"volume-music\": 0.800000011920929,\n"
            "    \"volume-ui\": 1.0,\n"
            "    \"volume-voice\": 1.0,\n"
            "    \"language\": \"\"\n"
            "  },\n"
            "  \"fallbackSavePath\": \"/fb\"\n"
            "}");
  // The temporary used for the write must be gone once set returns.
  EXPECT_FALSE(fs::exists(dir_ / "save.json.tmp"));

  const Storage again = Storage::open_at(store_);
  // Values read back equal those in memory, so the written form round-trips.
  EXPECT_EQ(again.values, store.values);
  EXPECT_EQ(again.get("fallbackSavePath"), "/fb");
}

TEST_F(StoreTest, DamagedStoreIsKeptOnceWithAWarning) {
  spit(store_, "{\"packDirectory\": \"/mine\",");  // cut short by a crash of some editor
  Storage store = Storage::open_at(store_);
  EXPECT_TRUE(warnings_.empty()) << "reading alone changes nothing on disk";
  // Two writes, yet one copy and one warning below: the damaged text is set aside only once.
  store.set("packDirectory", "/a");
  store.set("fallbackSavePath", "/b");
  const auto copies = corrupt_copies(dir_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(slurp(copies[0]), "{\"packDirectory\": \"/mine\",");
  ASSERT_EQ(warnings_.size(), 1u);
  // The warning names the copy so the player can find the kept text.
  EXPECT_NE(warnings_[0].find(copies[0].filename().string()), std::string::npos) << warnings_[0];
  // The name carries the UTC time down to milliseconds.
  EXPECT_TRUE(copies[0].filename().string().ends_with("Z"));
  // The length matches a sample name holding date, time and milliseconds, so the stamp has a fixed
  // width.
  EXPECT_EQ(copies[0].filename().string().size(), std::string("save.json.corrupt-2026-12-10T11-37-56-123Z").size());
  EXPECT_EQ(Storage::open_at(store_).get("fallbackSavePath"), "/b");

  // A new start that reads the now valid store keeps nothing further.
  Storage::open_at(store_).set("packDirectory", "/c");
  EXPECT_EQ(corrupt_copies(dir_).size(), 1u);
}

TEST_F(StoreTest, BackgroundWritesWaitOnNoDiskAndLeaveTheNewestTextLast) {
  spit(store_, "{");  // damaged: kept aside by the writer before the first write
  Storage store = Storage::open_at(store_);
  // From here on set hands text to a background writer instead of waiting for the disk.
  store.write_in_background();
  // HeldWrites comes from test support; here it keeps the first write from finishing until release
  // is called.
  test_support::HeldWrites held;
  store.set("a", "1");
  ASSERT_TRUE(held.wait_for("save.json"));  // the first text is stuck in the disk
  store.set("a", "2");                       // these return at once, and coalesce
  store.set("b", "3");
  // written stays false while any version is still pending.
  EXPECT_FALSE(store.written());
  EXPECT_EQ(slurp(store_), "{");
  held.release();
  // True means the newest text reached the disk before the 60 second deadline.
  ASSERT_TRUE(store.wait_written(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(slurp(store_), "{\n  \"a\": \"2\",\n  \"b\": \"3\"\n}");
  ASSERT_EQ(corrupt_copies(dir_).size(), 1u);
  EXPECT_EQ(slurp(corrupt_copies(dir_)[0]), "{");
  // Three sets produced two writes: the one with a set to 1, then one carrying both later sets.
  EXPECT_EQ(held.arrived(), (std::vector<std::string>{"save.json", "save.json"})) << "one write per version left";
}

TEST_F(StoreTest, LeavingWithAStalledDiskWaitsOnlyUntilTheDeadlineAndSaysWhatWasNotWritten) {
  test_support::HeldWrites held;
  {
    Storage store = Storage::open_at(store_);
    store.write_in_background();
    store.set("a", "1");
    ASSERT_TRUE(held.wait_for("save.json"));
    // False: the deadline passed with text still unwritten.
    EXPECT_FALSE(store.settle_at_exit(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    // The last copy going waits no longer than the deadline that already passed.
  }
  // Said once, naming the file, though both the exit's wait and the last copy gave up on it.
  std::vector<std::string> said;
  for (const auto& w : warnings_) {
    if (w.find("not written before leaving") != std::string::npos) said.push_back(w);
  }
  // Both waits gave up, yet exactly one warning mentions it, and it names the store's path.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(store_.string()), std::string::npos) << said[0];
  // The held write never finished, so no store file appeared.
  EXPECT_FALSE(fs::exists(store_));
}

TEST_F(StoreTest, TemporaryNeverFollowsAPlantedLink) {
  const fs::path victim = dir_ / "victim.txt";
  spit(victim, "precious");
  // A symlink already sits at the name the store uses for its temporary, pointing at another file.
  fs::create_symlink(victim, dir_ / "save.json.tmp");
  Storage store = Storage::open_at(store_);
  store.set("packDirectory", "/p");
  // The linked file keeps its text and the store is a regular file, so the write did not go
  // through the link.
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(store_));
  EXPECT_EQ(Storage::open_at(store_).get("packDirectory"), "/p");
  // symlink_status looks at the link itself, so this shows the link was removed, not just its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "save.json.tmp")));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(StoreTest, FailedWriteLogsItsErrorAndKeepsValuesInMemory) {
  spit(dir_ / "file", "x");
  // The parent path is a regular file, so the write fails with the system's "Not a directory"
  // error, which the message must quote after the path.
  const fs::path bad = dir_ / "file" / "save.json";  // its folder is a file
  Storage store = Storage::open_at(bad);
  store.set("packDirectory", "/p");
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_TRUE(warnings_[0].starts_with("storage: could not write " + bad.string() + ": ")) << warnings_[0];
  EXPECT_NE(warnings_[0].find("Not a directory"), std::string::npos) << warnings_[0];
  EXPECT_EQ(store.get("packDirectory"), "/p");
  // dirty is cleared even by a failed write, so flush makes no new attempt until the next change.
  EXPECT_FALSE(store.dirty);
  store.flush();  // nothing changed since the failed attempt: no new attempt
  EXPECT_EQ(warnings_.size(), 1u);
}

TEST_F(StoreTest, StoreThatCannotBeCopiedIsNotOverwritten) {
  fs::create_directories(store_);  // a folder where the file should be: it can be neither read nor copied
  Storage store = Storage::open_at(store_);
  EXPECT_TRUE(store.values.empty());
  store.set("packDirectory", "/p");
  // The folder is left in place; only memory holds the new value.
  EXPECT_TRUE(fs::is_directory(store_));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("not overwriting"), std::string::npos) << warnings_[0];
  EXPECT_EQ(store.get("packDirectory"), "/p");
}

TEST_F(StoreTest, InMemoryStoreWritesNothing) {
  // Built without a path, the store keeps values in memory only.
  Storage store;
  store.set("packDirectory", "/p");
  EXPECT_EQ(store.get("packDirectory"), "/p");
  EXPECT_FALSE(fs::exists("save.json.tmp"));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(StoreTest, DataDirVariableChoosesTheFolderAndTheFirstWriteCreatesIt) {
  // Each guard puts its variable back when the test ends.
  EnvGuard data("QUORVANE_DATA_DIR");
  EnvGuard xdg("XDG_DATA_HOME");
  EnvGuard home("HOME");
  const fs::path missing = dir_ / "not" / "yet";
  data.set(missing.c_str());
  // The data-dir variable names the folder itself; the name passed is not appended to it.
  Storage store = Storage::open("kelmoran");
  EXPECT_EQ(store.path, missing / "save.json");
  // The folder does not exist yet; this first write creates both levels.
  store.set("packDirectory", "/p");
  EXPECT_EQ(Storage::open_at(missing / "save.json").get("packDirectory"), "/p");

  // An empty data dir counts as set and gives a bare relative save.json; a set data dir wins over
  // XDG_DATA_HOME; a relative XDG_DATA_HOME is ignored in favour of HOME/.local/share/<name>.
  struct Case {
    const char* data_dir;  // null: unset
    const char* xdg;       // null: unset
    fs::path expected;
  } cases[] = {
      {"", nullptr, "save.json"},
      {"/d", "/x", "/d/save.json"},
      {nullptr, "/x", "/x/kelmoran/save.json"},
      {nullptr, "relative", "/h/.local/share/kelmoran/save.json"},
      {nullptr, nullptr, "/h/.local/share/kelmoran/save.json"},
  };
  // HOME is fixed so the fallback paths are known.
  home.set("/h");
  for (const Case& c : cases) {
    // A null field unsets the variable, so no case inherits the previous one's value.
    c.data_dir ? data.set(c.data_dir) : data.unset();
    c.xdg ? xdg.set(c.xdg) : xdg.unset();
    EXPECT_EQ(quorvane::storage::default_path("kelmoran"), c.expected)
        << (c.data_dir ? c.data_dir : "(unset)") << " " << (c.xdg ? c.xdg : "(unset)");
  }
}

// A write's temporary is named after its target and owner, and the owner's leftovers are found
// by that name alone: other hidden files, look-alikes and folders stay.
TEST_F(StoreTest, TemporariesAreNamedByTargetAndOwnerAndOnlyTheyAreRemoved) {
  using quorvane::storage::is_temp_name;
  // The temporary sits beside its target, named by a leading dot, the target's name and
  // ".<owner>-tmp".
  EXPECT_EQ(quorvane::storage::temp_beside(dir_ / "bpm.txt", "kelmoran"), dir_ / ".bpm.txt.kelmoran-tmp");
  // A temp name needs the leading dot, a non-empty target name, this owner and the exact -tmp
  // ending; each false row breaks one of these.
  const struct {
    const char* name;
    bool temp;
  } names[] = {
      {".bpm.txt.kelmoran-tmp", true}, {".a1.ogg.kelmoran-tmp", true}, {"bpm.txt.kelmoran-tmp", false},
      {"..kelmoran-tmp", false},       {".kelmoran-tmp", false},       {".bpm.txt.other-tmp", false},
      {".bpm.txt.kelmoran-tmp2", false}, {".hidden", false},           {"a1.ogg", false},
  };
  for (const auto& n : names) {
    EXPECT_EQ(is_temp_name(n.name, "kelmoran"), n.temp) << n.name;
    // Every name is also created as a file, so the removal below can be checked against the table.
    spit(dir_ / n.name, "x");
  }
  fs::create_directories(dir_ / "sub");
  spit(dir_ / "sub" / ".bpm.txt.kelmoran-tmp", "x");      // below the folder: not touched
  fs::create_directories(dir_ / ".music.kelmoran-tmp");   // a folder of that name: not ours
  fs::create_symlink(dir_ / "a1.ogg", dir_ / ".a2.ogg.kelmoran-tmp");  // a link goes, its target stays

  // 3 is the two true rows plus the link; the folder of that name and the file inside sub are
  // left.
  EXPECT_EQ(quorvane::storage::remove_temps(dir_, "kelmoran"), 3u);
  for (const auto& n : names) EXPECT_EQ(fs::exists(dir_ / n.name), !n.temp) << n.name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / ".a2.ogg.kelmoran-tmp")));
  EXPECT_EQ(slurp(dir_ / "a1.ogg"), "x");
  EXPECT_TRUE(fs::exists(dir_ / "sub" / ".bpm.txt.kelmoran-tmp"));
  EXPECT_TRUE(fs::is_directory(dir_ / ".music.kelmoran-tmp"));
  // A missing folder gives 0 rather than an error.
  EXPECT_EQ(quorvane::storage::remove_temps(dir_ / "missing", "kelmoran"), 0u);
}
