// Each mini-game played from the main menu by keys, the whole game running headless: the draws
// are scripted and the game clock follows the frames, so the transcript, the cash and the save
// afterwards are known.
#include "e2e/driver.hpp"

#include "app/ctx.hpp"
#include "minis/common.hpp"
#include "speech/prism/capture.hpp"
#include "state/player.hpp"
#include "support/menu_keys.hpp"
#include "support/scripted_random.hpp"
#include "ui/menu_screen.hpp"
#include "ui/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::KeyCode;
using kelmoran::player::Player;

// The demo pack (five action sounds: Space, Tab, Enter and Backspace answer actions 2 to 5) and
// a player set up by the case.
e2e::Driver::Options with_player(const std::function<void(Player&)>& setup) {
  e2e::Driver::Options options;
  options.prepare = [setup](const fs::path& root) {
    fs::copy(fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default", root / "packs" / "default",
             fs::copy_options::recursive);
    Player p;
    p.lang = 1;
    setup(p);
    auto text = p.encode();
    ASSERT_TRUE(text);
    std::ofstream(root / "packs" / "save.kelmoran", std::ios::binary) << *text;
  };
  return options;
}

Player read_save(e2e::Driver& game) {
  game.settle_saves();
  std::ifstream in(game.packs_dir() / "save.kelmoran", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto p = Player::decode(text);
  EXPECT_TRUE(p) << "the save does not decode";
  return p ? *p : Player{};
}

class Session {
public:
  Session(e2e::Driver& game, std::vector<std::int64_t> draws) : game_(game) {
    random->values.assign(draws.begin(), draws.end());
    quorvane::Ctx* ctx = &game.ctx();
    kelmoran::minis::Services services;
    services.random = random;
    services.clock = kelmoran::minis::GameClock([ctx] { return ctx->time; });
    game.ctx().insert_state(std::move(services));
    // The sounds played are traced: the test waits for the one it means.
    quorvane::log::set_filter(quorvane::log::Filter::parse("trace"));
  }
  ~Session() { quorvane::log::set_filter(quorvane::log::Filter::parse("debug")); }

  // Reads any line reader on top to its end, then moves the focus of the menu that comes up to
  // `id` and presses Enter; false when no menu with that item came.
  bool choose(const std::string& id) {
    kelmoran::ui::menu::MenuScreen* m = nullptr;
    if (!game_.frames_until([&] { return !read_on() && (m = game_.top_menu()) != nullptr; }, 4800)) return false;
    if (!test_support::focus_item(*m, id, [this](KeyCode k) { game_.press(k); })) return false;
    game_.press(KeyCode::Enter);
    return game_.frames_until([&] { return game_.app().top() != m; }, 4800);
  }
  // Runs frames, reading every line reader on, until the main menu is back.
  bool to_main_menu() {
    return game_.frames_until([&] { return game_.is_main_menu() || (read_on() && game_.is_main_menu()); }, 240 * 300);
  }
  // Runs frames (reading readers on) until the sound has been started `count` times.
  bool until_played(const std::string& name, std::size_t count = 1) {
    return game_.frames_until([&] { return played(name) >= count || (read_on() && played(name) >= count); }, 240 * 120);
  }
  std::size_t played(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& r : game_.records()) {
      const std::string& m = r.message;
      if (m.rfind("sound: play ", 0) == 0 && (m.size() - 12 == name.size() || m[m.size() - name.size() - 1] == '/') &&
          m.compare(m.size() - name.size(), name.size(), name) == 0)
        ++n;
    }
    return n;
  }

  std::shared_ptr<test_support::ScriptedRandom> random = std::make_shared<test_support::ScriptedRandom>();

private:
  bool read_on() {
    if (dynamic_cast<kelmoran::ui::Reader*>(game_.app().top()) == nullptr) return false;
    game_.press(KeyCode::Enter);
    return true;
  }
  e2e::Driver& game_;
};

// Into the mini-game menu from the main menu.
void open_minis(e2e::Driver& game, Session& session) {
  ASSERT_TRUE(game.to_main_menu());
  game.clear_transcript();
  ASSERT_TRUE(session.choose("minigames"));
}

TEST(MinisByKeys, SlotMachine) {
  e2e::Driver game(with_player([](Player& p) {
    p.kelmcoins = 10000;
    p.minis["slot"] = true;
  }));
  Session session(game, {2600, 3, 3, 3, 5, 1, 90});
  open_minis(game, session);
  ASSERT_TRUE(session.choose("slot"));
  ASSERT_TRUE(session.choose("ok"));
  ASSERT_TRUE(session.to_main_menu());
  EXPECT_TRUE(game.heard_in_order({"Mini-games.", "Your stake", "You lose 2500 kelmcoins. You now have 7500.",
                                   "New achievement: Jackpot!", "You win 4750 kelmcoins! You now have 12250.",
                                   "Main menu"}));
  EXPECT_EQ(session.played("a3"), 3u);
  EXPECT_EQ(read_save(game).kelmcoins, 12250);
  EXPECT_TRUE(session.random->values.empty());
}

TEST(MinisByKeys, DiceBoughtAndPlayedFree) {
  e2e::Driver game(with_player([](Player& p) { p.kelmcoins = 30000; }));
  Session session(game, {2, 1, 6, 2});
  open_minis(game, session);
  ASSERT_TRUE(session.choose("dice"));
  ASSERT_TRUE(session.choose("yes"));
  ASSERT_TRUE(session.to_main_menu());
  EXPECT_TRUE(game.heard_in_order({"Buy Dice for 26000 kelmcoins?", "You lose 26000 kelmcoins. You now have 4000.",
                                   "Your first play is free!", "2!", "The pot is multiplied by 2", "6!",
                                   "A six! You win the pot of 10000 kelmcoins.",
                                   "You win 10000 kelmcoins! You now have 14000.", "Main menu"}));
  const Player saved = read_save(game);
  EXPECT_EQ(saved.kelmcoins, 14000);
  EXPECT_TRUE(saved.minis.at("dice"));
  EXPECT_TRUE(saved.freeplayUsed.at("dice"));
}

// A die's face is said at once and its outcome is queued after it: with a slow voice both are
// heard whole, and the outcome reaches the voice without interrupting.
TEST(MinisByKeys, DiceOutcomeFollowsTheFaceWithoutCuttingIt) {
  namespace capture = quorvane::speech::prism::capture;
  capture::reset();
  capture::Setup slow;
  slow.speaking_time = [](std::string_view text) { return std::chrono::milliseconds(30 * text.size()); };
  capture::configure(slow);
  {
    e2e::Driver game(with_player([](Player& p) { p.kelmcoins = 30000; }));
    Session session(game, {1, 3});
    open_minis(game, session);
    ASSERT_TRUE(session.choose("dice"));
    ASSERT_TRUE(session.choose("yes"));
    ASSERT_TRUE(game.realtime_until(
        [&] {
          if (dynamic_cast<kelmoran::ui::Reader*>(game.app().top()) != nullptr) game.press(KeyCode::Enter);
          return game.is_main_menu() && !game.ctx().speech.holding();
        },
        120));
    game.ctx().speech.voice_state();  // every text sent so far has reached the backend
    const std::string outcome = "A one! The pot of 5000 kelmcoins is lost.";
    std::vector<capture::Call> calls;
    for (const auto& call : capture::calls()) {
      if (call.kind == capture::Kind::Speak || call.kind == capture::Kind::Stop) calls.push_back(call);
    }
    const auto face = std::find_if(calls.begin(), calls.end(), [](const capture::Call& c) { return c.text == "1!"; });
    ASSERT_NE(face, calls.end());
    ASSERT_NE(face + 1, calls.end());
    EXPECT_EQ(face[1].text, outcome);
    EXPECT_FALSE(face[1].interrupt) << "the outcome interrupts the face";
    for (const auto& call : calls) {
      EXPECT_NE(call.cut, "1!") << "cut by " << call.text;
      EXPECT_NE(call.cut, outcome) << "cut by " << call.text;
    }
  }
  capture::reset();
}

TEST(MinisByKeys, DoubleOrNothing) {
  e2e::Driver game(with_player([](Player& p) {
    p.kelmcoins = 6000;
    p.minis["double"] = true;
  }));
  Session session(game, {});
  session.random->raws.push_back(0);
  open_minis(game, session);
  ASSERT_TRUE(session.choose("double"));
  ASSERT_TRUE(session.choose("yes"));
  ASSERT_TRUE(session.to_main_menu());
  EXPECT_EQ(session.played("1/doub_intro"), 1u);
  EXPECT_EQ(session.played("1/doub_winner"), 1u);
  EXPECT_TRUE(game.heard_in_order({"Bet all your 6000 kelmcoins on one coin toss?",
                                   "You lose 6000 kelmcoins. You now have 0.",
                                   "You win 12000 kelmcoins! You now have 12000.", "New achievement: Doubled up!"}));
  EXPECT_EQ(read_save(game).kelmcoins, 12000);
}

TEST(MinisByKeys, HighLow) {
  e2e::Driver game(with_player([](Player& p) {
    p.kelmcoins = 5000;
    p.minis["highlow"] = true;
  }));
  Session session(game, {1000, 400, 100, 800, 1000, 400, 100, 800});
  // The five of spades, the nine of spades, the two of hearts, then the rest.
  std::vector<std::size_t> order = {4, 8, 14};
  for (std::size_t i = 0; i < 52; ++i)
    if (i != 4 && i != 8 && i != 14) order.push_back(i);
  session.random->orders.push_back(order);
  open_minis(game, session);
  ASSERT_TRUE(session.choose("highlow"));
  ASSERT_TRUE(session.choose("ok"));
  ASSERT_TRUE(session.choose("higher"));
  ASSERT_TRUE(session.choose("lower"));
  ASSERT_TRUE(session.choose("collect"));
  ASSERT_TRUE(session.to_main_menu());
  EXPECT_TRUE(game.heard_in_order({"You lose 1500 kelmcoins. You now have 3500.", "Welcome to high-low!",
                                   "The card is 5 of spades. The pot holds 0 kelmcoins.", "9 of spades!",
                                   "The card is 9 of spades. The pot holds 1500 kelmcoins.", "2 of hearts!",
                                   "The card is 2 of hearts. The pot holds 3000 kelmcoins.",
                                   "You win 3000 kelmcoins! You now have 6500."}));
  EXPECT_EQ(read_save(game).kelmcoins, 6500);
}

TEST(MinisByKeys, CodeCracking) {
  e2e::Driver game(with_player([](Player& p) { p.minis["code"] = true; }));
  // Level 1: the code 2-3-4-5 (Space, Tab, Enter, Backspace); level 2 stopped with Q; one safeguard.
  Session session(game, {800, 2, 900, 1});
  open_minis(game, session);
  ASSERT_TRUE(session.choose("code"));
  ASSERT_TRUE(session.until_played("codego"));
  for (auto key : {KeyCode::Space, KeyCode::Tab, KeyCode::Enter, KeyCode::Backspace}) game.press(key);
  ASSERT_TRUE(session.until_played("code_complete"));
  ASSERT_TRUE(session.until_played("codego", 2));
  game.press(KeyCode::KeyQ);
  ASSERT_TRUE(session.to_main_menu());
  EXPECT_EQ(session.played("code_ok"), 4u);
  EXPECT_TRUE(game.heard_in_order({"Level 1.", "The code has 4 actions. Go!", "Level 2.", "The code has 5 actions. Go!",
                                   "You cracked 1 code with 5 actions.", "You got a safeguard!"}));
  const Player saved = read_save(game);
  EXPECT_EQ(saved.safeguards, 1);
  EXPECT_EQ(saved.stats.at("codes"), 1);
}

TEST(MinisByKeys, Memory) {
  e2e::Driver game(with_player([](Player& p) {
    p.minis["memory"] = true;
    p.kelmcoins = 50;
  }));
  Session session(game, {4, 2, 5});
  open_minis(game, session);
  ASSERT_TRUE(session.choose("memory"));
  ASSERT_TRUE(session.until_played("a4"));
  game.press(KeyCode::Enter);
  ASSERT_TRUE(session.until_played("a2"));
  game.press(KeyCode::Enter);
  game.press(KeyCode::Space);
  // The third turn is never answered: four seconds of silence end the game.
  ASSERT_TRUE(session.until_played("a5"));
  ASSERT_TRUE(session.to_main_menu());
  EXPECT_EQ(session.played("o4"), 2u);
  EXPECT_EQ(session.played("pong_bell"), 3u);
  EXPECT_EQ(session.played("fail"), 1u);
  EXPECT_TRUE(game.heard_in_order({"Memory: the game plays", "You remembered 2 sounds.",
                                   "You win 300 kelmcoins! You now have 350."}));
  const Player saved = read_save(game);
  EXPECT_EQ(saved.kelmcoins, 350);
  EXPECT_EQ(saved.stats.at("numberOfSounds"), 2);
}

TEST(MinisByKeys, Reaction) {
  e2e::Driver game(with_player([](Player& p) {
    p.kelmcoins = 40;
    p.minis["react"] = true;
  }));
  // The first cue (action 3) is answered with Tab; the second (action 2) is never answered.
  Session session(game, {3, 2});
  open_minis(game, session);
  ASSERT_TRUE(session.choose("react"));
  ASSERT_TRUE(session.until_played("a3"));
  game.press(KeyCode::Tab);
  ASSERT_TRUE(session.to_main_menu());
  EXPECT_EQ(session.played("pong_beep"), 3u);
  EXPECT_EQ(session.played("pong_bell"), 1u);
  EXPECT_EQ(session.played("pong_end"), 1u);
  EXPECT_TRUE(game.heard_in_order({"Game over! 1 hit and 0 misses.", "You win 60 kelmcoins! You now have 100.",
                                   "Main menu"}));
  const Player saved = read_save(game);
  EXPECT_EQ(saved.kelmcoins, 100);
  EXPECT_EQ(saved.stats.at("totalTaps"), 1);
  EXPECT_TRUE(session.random->values.empty());
}

TEST(MinisByKeys, TwoSeconds) {
  e2e::Driver game(with_player([](Player& p) {
    p.kelmcoins = 7;
    p.minis["gogame"] = true;
  }));
  Session session(game, {});
  open_minis(game, session);
  ASSERT_TRUE(session.choose("gogame"));
  // The first turn's beep, then Space about 1992 ms after the clock started (25 ms after the
  // beep): a good press whose points depend on the press's own few milliseconds. The other four
  // turns go by without a press.
  ASSERT_TRUE(session.until_played("go_count"));
  game.frames(483);
  game.press(KeyCode::Space);
  ASSERT_TRUE(session.to_main_menu());
  EXPECT_EQ(session.played("go_shoot"), 1u);
  EXPECT_EQ(session.played("go_ok"), 1u);
  EXPECT_EQ(session.played("go_late"), 4u);
  EXPECT_TRUE(game.heard_in_order({"Two seconds! After the beep", "points. 4 turns left.", "Too late! 3 turns left.",
                                   "Too late! That was the last turn.", "You scored"}));
  // Half the score, rounded up, is paid.
  std::int64_t score = -1;
  for (const auto& line : game.transcript()) {
    const auto at = line.find("You scored ");
    if (at != std::string::npos) score = std::stoll(line.substr(at + 11));
  }
  ASSERT_GE(score, 640);
  ASSERT_LE(score, 800);
  EXPECT_EQ(read_save(game).kelmcoins, 7 + (score + 1) / 2);
}

// Five packs of different music, each with a level reached; the pool is asked from its end
// (E first), and the second question is answered with a wrong pack.
TEST(MinisByKeys, MusicQuiz) {
  const std::vector<std::string> packs = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};
  e2e::Driver::Options options = with_player([&packs](Player& p) {
    p.minis["gq"] = true;
    p.kelmcoins = 40;
    for (const auto& name : packs) p.unlock_mut(name).level = 1;
  });
  const auto player = options.prepare;
  options.prepare = [player, packs](const fs::path& root) {
    player(root);
    // Real music of five different sounds, so each pack is its own class and each piece plays.
    const char* music[] = {"dice1", "dice2", "dice3", "dice4", "minimusic"};
    for (std::size_t i = 0; i < packs.size(); ++i) {
      fs::create_directories(root / "packs" / packs[i]);
      fs::copy_file(fs::path(KELMORAN_SOURCE_DIR) / "assets" / "sounds" / (std::string(music[i]) + ".ogg"),
                    root / "packs" / packs[i] / "1music.ogg");
    }
  };
  e2e::Driver game(options);
  Session session(game, {});
  // The pool from its end; the pack names as they come; the first question's options turned by one.
  session.random->orders = {{4, 3, 2, 1, 0}, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 0}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}};
  open_minis(game, session);
  ASSERT_TRUE(session.choose("gq"));
  ASSERT_TRUE(session.until_played("Echo/1music"));
  auto* menu = game.top_menu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> offered;
  for (const auto& item : menu->menu().items) offered.push_back(item.id);
  EXPECT_EQ(offered, (std::vector<std::string>{"Alpha", "Bravo", "Charlie", "Delta", "Echo"}));
  ASSERT_TRUE(session.choose("Echo"));
  ASSERT_TRUE(session.until_played("Delta/1music"));
  ASSERT_TRUE(session.choose("Alpha"));
  ASSERT_TRUE(session.to_main_menu());
  EXPECT_EQ(session.played("gq_ok"), 1u);
  EXPECT_EQ(session.played("gq_wrong"), 1u);
  EXPECT_TRUE(game.heard_in_order({"Welcome to the music quiz!", "Which pack is this music from?", "Alpha",
                                   "Which pack is this music from?", "The quiz is over. You gave 1 right answer.",
                                   "You win 100 kelmcoins! You now have 140.", "Main menu"}));
  EXPECT_EQ(read_save(game).kelmcoins, 140);
  EXPECT_TRUE(session.random->orders.empty());
}

TEST(MinisByKeys, PenaltyShootOut) {
  e2e::Driver game(with_player([](Player& p) {
    p.safeguards = 2;
    p.minis["football"] = true;
  }));
  // Teams 3 and 7, the first opening; a goal to the right (the keeper dives left), then a save
  // diving left (the computer shoots left); Escape at the next shot ends the match.
  Session session(game, {3, 7, 1, 1, 1, 1, 2, 1, 1, 1, 1, 2000, 1, 1, 1, 1, 1});
  open_minis(game, session);
  ASSERT_TRUE(session.choose("football"));
  // The direction is chosen once the question has been heard to its end (the silent output
  // moves with the frames, so eight seconds of frames outlast the clip).
  const auto heard_out = [&game] { game.frames(240 * 8); };
  ASSERT_TRUE(session.until_played("1/bw_where"));
  heard_out();
  game.press(KeyCode::ArrowRight);
  game.press(KeyCode::Enter);
  ASSERT_TRUE(session.until_played("1/bw_dwhere"));
  heard_out();
  game.press(KeyCode::ArrowLeft);
  game.press(KeyCode::Enter);
  ASSERT_TRUE(session.until_played("1/bw_where", 2));
  heard_out();
  game.press(KeyCode::Escape);
  ASSERT_TRUE(session.to_main_menu());
  // The computer's team is named at the opening and before its penalty; both penalties are kicked.
  const std::pair<const char*, std::size_t> clips[] = {
      {"1/bw_intro1", 1}, {"1/bw_team_3_1", 1}, {"1/bw_vs", 1},   {"1/bw_team_7_2", 2}, {"1/bw_right", 1},
      {"1/bw_chuta1", 2}, {"1/bw_sgol1", 1},    {"1/bw_gol1", 1}, {"1/bw_1_1", 1},      {"1/bw_0_2", 1},
      {"1/bw_left", 1},   {"1/bw_parar1", 1},   {"1/bw_mal1", 1}};
  for (const auto& [clip, times] : clips) EXPECT_EQ(session.played(clip), times) << clip;
  EXPECT_EQ(session.played("1/bw_ganador"), 0u);
  EXPECT_TRUE(session.random->values.empty());
  const Player saved = read_save(game);
  EXPECT_EQ(saved.safeguards, 3);
  EXPECT_TRUE(saved.ach.empty());
}

TEST(MinisByKeys, CaseGameDealAtTheFirstOffer) {
  e2e::Driver game(with_player([](Player& p) {
    p.kelmcoins = 12;
    p.missionCredits = 1;
    p.minis["chance"] = true;
  }));
  // No order is drawn: case n holds prize n + 1 (case 17: 100000). Turns 1 to 4 open cases 0 to
  // 3, then the banker offers 3988 with the mission credit as the gift.
  Session session(game, {1, 3000, 2, 3000, 3, 3000, 4, 3000, 500, 7});
  open_minis(game, session);
  ASSERT_TRUE(session.choose("chance"));
  ASSERT_TRUE(session.choose("17"));
  for (const char* id : {"0", "1", "2", "3"}) ASSERT_TRUE(session.choose(id)) << id;
  ASSERT_TRUE(session.choose("yes"));
  ASSERT_TRUE(session.to_main_menu());
  EXPECT_EQ(session.played("case_intro1"), 1u);
  EXPECT_EQ(session.played("casec17_1"), 1u);
  // The cases passed on the way to the ones chosen are heard by their own sounds, not read out
  // as bare numbers.
  for (const char* item : {"case0", "case16", "case17"}) EXPECT_GE(session.played(item), 1u) << item;
  const auto lines = game.transcript();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "17"), 0);
  EXPECT_EQ(session.played("1cab1"), 1u);
  EXPECT_EQ(session.played("case_coward1"), 1u);
  EXPECT_TRUE(game.heard_in_order({"Your first play is free!",
                                   "The banker offers you 3988 kelmcoins and a mission credit for your case. Deal?",
                                   "You win 3988 kelmcoins! You now have 4000.", "And the mission credit is real",
                                   "Main menu"}));
  const Player saved = read_save(game);
  EXPECT_EQ(saved.kelmcoins, 4000);
  EXPECT_EQ(saved.missionCredits, 2);
  EXPECT_TRUE(session.random->values.empty());
}

}  // namespace
