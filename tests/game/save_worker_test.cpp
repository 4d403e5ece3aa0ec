// The save worker: encodes and writes in the order asked, each outcome handed back in that order,
// a record past the bound never written, the fallback tried once, the damaged save set aside once
// and only once, and nothing queued lost when the worker goes away.
#include "game/state_fixtures.hpp"
#include "state/save_worker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using kelmoran::player::Player;
using kelmoran::state::SaveJob;
using kelmoran::state::SaveResult;
using kelmoran::state::SaveWorker;
using namespace state_fixtures;

SaveJob job(const fs::path& dir, const fs::path& fallback, std::string bytes) {
  SaveJob j;
  j.dir = dir;
  j.fallback = fallback;
  j.name = "save.kelmoran";
  j.bytes = std::move(bytes);
  return j;
}

// The frame hands over copies of the record; the worker encodes each in its turn. The last one
// would encode past its bound: nothing is written, the save before it stays.
TEST(SaveWorker, EncodesAndWritesInOrderAndReportsEachOutcomeInOrder) {
  TempDir root;
  SaveWorker worker;
  for (int i = 1; i <= 30; ++i) {
    SaveJob j = job(root.path(), root.path() / "unused", "");
    auto record = std::make_shared<Player>();
    record->kelmcoins = i;
    if (i == 30) {
      record->togetherName = std::string(200, 'x');
      j.bound = 600;  // the record without the name fits it
    }
    j.record = std::move(record);
    EXPECT_EQ(worker.submit(std::move(j)), static_cast<std::uint64_t>(i));
  }
  ASSERT_TRUE(worker.drain(std::chrono::seconds(10)));
  EXPECT_TRUE(worker.idle());
  const auto results = worker.take_results();
  ASSERT_EQ(results.size(), 30u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].ticket, i + 1);
    EXPECT_EQ(results[i].ok, i + 1 != 30);
  }
  EXPECT_EQ(results.back().error, "the save would be larger than 600 bytes");
  EXPECT_EQ(Player::decode(get(root.path() / "save.kelmoran")).value().kelmcoins, 29);
  EXPECT_FALSE(fs::exists(root.path() / "save.kelmoran.tmp"));
  EXPECT_TRUE(worker.take_results().empty());
}

TEST(SaveWorker, FallsBackOnceWhenThePacksFolderCannotBeWritten) {
  TempDir root;
  put(root.path() / "a-file");
  const fs::path blocked = root.path() / "a-file" / "packs";  // under a file: cannot be created
  const fs::path fallback = root.path() / "fallback";
  struct Case {
    const char* what;
    fs::path dir, fallback;
    bool ok, to_fallback;
  };
  for (const Case& c : {Case{"packs folder", root.path() / "packs", fallback, true, false},
                        Case{"fallback", blocked, fallback, true, true},
                        Case{"fallback blocked too", blocked, root.path() / "a-file" / "other", false, false},
                        Case{"fallback is the packs folder", blocked, blocked, false, false}}) {
    SCOPED_TRACE(c.what);
    SaveWorker worker;
    worker.submit(job(c.dir, c.fallback, "x"));
    ASSERT_TRUE(worker.drain(std::chrono::seconds(10)));
    const auto results = worker.take_results();
    ASSERT_EQ(results.size(), 1u);
    const SaveResult& r = results[0];
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.to_fallback, c.to_fallback);
    EXPECT_EQ(r.error.empty(), !c.to_fallback && c.ok) << r.error;
    if (c.ok) {
      EXPECT_EQ(r.folder, c.to_fallback ? c.fallback : c.dir);
      EXPECT_EQ(get(r.folder / "save.kelmoran"), "x");
    }
  }
}

// Only the first save after start knows of the damaged file; the writes queued behind it must
// neither write over it nor, once it is set aside, set the new good save aside in turn.
TEST(SaveWorker, TheDamagedSaveIsSetAsideOnceBeforeTheFirstWrite) {
  TempDir root;
  put(root.path() / "save.kelmoran", "damaged");
  {
    SaveWorker worker;
    SaveJob first = job(root.path(), root.path() / "unused", "1");
    first.damaged_in_place = true;
    worker.submit(std::move(first));
    worker.submit(job(root.path(), root.path() / "unused", "2"));
  }
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(root.path())) {
    if (e.path().filename().string().rfind("save.kelmoran.corrupt-", 0) == 0) aside.push_back(get(e.path()));
  }
  EXPECT_EQ(aside, std::vector<std::string>{"damaged"});
  EXPECT_EQ(get(root.path() / "save.kelmoran"), "2");
}

TEST(SaveWorker, WhatIsQueuedIsWrittenBeforeTheWorkerGoes) {
  TempDir root;
  {
    SaveWorker worker;
    for (int i = 1; i <= 20; ++i) worker.submit(job(root.path(), root.path(), std::to_string(i)));
  }
  EXPECT_EQ(get(root.path() / "save.kelmoran"), "20");
}

}  // namespace
