// A whole session over a scripted partner whose link is lost while the player sits on one of the
// session's screens: the greeting, the between-runs menu, the pack chooser and its practice, an
// offer's question, a chat line being written. Each screen closes by itself and the player hears
// that the connection was lost, as when the link goes during a run.
#include "together/run.hpp"

#include "game/economy_fixture.hpp"
#include "game/together/fake_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace session = kelmoran::together::session;
using economy_fixture::Stage;
using kelmoran::script::Script;
using quorvane::input::KeyCode;
using session::Json;
using together_test::FakeLink;

constexpr const char* kLost = "The connection to the other player was lost.";

class Room {
public:
  explicit Room(bool is_host) {
    fs::copy(fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default", stage.packs() / "default",
             fs::copy_options::recursive);
    stage.read_readers = false;
    link = std::make_shared<FakeLink>();
    session.emplace(link, is_host, "default", 2, "Ana", "Bo", stage.packs());
    session->state->clock = [ctx = stage.ctx.get()] { return ctx->time; };
    stage.start([s = *session](Script script) { return session::run(script, s, {}); });
  }

  // One frame, with the session's timers (its message pump) fired as the frame loop does.
  void frame() {
    stage.ctx->timers.take(*stage.ctx, stage.dt);
    stage.frame();
  }
  bool frames_until(const std::function<bool()>& done, double seconds = 10.0) {
    const double end = stage.ctx->time + seconds;
    while (!done() && stage.ctx->time < end) frame();
    return done();
  }
  void press(KeyCode key) {
    stage.press(key);
    frame();
  }
  void partner(const char* message) { link->events_in.push_back(kelmoran::together::peer::Message{Json::parse(message)}); }
  void lose_link() {
    link->open = false;
    link->events_in.push_back(kelmoran::together::peer::Closed{});
  }
  bool said(const std::string& fragment) const {
    const auto lines = stage.ctx->speech.transcript();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
  }
  std::size_t times_said(const std::string& line) const {
    const auto lines = stage.ctx->speech.transcript();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  std::string top() const { return stage.top(); }

  // The greeting read, then a run the partner declares complete, with their figures: the
  // between-runs menu opens.
  bool to_between_runs() {
    partner(R"({"t":"quit","reason":"complete"})");
    partner(R"({"t":"stats","stats":{"levels":1,"actions":4,"accuracy":90},"run":1})");
    if (!frames_until([&] { return said("Connected with Bo"); })) return false;
    while (top() == "reader") press(KeyCode::Enter);
    return frames_until([&] { return said("Summary. What next?") && top() == "menu"; });
  }

  Stage stage;
  std::shared_ptr<FakeLink> link;
  std::optional<session::Session> session;
};

TEST(TogetherRun, ALinkLostOnAnyScreenOfTheSessionClosesItAndIsTold) {
  struct Case {
    const char* name;
    bool is_host;
    std::function<bool(Room&)> reach;  // brings the player to the screen
    const char* top;                   // the screen the player sits on when the link goes
  } cases[] = {
      {"the greeting", false,
       [](Room& r) { return r.frames_until([&] { return r.said("Connected with Bo") && r.top() == "reader"; }); },
       "reader"},
      {"the between-runs menu", true, [](Room& r) { return r.to_between_runs(); }, "menu"},
      {"the host's pack chooser", true,
       [](Room& r) {
         if (!r.to_between_runs()) return false;
         r.press(KeyCode::End);      // Leave
         r.press(KeyCode::ArrowUp);  // Choose another pack
         r.press(KeyCode::Enter);
         return r.frames_until([&] { return r.said("Choose the pack to play together") && r.top() == "menu"; });
       },
       "menu"},
      {"the practice of the chosen pack", true,
       [](Room& r) {
         if (!r.to_between_runs()) return false;
         r.press(KeyCode::End);
         r.press(KeyCode::ArrowUp);
         r.press(KeyCode::Enter);
         if (!r.frames_until([&] { return r.said("Choose the pack to play together") && r.top() == "menu"; })) return false;
         r.press(KeyCode::ArrowDown);
         r.press(KeyCode::Enter);
         return r.frames_until([&] { return r.said("Learn the pack default"); });
       },
       "test"},
      {"the guest's question on an offer", false,
       [](Room& r) {
         if (!r.to_between_runs()) return false;
         r.press(KeyCode::End);      // Leave
         r.press(KeyCode::ArrowUp);  // Wait for Bo's next offer
         r.press(KeyCode::Enter);
         if (!r.frames_until([&] { return r.said("Waiting for Bo to choose the next run"); })) return false;
         r.partner(R"({"t":"next","pack":"default","levels":2})");
         return r.frames_until([&] { return r.said("Play it?") && r.top() == "menu"; });
       },
       "menu"},
      {"a chat line being written", false,
       [](Room& r) {
         if (!r.to_between_runs()) return false;
         r.press(KeyCode::End);
         r.press(KeyCode::ArrowUp);
         r.press(KeyCode::Enter);
         if (!r.frames_until([&] { return r.said("Waiting for Bo to choose the next run"); })) return false;
         r.press(KeyCode::KeyC);
         return r.frames_until([&] { return r.top() == "prompt"; });
       },
       "prompt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Room room(c.is_host);
    room.partner(R"({"t":"hello","name":"Bo","v":3})");
    ASSERT_TRUE(c.reach(room)) << "top: " << room.top();
    ASSERT_EQ(room.top(), c.top);
    ASSERT_FALSE(room.said(kLost));

    room.lose_link();
    // The screen closes by itself and the loss is told; what tells it stays until it is read.
    ASSERT_TRUE(room.frames_until([&] { return room.said(kLost) && room.top() == "reader"; }, 5.0))
        << "top: " << room.top();
    room.press(KeyCode::Enter);
    EXPECT_TRUE(room.frames_until([&] { return room.stage.finished(); }, 5.0)) << "top: " << room.top();
    EXPECT_TRUE(room.link->closed);
  }
}

}  // namespace
