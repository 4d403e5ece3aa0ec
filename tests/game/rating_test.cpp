// The pack rating prompt: when it is offered, what a choice stores and sends, and how a failed
// send stays out of the player's way.
#include "game/rating.hpp"

#include "game/api_packserver.hpp"
#include "game/economy_fixture.hpp"
#include "state/beat.hpp"
#include "support/closed_port.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

using economy_fixture::Stage;
using kelmoran::player::Unlock;
using kelmoran::script::Script;
using kelmoran::testing::PackServer;
using quorvane::input::KeyCode;
namespace flow = kelmoran::game::flow;

constexpr std::string_view kFlow = "kelmoran::game::flow";

using test_support::closed_port;

// Points KELMORAN_API somewhere for one test.
class ApiAt : public test_support::ScopedEnv {
public:
  explicit ApiAt(const std::string& url) : ScopedEnv("KELMORAN_API", url) {}
};

// Waits in real time (the send runs on its own thread) until the condition holds.
template <typename F>
bool eventually(F done, double seconds = 15.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(Rating, OfferRule) {
  struct Case {
    std::optional<std::int64_t> rating;
    std::optional<std::int64_t> plays;
    bool rated_on_fail;
    bool completed;
    bool offered;
  };
  const Case cases[] = {
      {std::nullopt, 1, false, true, true},    // a completed pack never rated: always
      {std::nullopt, std::nullopt, false, true, true},
      {std::nullopt, 2, false, false, false},  // incomplete: from the third play on
      {std::nullopt, 3, false, false, true},
      {2, 3, true, false, false},              // never again after a rating on an incomplete run
      {2, 9, true, false, false},
      {2, 5, true, true, true},                // completed runs still ask from the fifth play
      {4, 4, false, true, false},              // rated: from the fifth play since the rating
      {4, 5, false, true, true},
      {4, 4, false, false, false},
      {4, 5, false, false, true},
  };
  for (const auto& c : cases) {
    Unlock u;
    u.userRating = c.rating;
    u.playsSinceRating = c.plays;
    u.ratedOnFail = c.rated_on_fail;
    EXPECT_EQ(flow::offer_rating(u, c.completed), c.offered)
        << c.rating.value_or(-1) << " " << c.plays.value_or(-1) << " " << c.rated_on_fail << " " << c.completed;
  }
}

TEST(Rating, ChosenIdsAsStars) {
  EXPECT_EQ(flow::stars_of("3"), 3);
  EXPECT_EQ(flow::stars_of("+5"), 5);
  EXPECT_EQ(flow::stars_of("255"), 255);
  for (std::string_view id : {"skip", "prompt", "", "+", "256", "-1", "3 ", "++3", "0x3"}) {
    EXPECT_EQ(flow::stars_of(id), std::nullopt) << id;
  }
}

TEST(Rating, StarsMenuItems) {
  const auto m = flow::stars_menu();
  std::vector<std::string> ids;
  for (const auto& item : m.items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"prompt", "1", "2", "3", "4", "5", "skip"}));
  EXPECT_EQ(m.cancel_id, "skip");
  Stage stage;
  EXPECT_EQ(m.items[1].label.resolve(stage.ctx->i18n), "1 star");
  EXPECT_EQ(m.items[3].label.resolve(stage.ctx->i18n), "3 stars");
}

// Opens the prompt and presses the keys once the stars menu is up.
void rate_with(Stage& stage, bool after_incomplete, std::initializer_list<KeyCode> keys) {
  stage.start([after_incomplete](Script s) { return flow::rate_pack(s, after_incomplete); });
  for (int i = 0; i < 10 && stage.top() != "menu"; ++i) stage.frame();
  ASSERT_EQ(stage.top(), "menu");
  stage.keys(keys);
  ASSERT_TRUE(stage.run(5.0));
}

TEST(Rating, ThreeStarsAreKeptSentAndThanked) {
  PackServer server;
  ApiAt api(server.url());
  Stage stage;
  stage.ctx->state_mut<kelmoran::state::Beat>().set_pack("demo");
  stage.player().unlock_mut("demo").playsSinceRating = 4;
  // The first arrow names the focused title line; three more reach "3".
  rate_with(stage, false, {KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::Enter});

  const auto& unlock = stage.player().unlocks.at("demo");
  EXPECT_EQ(unlock.userRating, 3);
  EXPECT_EQ(unlock.playsSinceRating, 0);
  EXPECT_FALSE(unlock.ratedOnFail);
  ASSERT_TRUE(stage.saved());
  EXPECT_EQ(stage.saved()->unlocks.at("demo"), unlock);
  EXPECT_EQ(stage.count_sound("ui/stars3"), 1u);
  EXPECT_EQ(stage.said().back(), "Thank you for rating this pack!");

  ASSERT_TRUE(eventually([&] { return !server.requests().empty(); }));
  const auto r = server.requests().at(0);
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/rate");
  EXPECT_EQ(r["params"], nlohmann::json::parse(R"([["name","demo"],["rating","3"]])"));
  EXPECT_EQ(r["bodyLength"], 0);
}

TEST(Rating, AfterAnIncompleteRunTheRatingIsMarked) {
  PackServer server;
  ApiAt api(server.url());
  Stage stage;
  rate_with(stage, true, {KeyCode::ArrowDown, KeyCode::ArrowDown, KeyCode::Enter});
  const auto& unlock = stage.player().unlocks.at("default");
  EXPECT_EQ(unlock.userRating, 1);
  EXPECT_TRUE(unlock.ratedOnFail);
  EXPECT_EQ(stage.count_sound("ui/stars1"), 1u);
  ASSERT_TRUE(eventually([&] { return !server.requests().empty(); }));
}

// Declining in any way stores nothing and sends nothing.
TEST(Rating, DecliningKeepsEverything) {
  const std::initializer_list<KeyCode> ways[] = {
      {KeyCode::Escape},
      {KeyCode::Enter},  // the title line
      {KeyCode::ArrowUp, KeyCode::Enter},  // "skip": up from the top wraps to the last item
  };
  PackServer server;
  ApiAt api(server.url());
  for (const auto& keys : ways) {
    Stage stage;
    stage.player().unlock_mut("default").playsSinceRating = 2;
    stage.player().unlock_mut("default").ratedOnFail = false;
    const auto before = stage.player();
    rate_with(stage, true, keys);
    EXPECT_EQ(stage.player(), before);
    EXPECT_FALSE(stage.saved().has_value());
    for (const auto& said : stage.said()) EXPECT_NE(said, "Thank you for rating this pack!");
    EXPECT_EQ(stage.count_sound("ui/stars1") + stage.count_sound("ui/stars5"), 0u);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(server.requests().empty());
}

// A send that fails is logged with the pack and the error's message; the player hears only thanks
// and the rating stays in the record.
TEST(Rating, FailedSendsAreOnlyLogged) {
  struct Case {
    const char* name;
    std::vector<std::string> server_args;  // empty with no server: a refused connection
    std::string expected;                  // the logged message; "" to match the prefix only
  };
  const Case cases[] = {
      {"refused connection", {}, ""},
      {"refusal with a message", {"--status", "503", "--message", "down\nfor maintenance"}, "rating default: down for maintenance"},
      {"refusal without a message", {"--status", "500"}, "rating default: HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PackServer> server;
    if (!c.server_args.empty()) server.emplace(c.server_args);
    ApiAt api(server ? server->url() : "http://127.0.0.1:" + std::to_string(closed_port()));
    Stage stage;
    rate_with(stage, false, {KeyCode::ArrowUp, KeyCode::ArrowUp, KeyCode::Enter});
    EXPECT_EQ(stage.player().unlocks.at("default").userRating, 5);
    EXPECT_EQ(stage.said().back(), "Thank you for rating this pack!");
    ASSERT_TRUE(eventually([&] { return !stage.warnings(kFlow).empty(); }));
    const auto warnings = stage.warnings(kFlow);
    ASSERT_EQ(warnings.size(), 1u);
    if (c.expected.empty()) {
      EXPECT_EQ(warnings[0].rfind("rating default: ", 0), 0u) << warnings[0];
      EXPECT_GT(warnings[0].size(), std::string("rating default: ").size());
    } else {
      // The server's message text and nothing else of its answer; its line break became a space,
      // so it cannot forge a record of its own.
      EXPECT_EQ(warnings[0], c.expected);
    }
  }
}

}  // namespace
