// Files from outside that are far larger than any real one: each is refused before it is parsed,
// with a clear log line, and a refused save or settings file is kept aside, never deleted.
#include "game/state_fixtures.hpp"
#include "support/log_capture.hpp"

#include "i18n/i18n.hpp"
#include "storage/durable.hpp"
#include "storage/storage.hpp"
#include "state/pack.hpp"
#include "state/save.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <thread>

using namespace state_fixtures;

namespace {

namespace fs = std::filesystem;

// A file of exactly `size` bytes, repeating `pattern`.
void put_sized(const fs::path& p, std::size_t size, std::string_view pattern) {
  std::string bytes;
  // Reserving the whole size keeps the appends from reallocating; the loop appends whole copies of
  // the pattern and then a cut piece, so the file is exactly size bytes: a size of 10 with "500,"
  // gives "500,500,50".
  bytes.reserve(size);
  while (bytes.size() < size) bytes.append(pattern.substr(0, std::min(pattern.size(), size - bytes.size())));
  put(p, bytes);
}

// Collects the entries of folder whose file name starts with prefix, in directory order; used
// where a kept-aside file gets a name the test cannot know beforehand.
std::vector<fs::path> named_like(const fs::path& folder, std::string_view prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  }
  return out;
}

}  // namespace

TEST(Oversize, EveryOutsideFileIsBoundedBeforeItIsParsed) {
  const std::string good_save = [] {
    kelmoran::player::Player p;
    p.kelmcoins = 7;
    // value() throws if encoding failed, so a broken encoder stops the test here rather than
    // planting an empty save.
    return p.encode().value();
  }();
  // A save that decodes, just larger than the game writes one (encoded here without the bound).
  const std::string huge_save = [] {
    kelmoran::player::Player p;
    p.togetherName = std::string(kelmoran::player::kMaxSaveBytes / 4 * 3, 'a');
    // The largest size_t as the bound lets encode write a save that the game's own bound would
    // refuse.
    return p.encode(std::numeric_limits<std::size_t>::max()).value();
  }();
  // Without this premise the save cases would only test an ordinary load.
  ASSERT_GT(huge_save.size(), kelmoran::player::kMaxSaveBytes);
  // plant writes the files before the log is captured, check runs the loaders under capture, and
  // warned says whether a warning containing "larger than" must appear.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::function<void(const fs::path&)> check;
    bool warned;
  };
  const Case cases[] = {
      {"bpm.txt at its bound still loads",
       [](const fs::path& d) { put_sized(d / "packs" / "p" / "bpm.txt", kelmoran::pack::kMaxBpmBytes, "500,"); },
       [](const fs::path& d) {
         const auto pack = kelmoran::pack::Pack::load(d / "packs" / "p");
         ASSERT_TRUE(pack.has_value());
         // The test expects one level less than the number of "500," pieces in the file.
         EXPECT_EQ(pack->levels, kelmoran::pack::kMaxBpmBytes / 4 - 1);
       },
       false},
      {"bpm.txt of commas one byte over: no pack",
       [](const fs::path& d) { put_sized(d / "packs" / "p" / "bpm.txt", kelmoran::pack::kMaxBpmBytes + 1, ","); },
       [](const fs::path& d) {
         // A refused bpm.txt leaves the pack invisible to all three ways of reaching it: load, the
         // level count and the installed list.
         EXPECT_FALSE(kelmoran::pack::Pack::load(d / "packs" / "p").has_value());
         EXPECT_EQ(kelmoran::pack::pack_levels(d / "packs", "p"), 0u);
         EXPECT_TRUE(kelmoran::pack::installed(d / "packs").empty());
       },
       true},
      {"valid save over its bound: set aside whole, the backup loads",
       [&](const fs::path& d) {
         put(d / "packs" / "save.kelmoran", huge_save);
         put(d / "packs" / "save.kelmbackup", good_save);
       },
       [&](const fs::path& d) {
         // The oversize main save must not stop the load: the backup's 7 kelmcoins come back, and
         // set_aside names a file under packs that still holds the huge save byte for byte.
         const auto r = kelmoran::player::startup_load(d / "packs", std::nullopt);
         ASSERT_EQ(r.kind, kelmoran::player::StartupLoad::Kind::Loaded);
         EXPECT_EQ(r.player->kelmcoins, 7);
         ASSERT_FALSE(r.set_aside.empty());
         EXPECT_EQ(get(d / "packs" / r.set_aside), huge_save);
       },
       true},
      {"valid backup over its bound: damaged, left where it is",
       [&](const fs::path& d) { put(d / "packs" / "save.kelmbackup", huge_save); },
       [&](const fs::path& d) {
         const auto r = kelmoran::player::startup_load(d / "packs", std::nullopt);
         // With no main save and an oversize backup there is nothing to load, and the backup keeps
         // its name and content.
         EXPECT_EQ(r.kind, kelmoran::player::StartupLoad::Kind::Damaged);
         EXPECT_EQ(get(d / "packs" / "save.kelmbackup"), huge_save);
       },
       true},
      {"settings store over its bound: empty store, the file kept aside at the first write",
       [](const fs::path& d) {
         // Valid JSON: only its size is wrong.
         const std::string head = R"({"packDirectory":"/x","pad":")";
         // The head, the padding and the two closing characters add up to kMaxStoreBytes + 1
         // bytes, one over the bound.
         put(d / "data" / "save.json",
             head + std::string(quorvane::storage::kMaxStoreBytes + 1 - head.size() - 2, 'x') + "\"}");
       },
       [](const fs::path& d) {
         auto store = quorvane::storage::Storage::open_at(d / "data" / "save.json");
         EXPECT_EQ(store.get("packDirectory"), std::nullopt);
         // Only this write sets the old file aside; exactly one such copy must then exist, at its
         // full oversize length, and reopening reads the new value.
         store.set("packDirectory", "/y");
         const auto kept = named_like(d / "data", "save.json.corrupt-");
         ASSERT_EQ(kept.size(), 1u);
         EXPECT_EQ(fs::file_size(kept[0]), quorvane::storage::kMaxStoreBytes + 1);
         EXPECT_EQ(quorvane::storage::Storage::open_at(d / "data" / "save.json").get("packDirectory"), "/y");
       },
       true},
      {"locale file over its bound: skipped, the rest of the language loads",
       [](const fs::path& d) {
         put(d / "locales" / "en" / "a.ftl", "hello = Hello\n");
         put_sized(d / "locales" / "en" / "b.ftl", quorvane::i18n::kMaxFtlBytes + 1, "k = v\n");
       },
       [](const fs::path& d) {
         const auto i18n = quorvane::i18n::I18n::load(d / "locales", "en");
         EXPECT_EQ(i18n.t("hello"), "Hello");
         // A key that does not resolve comes back as itself, so this shows b.ftl was skipped while
         // a.ftl still loaded.
         EXPECT_EQ(i18n.t("k"), "k");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    fs::create_directories(d.path() / "packs");
    fs::create_directories(d.path() / "data");
    c.plant(d.path());
    // Capture starts after planting, so only warnings raised by the check count.
    test_support::LogCapture log("warn");
    c.check(d.path());
    EXPECT_EQ(log.has_containing(quorvane::log::Level::Warn, "larger than"), c.warned);
  }
}

// The bound holds for what is read, not for the size the file claims, and something that is not
// a regular file (a FIFO would block the reader for ever) is refused at once.
TEST(Oversize, BoundedReadTable) {
  TempDir d;
  put(d.path() / "small", "12345");
  ASSERT_EQ(::mkfifo((d.path() / "fifo").c_str(), 0600), 0);
  fs::create_directories(d.path() / "folder");
  struct Case {
    fs::path path;
    std::size_t bound;
    int error;  // 0: read
  };
  // The small file reads at bound 5 and fails at bound 4, so a file of exactly the bound passes.
  const Case cases[] = {
      {d.path() / "small", 5, 0},
      {d.path() / "small", 4, EFBIG},
      {"/proc/self/status", 16, EFBIG},  // reports a size of 0, holds more
      {d.path() / "fifo", 100, EINVAL},
      {d.path() / "folder", 100, EINVAL},
      {d.path() / "missing", 100, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Errors carry an errno value in code: EFBIG for over the bound, EINVAL for what is not a
    // regular file, ENOENT when absent.
    const auto r = quorvane::storage::read_file(c.path, c.bound);
    if (c.error == 0) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, "12345");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, c.error);
    }
  }
}
