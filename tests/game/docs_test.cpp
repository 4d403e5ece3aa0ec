// The manual and the list of changes: which language's file is used, the page the manual becomes
// and where it is written, and the lines of the list.
#include "flow/docs.hpp"

#include "game/ui_context.hpp"
#include "state/beat.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace docs = kelmoran::flow::docs;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DocsManual, PageFrameAroundCommonMarkWithTablesOnly) {
  const std::string page = docs::manual_page("pt", "Kelmoran", "# Keys\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n");
  EXPECT_EQ(page.rfind("<!doctype html>\n<html lang=\"pt\"><head><meta charset=\"utf-8\"><title>Kelmoran</title></head><body>\n<h1>Keys</h1>", 0), 0u) << page;
  EXPECT_NE(page.find("<table>"), std::string::npos) << page;
  EXPECT_NE(page.find("<td>2</td>"), std::string::npos) << page;
  // Strikethrough is an extension the manual does not get.
  EXPECT_NE(page.find("~~gone~~"), std::string::npos) << page;
  EXPECT_TRUE(page.ends_with("</body></html>\n")) << page;
}

TEST(DocsChanges, OneTrimmedLinePerNonBlankLine) {
  EXPECT_EQ(docs::change_lines("First\r\n\r\n   indented  \n\t\nlast"),
            (std::vector<std::string>{"First", "indented", "last"}));
  EXPECT_TRUE(docs::change_lines("").empty());
  EXPECT_TRUE(docs::change_lines("\n \r\n").empty());
}

// A context whose assets hold only the English manual, whose store lives in `data`, and whose
// desktop opener is a stand-in that records what it was asked to open.
struct ManualFixture {
  test_support::TempDir root{"kelmoran-docs"};
  quorvane::Ctx ctx = ui_test::make_ctx();
  std::optional<test_support::ScopedEnv> path_env;

  ManualFixture() {
    put(root / "assets/docs/manual-en.md", "# Manual\n");
    ctx.assets = root / "assets";
    ctx.storage.path = root / "data" / "save.json";
    ctx.insert_state(kelmoran::state::Beat(root / "packs", std::nullopt));
    put(root / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (root / "opened").string() + "\"\n");
    fs::permissions(root / "bin/xdg-open", fs::perms::owner_all);
    path_env.emplace("PATH", (root / "bin").string() + ":/usr/bin:/bin");
  }
  std::string opened() {
    // The opener runs in the background: wait for its record.
    std::string text;
    for (int i = 0; i < 1000; ++i) {
      text = get(root / "opened");
      if (text.ends_with('\n')) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }
};

// What the manual item does, run here in one go instead of across a frame and a background task.
std::optional<kelmoran::text::Text> open_now(quorvane::Ctx& ctx) {
  auto page = docs::manual_for(ctx);
  if (!page) return kelmoran::text::tr("manual-missing");
  return docs::write_and_open(*page, std::chrono::seconds(30));
}

TEST(DocsManual, MissingLanguageFallsBackToEnglishButKeepsTheSavedCode) {
  struct Case {
    std::optional<std::int64_t> lang;
    const char* page;
    const char* attribute;
  } cases[] = {
      {3, "manual-pt.html", "lang=\"pt\""},
      {std::nullopt, "manual-en.html", "lang=\"en\""},
      {7, "manual-en.html", "lang=\"en\""},
  };
  for (const auto& c : cases) {
    ManualFixture f;
    f.ctx.state_mut<kelmoran::state::Beat>().player.lang = c.lang;
    EXPECT_EQ(docs::localized(f.ctx, "manual", "md"), f.root / "assets/docs/manual-en.md");
    EXPECT_FALSE(open_now(f.ctx)) << "opened";
    const fs::path page = f.root / "data" / c.page;
    EXPECT_NE(get(page).find(c.attribute), std::string::npos) << c.page;
    EXPECT_EQ(f.opened(), page.string() + "\n");
  }
}

TEST(DocsManual, OpeningTwiceOverwritesTheSamePage) {
  ManualFixture f;
  open_now(f.ctx);
  put(f.root / "assets/docs/manual-en.md", "# Changed\n");
  open_now(f.ctx);
  EXPECT_NE(get(f.root / "data/manual-en.html").find("<h1>Changed</h1>"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(f.root / "data"), fs::directory_iterator()), 1);
}

// No manual, or a page that cannot be written: logged, and the text the item then says.
TEST(DocsManual, AManualThatCannotBeWrittenGivesTheTextToSay) {
  {
    // The capture outlives the context, whose speech thread still logs as it ends.
    test_support::LogCapture log;
    ManualFixture f;
    fs::remove(f.root / "assets/docs/manual-en.md");
    EXPECT_EQ(docs::localized(f.ctx, "manual", "md"), std::nullopt);
    EXPECT_EQ(docs::manual_for(f.ctx), std::nullopt);
    EXPECT_TRUE(log.has(quorvane::log::Level::Warn, "docs: no manual found"));
  }
  {
    test_support::LogCapture log;
    ManualFixture f;
    // The store's folder is a file: the page cannot be written there.
    put(f.root / "data", "not a folder");
    const auto said = open_now(f.ctx);
    ASSERT_TRUE(said);
    EXPECT_NE(said->resolve(f.ctx).find((f.root / "data" / "manual-en.html").string()), std::string::npos);
    bool warned = false;
    for (const auto& m : log.messages(quorvane::log::Level::Warn)) warned = warned || m.rfind("docs: cannot write ", 0) == 0;
    EXPECT_TRUE(warned);
    EXPECT_FALSE(fs::exists(f.root / "opened"));
  }
}

}  // namespace

namespace {

// Tells whether, and with what, the opener's late failure came.
struct LateTold {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> said;
};

}  // namespace

// An opener that gives up (xdg-open's status 4) is told whether it does so within the wait or
// after the game stopped waiting for it.
TEST(DocsManual, AnOpenerThatFailsIsToldEvenAfterTheWait) {
  struct Case {
    const char* opener;
    bool within;  // fails before the wait is over
  } cases[] = {{"exit 4", true}, {"sleep 1; exit 4", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opener);
    test_support::LogCapture log;
    ManualFixture f;
    put(f.root / "bin/xdg-open", std::string("#!/bin/sh\n") + c.opener + "\n");
    auto page = docs::manual_for(f.ctx);
    ASSERT_TRUE(page);
    auto told = std::make_shared<LateTold>();
    const auto said = docs::write_and_open(*page, std::chrono::milliseconds(300), [told, &f](kelmoran::text::Text t) {
      std::lock_guard lock(told->mutex);
      told->said = t.resolve(f.ctx);
      told->cv.notify_all();
    });
    const std::string expected =
        kelmoran::text::tr("manual-open-failed").arg("path", (f.root / "data/manual-en.html").string()).resolve(f.ctx);
    if (c.within) {
      ASSERT_TRUE(said);
      EXPECT_EQ(said->resolve(f.ctx), expected);
      continue;
    }
    EXPECT_FALSE(said) << "still running when the wait ended";
    std::unique_lock lock(told->mutex);
    ASSERT_TRUE(told->cv.wait_for(lock, std::chrono::seconds(30), [&] { return told->said.has_value(); }));
    EXPECT_EQ(*told->said, expected);
  }
}
