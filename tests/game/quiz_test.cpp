// The music quiz played by keys on the mini-games' stage: packs with music files in the packs
// folder, the player's best levels in the save, no random order queued (so the pool is asked in
// pack order and the right pack is always the first option).
#include "minis/minis.hpp"

#include "game/minis_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using kelmoran::script::Script;
using minis_fixture::Minis;
using quorvane::input::KeyCode;
namespace minis = kelmoran::minis;

// Installs a pack whose music files hold the given contents ("1music", "2music", ...) and
// records the best level reached in it.
void add_pack(Minis& m, const std::string& name, const std::vector<std::string>& music, std::int64_t level) {
  const auto dir = m.stage.packs() / name;
  std::filesystem::create_directories(dir);
  for (std::size_t k = 0; k < music.size(); ++k) {
    std::ofstream(dir / (std::to_string(k + 1) + "music.ogg"), std::ios::binary) << music[k];
  }
  m.player().unlock_mut(name).level = level;
}

auto quiz() {
  return [](Script s) { return minis::play(s, "gq"); };
}

// The ids of each question's options, answering each with `answer` (an index into the options).
std::vector<std::vector<std::string>> answer_all(Minis& m, const std::function<std::size_t(std::size_t)>& answer) {
  std::vector<std::vector<std::string>> asked;
  while (auto* menu = m.menu()) {
    std::vector<std::string> ids;
    for (const auto& item : menu->menu().items) ids.push_back(item.id);
    asked.push_back(ids);
    if (!m.choose(ids.at(answer(asked.size() - 1)))) break;
  }
  return asked;
}

TEST(MusicQuiz, NeedsFiveClassesOfPacksWithALevelReached) {
  Minis m;
  add_pack(m, "Blues", {"b"}, 1);
  add_pack(m, "Folk", {"f"}, 2);
  add_pack(m, "Rock", {"r"}, 1);
  add_pack(m, "Rock (2)", {"other"}, 1);  // a copy by its name
  add_pack(m, "Soul", {"s"}, 1);
  add_pack(m, "Jazz", {"j"}, 0);          // no level reached
  m.player().unlock_mut("../Funk").level = 3;  // an imported save's name that is no folder name
  m.player().kelmcoins = 500;
  m.start(quiz());
  ASSERT_TRUE(m.stage.run(60));
  EXPECT_TRUE(m.said("The music quiz needs at least five different packs"));
  EXPECT_EQ(m.heard("sound", "gq_intro"), 0u);
  EXPECT_TRUE(m.pack_sounds().empty());
  EXPECT_EQ(m.player().kelmcoins, 500);
}

// Five classes: copies answer as one, a piece shared by two classes is never asked.
TEST(MusicQuiz, CopiesAnswerAsOneAndSharedMusicIsNeverAsked) {
  Minis m;
  add_pack(m, "Alpha", {"a"}, 1);
  add_pack(m, "Alpha copy", {"a"}, 1);  // the same music, by name a copy too
  add_pack(m, "Bravo", {"b"}, 1);
  add_pack(m, "Charlie", {"c"}, 1);
  add_pack(m, "Delta", {"d", "shared"}, 2);
  add_pack(m, "Echo", {"e", "shared"}, 2);
  m.start(quiz());
  const auto asked = answer_all(m, [](std::size_t) { return 0; });
  ASSERT_TRUE(m.stage.run(60));

  const std::vector<std::string> firsts = [&] {
    std::vector<std::string> out;
    for (const auto& ids : asked) out.push_back(ids.front());
    return out;
  }();
  EXPECT_EQ(firsts, (std::vector<std::string>{"Alpha", "Alpha copy", "Bravo", "Charlie", "Delta", "Echo"}));
  for (const auto& ids : asked) {
    EXPECT_EQ(ids.size(), 5u);
    // One name per class: a question never offers both copies.
    EXPECT_FALSE(std::count(ids.begin(), ids.end(), "Alpha") && std::count(ids.begin(), ids.end(), "Alpha copy"));
  }
  // The other copy, offered as a wrong answer, is the first of its class by name.
  EXPECT_EQ(asked[2], (std::vector<std::string>{"Bravo", "Alpha", "Charlie", "Delta", "Echo"}));
  const auto played = m.pack_sounds();
  EXPECT_EQ(std::count(played.begin(), played.end(), "1music"), 6);
  EXPECT_EQ(std::count(played.begin(), played.end(), "2music"), 0);
  EXPECT_EQ(m.heard("sound", "gq_intro"), 1u);
  EXPECT_EQ(m.heard("sound", "gq_oc"), 6u);
  const auto said = m.stage.said();
  const auto at = [&](const std::string& fragment) {
    return std::find_if(said.begin(), said.end(), [&](const auto& s) { return s.find(fragment) != std::string::npos; });
  };
  EXPECT_LT(at("Welcome to the music quiz"), at("Which pack is this music from?"));
  EXPECT_LT(at("You have heard every piece of music"), at("You gave 6 right answers"));
  EXPECT_EQ(m.player().kelmcoins, 600);
}

TEST(MusicQuiz, PaysPerRightAnswerAndSafeguardsForALongRun) {
  struct Case {
    std::size_t pieces;
    bool wrong_first;
    std::int64_t cash;
    std::int64_t safeguards;
  };
  const Case cases[] = {
      {1, true, 0, 0}, {20, false, 2000, 0}, {21, false, 2100, 4}, {24, false, 2400, 4}, {25, false, 2500, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pieces) + (c.wrong_first ? " with a wrong first answer" : ""));
    Minis m;
    std::vector<std::string> music;
    for (std::size_t k = 1; k <= c.pieces; ++k) music.push_back("piece " + std::to_string(k));
    add_pack(m, "Solo", music, static_cast<std::int64_t>(c.pieces));
    add_pack(m, "Zero", {}, 1);
    // Pressed D during the logo: no five-class minimum, no introduction.
    m.stage.ctx->state_mut<kelmoran::state::Beat>().logo_passed = true;
    m.start(quiz());
    const auto asked = answer_all(m, [&](std::size_t) { return c.wrong_first ? 1 : 0; });
    ASSERT_TRUE(m.stage.run(60));
    EXPECT_EQ(asked.size(), c.wrong_first ? 1u : c.pieces);
    EXPECT_EQ(m.heard("sound", "gq_intro"), 0u);
    EXPECT_EQ(m.heard("sound", "gq_wc"), c.wrong_first ? 1u : 0u);
    EXPECT_EQ(m.said("You have heard every piece of music"), !c.wrong_first);
    EXPECT_TRUE(m.said("You gave " + std::to_string(c.wrong_first ? 0 : c.pieces) + " right answer"));
    EXPECT_EQ(m.player().kelmcoins, c.cash);
    EXPECT_EQ(m.player().safeguards, c.safeguards);
    const auto saved = m.stage.saved();
    if (c.cash > 0) {
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->kelmcoins, c.cash);
      EXPECT_EQ(saved->safeguards, c.safeguards);
    }
  }
}

TEST(MusicQuiz, EscapeIsAWrongAnswer) {
  Minis m;
  add_pack(m, "One", {"1"}, 1);
  add_pack(m, "Two", {"2"}, 1);
  m.stage.ctx->state_mut<kelmoran::state::Beat>().logo_passed = true;
  m.start(quiz());
  ASSERT_NE(m.menu(), nullptr);
  m.stage.keys({KeyCode::Escape});
  ASSERT_TRUE(m.stage.run(60));
  EXPECT_EQ(m.heard("sound", "gq_wrong"), 1u);
  EXPECT_TRUE(m.said("You gave 0 right answers"));
  EXPECT_EQ(m.player().kelmcoins, 0);
}

}  // namespace
