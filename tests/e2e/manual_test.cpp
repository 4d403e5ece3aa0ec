// The manual item as a player meets it: the page handed to the desktop's viewer, and, when the
// viewer's opener gives up, that failure said together with where the page was written.
#include "e2e/driver.hpp"

#include "flow/docs.hpp"
#include "script/script.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

namespace fs = std::filesystem;
using e2e::KeyCode;
using kelmoran::script::Script;
using kelmoran::script::Task;
using quorvane::Transition;

// Sets the flag only after open_manual returns, whether the viewer opened or the reader was
// closed.
Task<Transition> manual_item(Script s, std::shared_ptr<bool> done) {
  co_await kelmoran::flow::docs::open_manual(s);
  *done = true;
  co_return Transition::Pop();
}

TEST(ManualItem, AViewerThatGivesUpIsSaidWithWhereThePageIs) {
  struct Case {
    const char* what;
    int exit;  // the stand-in opener's exit status
  } cases[] = {{"opened", 0}, {"no viewer for the page", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder and opener script. The script appends every argument it gets
    // to "opened", one per line, then exits with the case's status.
    test_support::TempDir bin("kelmoran-opener");
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (bin / "opened").string()
                                    << "\"\nexit " << c.exit << "\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    test_support::ScopedEnv path("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
    e2e::Driver game({.root = e2e::Driver::Root::LoadOnly});
    game.frames(3);
    game.clear_transcript();
    auto done = std::make_shared<bool>(false);
    game.app().push(kelmoran::script::ScriptScreen::make("manual", [done](Script s) { return manual_item(s, done); }));
    // The opener runs as a real process, so real time is waited on. A status of 0 ends with done;
    // a failing status leaves a reader on top.
    ASSERT_TRUE(game.realtime_until([&] { return *done || game.top_name() == "reader"; }, 20));
    const fs::path page = game.data_dir() / "manual-en.html";
    std::ifstream in(bin / "opened");
    // The opener got exactly one argument: the English page written in the data folder.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), page.string() + "\n");
    if (c.exit == 0) {
      EXPECT_TRUE(*done);
      EXPECT_TRUE(game.transcript().empty());
    } else {
      // For status 4, the reader says the failure and the path, and the log names the opener's
      // status; Enter closes the reader so the flow can end.
      EXPECT_TRUE(game.said("The manual could not be opened. It was written to " + page.string()));
      EXPECT_TRUE(game.logged("docs: cannot open " + page.string() + ": xdg-open ended with status 4"));
      game.press(KeyCode::Enter);
      ASSERT_TRUE(game.frames_until([&] { return *done; }));
    }
  }
}

}  // namespace
