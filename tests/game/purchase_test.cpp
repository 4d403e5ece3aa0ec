// What the player pays for reaches the disk in the very save that takes the payment: a pack from
// the shop, a mini-game, the banker's deal with its mission credit. One save, written before the
// payment is told, so a game closed at any moment of the announcement has both or neither.
#include "flow/shop.hpp"
#include "minis/minis.hpp"
#include "storage/durable.hpp"

#include "game/minis_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelmoran::player::Player;
using kelmoran::script::Script;
using minis_fixture::Minis;
namespace minis = kelmoran::minis;

// Counts the writes of the main save while it lives.
class SaveCounter {
public:
  SaveCounter() {
    quorvane::storage::set_write_gate([count = count_](const fs::path& target) {
      if (target.filename() == kelmoran::player::kSaveName) ++*count;
    });
  }
  ~SaveCounter() { quorvane::storage::set_write_gate({}); }
  SaveCounter(const SaveCounter&) = delete;
  SaveCounter& operator=(const SaveCounter&) = delete;
  int count() const { return count_->load(); }

private:
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

struct Case {
  const char* name;
  std::vector<std::int64_t> draws;
  std::function<void(Minis&)> prepare;
  std::function<kelmoran::script::Task<void>(Script)> op;
  std::vector<std::string> before_payment;  // the choices that lead up to the final "yes"
  const char* told;                          // the first words of the payment's announcement
  std::function<void(const Player&)> check;  // the record saved when it is told
};

kelmoran::script::Task<void> buy_rock(Script s) { (void)co_await kelmoran::flow::shop::buy_pack(s, "rock", 2500, "packprice"); }

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"a pack from the shop",
                 {},
                 [](Minis& m) {
                   m.player().kelmcoins = 3000;
                   fs::create_directories(m.stage.packs() / "rock");
                   std::ofstream(m.stage.packs() / "rock" / "bpm.txt") << "500,500,500,500,500,500,";
                 },
                 buy_rock,
                 {},
                 "You lose 2500 kelmcoins. You now have 500.",
                 [](const Player& p) {
                   EXPECT_EQ(p.kelmcoins, 500);
                   EXPECT_EQ(p.unlocks.count("rock"), 1u);
                   EXPECT_EQ(p.pack, "rock");
                 }});
  out.push_back({"a mini-game",
                 {},
                 [](Minis& m) { m.player().kelmcoins = 8500; },
                 [](Script s) { return minis::menu(s); },
                 {"slot"},
                 "You lose 8500 kelmcoins. You now have 0.",
                 [](const Player& p) {
                   EXPECT_EQ(p.kelmcoins, 0);
                   EXPECT_TRUE(p.minis.at("slot"));
                 }});
  // The banker's deal at turn four with the mission credit as its joke prize (as in the case
  // game's own tests: 3988 coins for case 17).
  std::vector<std::int64_t> deal;
  for (int turn = 1; turn <= 4; ++turn) deal.insert(deal.end(), {turn, 3000});
  deal.insert(deal.end(), {500, 7});
  out.push_back({"the banker's deal with a credit",
                 deal,
                 [](Minis& m) {
                   m.player().minis["chance"] = true;
                   m.player().freeplayUsed["chance"] = true;
                   m.player().missionCredits = 5;
                   m.stage.ctx->state_mut<kelmoran::state::Beat>().logo_passed = true;
                 },
                 [](Script s) { return minis::play(s, "chance"); },
                 {"17", "0", "1", "2", "3"},
                 "You win 3988 kelmcoins!",
                 [](const Player& p) {
                   EXPECT_EQ(p.kelmcoins, 3988);
                   EXPECT_EQ(p.missionCredits, 1);  // 5 spent on the play, 1 won
                 }});
  return out;
}

TEST(Purchase, PaymentAndWhatItBuysAreOneSaveWrittenBeforeItIsTold) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Minis m(c.draws);
    c.prepare(m);
    SaveCounter saves;
    m.start(c.op);
    for (const auto& id : c.before_payment) ASSERT_TRUE(m.choose(id)) << id;
    ASSERT_NE(m.menu(), nullptr);  // the last question (each frame waits for its saves)
    const int before = saves.count();
    ASSERT_TRUE(m.choose("yes"));
    for (int i = 0; i < 24000 && !m.said(c.told); ++i) m.stage.frame();
    ASSERT_TRUE(m.said(c.told));
    // As the payment is first told, one save has been asked for, holding both.
    const auto saved = m.stage.saved();
    ASSERT_TRUE(saved);
    c.check(*saved);
    EXPECT_EQ(saves.count() - before, 1);
    // Nothing about the purchase is saved after that; the flows run to their end.
    while (m.menu(4800) != nullptr) {
      if (!m.choose("no")) break;
    }
    ASSERT_TRUE(m.stage.run(60));
    EXPECT_EQ(saves.count() - before, 1);
    c.check(*m.stage.saved());
  }
}

}  // namespace
