// The pack rating prompt in the whole game: the player picks stars with the keys, hears the
// thanks, the rating is in the save, and it reaches the local pack server with the pack's name
// intact; without a server the failure is only logged.
#include "driver.hpp"

#include "game/api_packserver.hpp"
#include "game/rating.hpp"
#include "script/script.hpp"
#include "state/beat.hpp"
#include "state/save.hpp"
#include "support/closed_port.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using e2e::Driver;
using e2e::KeyCode;
using kelmoran::script::Script;
using kelmoran::script::Task;
using quorvane::Transition;

// A name that only survives the trip when the query is encoded: space, "&", "+", "=" and UTF-8.
const std::string kPack = "Ritmo & Café+1=2";

using test_support::closed_port;

// Points KELMORAN_API somewhere for one test.
class ApiAt : public test_support::ScopedEnv {
public:
  explicit ApiAt(const std::string& url) : ScopedEnv("KELMORAN_API", url) {}
};

Task<Transition> rate_after_a_run(Script s) {
  co_await kelmoran::game::flow::rate_pack(s, true);
  co_return Transition::Pop();
}

// Starts the game on the pack, opens the prompt over the start screen and picks four stars.
void rate_four_stars(Driver& game) {
  game.frames(10);
  game.ctx().state_mut<kelmoran::state::Beat>().set_pack(kPack);
  game.app().push(kelmoran::script::ScriptScreen::make("rate", rate_after_a_run));
  game.frames(2);
  EXPECT_TRUE(game.said("How would you rate this pack?"));
  // The first arrow names the title line where the focus starts; four more reach "4".
  for (int i = 0; i < 5; ++i) game.press(KeyCode::ArrowDown);
  EXPECT_EQ(game.last_said(), "4 stars, button, 5 of 7");
  game.press(KeyCode::Enter);
  ASSERT_TRUE(game.frames_until([&] { return game.last_said() == "Thank you for rating this pack!"; }, 480));
}

kelmoran::player::Player saved(const Driver& game) {
  std::ifstream in(game.packs_dir() / kelmoran::player::kSaveName, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto p = kelmoran::player::Player::decode(text);
  if (!p) throw std::runtime_error("no readable save");
  return *p;
}

TEST(RatingPrompt, RatingReachesThePackServerEncoded) {
  kelmoran::testing::PackServer server;
  ApiAt api(server.url());
  Driver game({.root = e2e::Driver::Root::LoadOnly});
  rate_four_stars(game);

  const auto unlock = saved(game).unlocks.at(kPack);
  EXPECT_EQ(unlock.userRating, 4);
  EXPECT_EQ(unlock.playsSinceRating, 0);
  EXPECT_TRUE(unlock.ratedOnFail);

  // The send runs on its own thread while frames go on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (server.requests().empty() && std::chrono::steady_clock::now() < deadline) {
    game.frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/rate");
  EXPECT_EQ(r["params"], (nlohmann::json::array({{"name", kPack}, {"rating", "4"}})));
  const std::string query = r["query"];
  EXPECT_EQ(query.find(' '), std::string::npos) << query;
  EXPECT_NE(query.find("%26"), std::string::npos) << query;
  EXPECT_NE(query.find("%2B"), std::string::npos) << query;
  // Sending succeeded: nothing to report.
  game.frames(10);
  // (Spoken texts are logged too, so only records that begin with it count.)
  for (const auto& rec : game.records()) EXPECT_NE(rec.message.rfind("rating ", 0), 0u) << rec.message;
}

TEST(RatingPrompt, RefusedConnectionIsLoggedNeverSpoken) {
  ApiAt api("http://127.0.0.1:" + std::to_string(closed_port()));
  Driver game({.root = e2e::Driver::Root::LoadOnly});
  rate_four_stars(game);
  EXPECT_EQ(saved(game).unlocks.at(kPack).userRating, 4) << "kept although it could not be sent";

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!game.logged("rating " + kPack + ": ") && std::chrono::steady_clock::now() < deadline) {
    game.frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto records = game.records();
  const auto warning = std::find_if(records.begin(), records.end(), [](const auto& rec) {
    return rec.target == "kelmoran::game::flow" && rec.message.rfind("rating " + kPack + ": ", 0) == 0;
  });
  ASSERT_NE(warning, records.end());
  EXPECT_EQ(warning->level, quorvane::log::Level::Warn);
  // The player heard the thanks and nothing about the network.
  game.frames(10);
  EXPECT_EQ(game.last_said(), "Thank you for rating this pack!");
  for (const auto& said : game.transcript()) {
    EXPECT_EQ(said.find("connect"), std::string::npos) << said;
  }
}

}  // namespace
