#include "game/game_screen.hpp"

#include "game/level_fixture.hpp"
#include "state/beat.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using kelmoran::game::EndReason;
using kelmoran::game::GameScreen;
using kelmoran::game::Phase;
using kelmoran::game::Report;
using RunSetup = kelmoran::game::Setup;
using kelmoran::game::stage::Cue;
using kelmoran::game::stage::CuePlay;
using quorvane::input::KeyCode;
namespace fs = std::filesystem;

constexpr KeyCode kKeys[8] = {KeyCode::Space,   KeyCode::Tab,       KeyCode::Enter,      KeyCode::Backspace,
                              KeyCode::ArrowUp, KeyCode::ArrowDown, KeyCode::ArrowRight, KeyCode::ArrowLeft};
KeyCode key_of(std::uint64_t action) { return kKeys[action - 2]; }

// One run of the level screen over a pack written into a scratch packs folder.
struct LevelRun {
  explicit LevelRun(const std::string& bpm, int actions = 3, std::vector<int> music = {1, 2, 3},
               std::vector<int> intros = {}) {
    pack_dir = tmp.path() / "default";
    level_fixture::write_pack(pack_dir, bpm, actions, music, intros);
    bench = std::make_unique<level_fixture::Bench>(tmp.path());
  }

  kelmoran::player::Player& player() { return bench->ctx->state_mut<kelmoran::state::Beat>().player; }

  void start(RunSetup setup = {}, std::uint64_t seed = 7) {
    auto pack = kelmoran::pack::Pack::load(pack_dir);
    ASSERT_TRUE(pack);
    setup.sink = [this](const Cue& c) { cues.push_back(c); };
    auto s = std::make_unique<GameScreen>(std::move(*pack), std::move(setup), report);
    s->seed(seed);
    s->set_clock([b = bench.get()] { return b->now; });
    screen = s.get();
    bench->push(std::move(s));
  }

  bool done() const { return report->has_value(); }

  // Plays on, answering every action beat `beats` of a beat after its reference point (none: never
  // answering), until the run ends or `seconds` pass.
  void play(std::optional<double> beats, double seconds = 60.0) {
    std::optional<double> handled;
    const double end = bench->now + seconds;
    while (!done() && bench->now < end) {
      const auto cue = screen->cue_time();
      if (beats && cue && cue != handled && screen->phase() == Phase::Playing && screen->action() >= 2 &&
          !screen->answered()) {
        const double target = *cue + *beats * screen->period();
        if (bench->now + bench->dt >= target) {
          bench->press(key_of(screen->action()), bench->now + bench->dt - target);
          handled = cue;
        }
      }
      bench->frame();
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  std::vector<std::string> played() const {
    std::vector<std::string> out;
    for (const auto& c : cues) {
      if (const auto* p = std::get_if<CuePlay>(&c.value)) out.push_back(p->src);
    }
    return out;
  }
  std::size_t count(const std::string& src) const {
    const auto p = played();
    return static_cast<std::size_t>(std::count(p.begin(), p.end(), src));
  }

  level_fixture::TempDir tmp;
  fs::path pack_dir;
  std::unique_ptr<level_fixture::Bench> bench;
  kelmoran::game::ReportCell report = std::make_shared<std::optional<Report>>();
  std::vector<Cue> cues;
  GameScreen* screen = nullptr;
};

// Two levels answered exactly half a beat after each reference point: every answer is 100, both
// levels are perfect, and the pack ends with PackDone.
TEST(GameScreen, PerfectRunToPackDone) {
  LevelRun run("500,500,250,");
  run.start();
  run.play(0.5);
  // The half-beat offset is read from the current level each time.
  ASSERT_TRUE(run.done());
  const Report& r = **run.report;
  EXPECT_EQ(r.reason, EndReason::PackDone);
  EXPECT_EQ(r.level, 3u);
  EXPECT_EQ(r.total_levels, 2u);
  EXPECT_FALSE(r.safeguard_used);
  EXPECT_GE(run.count("@locator"), 4u) << "two ticks per count-in";
  EXPECT_GT(run.count("@cling"), 0u);
  EXPECT_EQ(run.count("fail"), 0u);
  EXPECT_EQ(run.count("nlevel"), 1u) << "only before level 2";
  EXPECT_GE(run.player().safeguards, 1) << "a perfect level adds a safeguard";
  EXPECT_GE(run.player().stats["totalLevels"], 1);
  const auto said = run.bench->ctx->speech.transcript();
  EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                          [](const std::string& t) { return t.find("Perfect level 1") != std::string::npos; }));
}

TEST(GameScreen, AnswersAreTimedByTheirPressAge) {
  struct Case {
    double offset;  // seconds after the reference point the key went down
    std::uint64_t accuracy;
  };
  // A 500 ms beat; presses delivered up to a frame before the frame that reads them. (Clock
  // instants are whole nanoseconds, so the offsets keep clear of the points where ceil steps.)
  // The next beat fires its frame 40 ms before its own cue, so later presses are not this beat's.
  for (const Case c : {Case{0.25, 100}, Case{0.1252, 51}, Case{0.3748, 51}, Case{0.4462, 22}, Case{0.009, 4}}) {
    LevelRun run("500,500,");
    run.player().safeguards = 5;
    run.start();
    ASSERT_TRUE(run.bench->until([&] { return run.screen->cue_time() && run.screen->action() >= 2; }, 30.0));
    const double target = *run.screen->cue_time() + c.offset;
    // Frames run on until one starts after the press; its age carries the exact moment.
    while (run.bench->now + run.bench->dt < target) run.bench->frame();
    const double frame_start = run.bench->now + run.bench->dt;
    run.bench->press(key_of(run.screen->action()), frame_start - target);
    run.bench->frame();
    ASSERT_EQ(run.screen->level_accuracies().size(), 1u) << c.offset;
    EXPECT_EQ(run.screen->level_accuracies()[0], c.accuracy) << c.offset;
  }
}

// Two action keys in one frame: the lower key code decides. The right key first answers (the
// wrong one is then ignored); the wrong key first costs a safeguard (the right one is ignored).
// The frame's own work before an answer is handled (sounds started, other keys) must not count
// as lateness: here every read of the clock after the first in that frame is 20 ms later.
TEST(GameScreen, AnswersAreDatedFromTheFrameNotFromWhenTheyAreHandled) {
  LevelRun run("500,500,");
  run.player().safeguards = 5;
  run.start();
  ASSERT_TRUE(run.bench->until([&] { return run.screen->cue_time() && run.screen->action() >= 2; }, 30.0));
  const double target = *run.screen->cue_time() + 0.1252;
  while (run.bench->now + run.bench->dt < target) run.bench->frame();
  const double frame_start = run.bench->now + run.bench->dt;
  run.bench->press(key_of(run.screen->action()), frame_start - target);
  auto reads = std::make_shared<int>(0);
  run.screen->set_clock([b = run.bench.get(), reads] { return b->now + 0.02 * (*reads)++; });
  run.bench->frame();
  ASSERT_EQ(run.screen->level_accuracies().size(), 1u);
  EXPECT_EQ(run.screen->level_accuracies()[0], 51u);
}

TEST(GameScreen, KeysOfAFrameInKeyCodeOrder) {
  // The keys of actions 2 to 5 in key-code order: Backspace, Enter, Space, Tab.
  const std::vector<KeyCode> by_code = {KeyCode::Backspace, KeyCode::Enter, KeyCode::Space, KeyCode::Tab};
  ASSERT_TRUE(std::is_sorted(by_code.begin(), by_code.end()));
  for (const bool right_first : {true, false}) {
    LevelRun run("500,500,500,500,500,", 5);
    run.player().safeguards = 1;
    run.start({}, right_first ? 3 : 4);
    // Wait for a beat whose key has another action key on the wanted side of it.
    std::optional<KeyCode> right, wrong;
    ASSERT_TRUE(run.bench->until(
        [&] {
          if (!run.screen->cue_time() || run.screen->action() < 2 || run.screen->phase() != Phase::Playing) return false;
          right = key_of(run.screen->action());
          if (right_first && *right != KeyCode::Tab) wrong = KeyCode::Tab;
          if (!right_first && *right != KeyCode::Backspace) wrong = KeyCode::Backspace;
          if (!wrong) run.bench->press(*right);  // answer this one and wait for the next
          return wrong.has_value();
        },
        30.0));
    ASSERT_EQ(right_first, *right < *wrong);
    run.bench->press(*right);
    run.bench->press(*wrong);
    const auto answers = run.screen->level_accuracies().size();
    run.bench->frame();
    EXPECT_TRUE(run.screen->answered());
    EXPECT_EQ(run.screen->level_accuracies().size(), answers + (right_first ? 1u : 0u));
    EXPECT_EQ(run.player().safeguards, right_first ? 1 : 0);
    EXPECT_EQ(run.count("@safe"), right_first ? 0u : 1u);
  }
}

// A missed beat spends a safeguard and lengthens the level by a beat; with none left, the next
// miss fails the level: the fail sound plays and the run ends with Fail.
TEST(GameScreen, SafeguardsThenFailure) {
  LevelRun run("500,500,");
  run.player().safeguards = 1;
  run.start();
  run.play(std::nullopt, 60.0);
  ASSERT_TRUE(run.done());
  const Report& r = **run.report;
  EXPECT_EQ(r.reason, EndReason::Fail);
  EXPECT_TRUE(r.safeguard_used);
  EXPECT_EQ(run.player().safeguards, 0);
  EXPECT_EQ(run.count("@safe"), 1u);
  EXPECT_EQ(run.count("fail"), 1u);
  EXPECT_EQ(run.player().stats["totalFails"], 1);
  EXPECT_EQ(run.player().stats["totalSafeguards"], 1);
}

TEST(GameScreen, ReverseModeSwapsSoundsAndNeverRests) {
  LevelRun run("500,500,", 3);
  RunSetup setup;
  setup.reverse = true;
  run.start(std::move(setup));
  run.play(0.5);
  ASSERT_TRUE(run.done());
  EXPECT_EQ((*run.report)->reason, EndReason::PackDone);
  for (const auto& src : run.played()) {
    EXPECT_NE(src, "a1") << "no rest beats in reverse mode";
    EXPECT_NE(src, "o1");
  }
  EXPECT_GT(run.count("o2") + run.count("o3"), 0u) << "the beat plays the answer sound";
  EXPECT_GT(run.count("a2") + run.count("a3"), 0u) << "the key plays the action sound";
}

TEST(GameScreen, NoStatsRunEndsAfterOneLevelAndFailsAtOnce) {
  {
    LevelRun run("500,500,500,");
    run.player().safeguards = 3;
    RunSetup setup;
    setup.no_stats = true;
    setup.start_level = 2;
    run.start(std::move(setup));
    run.play(0.5);
    ASSERT_TRUE(run.done());
    EXPECT_EQ((*run.report)->reason, EndReason::LevelDone);
    EXPECT_EQ((*run.report)->level, 2u);
    EXPECT_EQ(run.player().safeguards, 3);
    EXPECT_TRUE(run.player().stats.empty());
  }
  {
    LevelRun run("500,500,");
    run.player().safeguards = 3;
    RunSetup setup;
    setup.no_stats = true;
    run.start(std::move(setup));
    run.play(std::nullopt);
    ASSERT_TRUE(run.done());
    EXPECT_EQ((*run.report)->reason, EndReason::Fail);
    EXPECT_EQ(run.player().safeguards, 3) << "a run without statistics never spends safeguards";
  }
}

// Escape pauses: the music winds down, the pause screen comes up; continuing restarts the beats on
// the music's next beat boundary, not at once.
TEST(GameScreen, PauseAndContinueRealignsToTheMusic) {
  LevelRun run("500,500,");
  run.player().safeguards = 5;
  run.start();
  ASSERT_TRUE(run.bench->until([&] { return run.screen->phase() == Phase::Playing && !run.screen->counting_in(); }, 30.0));
  run.bench->press(KeyCode::Escape);
  run.bench->frame();
  EXPECT_EQ(run.screen->phase(), Phase::MusicStop);
  ASSERT_TRUE(run.bench->until([&] { return run.screen->phase() == Phase::Paused; }, 2.0));
  EXPECT_EQ(run.bench->stack.size(), 2u) << "the pause screen is on top";
  // The pause screen shows its spoken menu; Enter there continues.
  ASSERT_TRUE(run.bench->until([&] { return run.bench->stack.back()->name() == "menu"; }, 1.0));
  run.bench->press(KeyCode::Enter);
  ASSERT_TRUE(run.bench->until([&] { return run.screen->phase() == Phase::Resuming; }, 1.0));
  ASSERT_TRUE(run.bench->until([&] { return run.screen->phase() == Phase::StartBeatsAt; }, 2.0));
  const double asked = run.bench->now;
  ASSERT_TRUE(run.bench->until([&] { return run.screen->phase() == Phase::Playing; }, 2.0));
  const double waited = run.bench->now - asked;
  EXPECT_GT(waited, 0.0);
  EXPECT_LE(waited, run.screen->period() + run.bench->dt);
  run.play(0.5);
  EXPECT_EQ((*run.report)->reason, EndReason::PackDone);
}

// A pause during the count-in counts in again afterwards (two locator ticks) instead of waiting
// for a beat boundary.
TEST(GameScreen, PauseDuringTheCountInCountsInAgain) {
  LevelRun run("500,500,");
  run.start();
  ASSERT_TRUE(run.bench->until([&] { return run.screen->phase() == Phase::Playing; }, 30.0));
  ASSERT_TRUE(run.screen->counting_in());
  run.bench->press(KeyCode::KeyP);
  run.bench->frame();
  ASSERT_TRUE(run.bench->until([&] { return run.screen->phase() == Phase::Paused; }, 2.0));
  const auto ticks = run.count("@locator");
  ASSERT_TRUE(run.bench->until([&] { return run.bench->stack.back()->name() == "menu"; }, 1.0));
  run.bench->press(KeyCode::Escape);  // the pause menu's continue
  run.bench->frame();
  ASSERT_TRUE(run.bench->until([&] { return run.screen->phase() == Phase::Playing; }, 2.0));
  EXPECT_TRUE(run.screen->counting_in());
  EXPECT_EQ(run.count("@locator"), ticks + 1);
  ASSERT_TRUE(run.bench->until([&] { return !run.screen->counting_in(); }, 2.0));
  EXPECT_EQ(run.count("@locator"), ticks + 2) << "the half-beat tick";
}

// Escape held while the fail sound plays ends the run at once; a key that went down and up in an
// earlier frame does not.
TEST(GameScreen, FailSoundCutShortByHoldingEscape) {
  LevelRun run("500,500,");
  run.start();
  run.play(std::nullopt);  // stops at the first miss: no safeguards
  ASSERT_TRUE(run.done());
  EXPECT_EQ((*run.report)->reason, EndReason::Fail);
  LevelRun held("500,500,");
  held.start();
  ASSERT_TRUE(held.bench->until([&] { return held.screen->phase() == Phase::Failed; }, 30.0));
  // Q went down and up again before the frame: pressed, but no longer held.
  held.bench->ctx->input.key_down(KeyCode::KeyQ, false, held.bench->instant(held.bench->now));
  held.bench->ctx->input.key_up(KeyCode::KeyQ);
  held.bench->frame();
  EXPECT_EQ(held.screen->phase(), Phase::Failed);
  held.bench->frame();
  EXPECT_EQ(held.screen->phase(), Phase::Failed);
  held.bench->hold(KeyCode::Escape);
  held.bench->frame();
  ASSERT_TRUE(held.done());
  EXPECT_EQ((*held.report)->reason, EndReason::Fail);
}

TEST(GameScreen, QuitFlagAndEscapeWhileLoading) {
  {
    LevelRun run("500,500,");
    RunSetup setup;
    setup.quit = std::make_shared<bool>(false);
    auto flag = setup.quit;
    run.start(std::move(setup));
    ASSERT_TRUE(run.bench->until([&] { return run.screen->phase() == Phase::Playing; }, 30.0));
    *flag = true;
    run.bench->frame();
    ASSERT_TRUE(run.done());
    EXPECT_EQ((*run.report)->reason, EndReason::Quit);
    EXPECT_TRUE(run.bench->stack.empty());
  }
  {
    LevelRun run("500,500,");
    run.start();
    run.bench->press(KeyCode::KeyQ);
    run.bench->frame();
    ASSERT_TRUE(run.done());
    EXPECT_EQ((*run.report)->reason, EndReason::Quit);
    EXPECT_EQ((*run.report)->level, 1u);
  }
}

// A start level past the pack's end (a saved run of a pack since replaced by a shorter one) plays
// the last level instead of counting as a finished pack; a pack without levels is never a victory.
TEST(GameScreen, StartLevelBoundsAndEmptyPack) {
  {
    LevelRun run("500,500,500,");
    RunSetup setup;
    setup.start_level = 40;
    run.start(std::move(setup));
    EXPECT_EQ(run.screen->level(), 2u);
    run.play(0.5);
    EXPECT_EQ((*run.report)->reason, EndReason::PackDone);
    EXPECT_EQ(run.count("nlevel"), 0u) << "the first level of a run never plays nlevel";
  }
  {
    LevelRun run("");
    run.start();
    ASSERT_TRUE(run.bench->until([&] { return run.done(); }, 10.0));
    EXPECT_EQ((*run.report)->reason, EndReason::Quit);
  }
}

// A pack whose beats would all be silent is refused at the end of loading: "pack-error" is
// spoken, the run ends with Quit, and each sound that failed to decode is logged once.
TEST(GameScreen, APackWithoutAPlayableActionSoundIsRefused) {
  struct Case {
    const char* what;
    int actions;                  // a1..aN written as real sounds
    std::vector<int> broken;      // a<k> written as bytes no decoder takes
    bool refused;
  };
  const Case cases[] = {
      {"no action sound at all", 0, {}, true},
      {"every action sound undecodable", 0, {1, 2, 3}, true},
      {"one action sound missing among broken ones", 0, {1, 3}, true},
      {"one broken, the others play", 3, {1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::LogCapture log("warn");
    LevelRun run("500,500,", c.actions);
    for (int k : c.broken) std::ofstream(run.pack_dir / ("a" + std::to_string(k) + ".ogg")) << "not a sound";
    run.start();
    const auto ended_or_playing = [&] { return run.done() || run.screen->phase() == Phase::Playing; };
    ASSERT_TRUE(run.bench->until(ended_or_playing, 30.0));
    const std::string refusal = run.bench->ctx->i18n.t("pack-error");
    const auto said = run.bench->ctx->speech.transcript();
    EXPECT_EQ(std::count(said.begin(), said.end(), refusal), c.refused ? 1 : 0);
    EXPECT_EQ(run.done(), c.refused);
    if (c.refused) {
      EXPECT_EQ((*run.report)->reason, EndReason::Quit);
      EXPECT_EQ(run.count("locator"), 0u) << "nothing of the level starts";
    }
    for (int k : c.broken) {
      const std::string file = (run.pack_dir / ("a" + std::to_string(k) + ".ogg")).string();
      std::size_t logged = 0;
      for (const auto& m : log.messages(quorvane::log::Level::Warn)) {
        if (m.starts_with("audio: cannot decode " + file + ": ")) ++logged;
      }
      EXPECT_EQ(logged, 1u) << file;
    }
  }
}

TEST(GameScreen, InfoKeysSpeak) {
  LevelRun run("500,500,500,");
  run.player().safeguards = 4;
  run.start();
  ASSERT_TRUE(run.bench->until([&] { return run.screen->phase() == Phase::Playing; }, 30.0));
  for (const KeyCode k : {KeyCode::KeyT, KeyCode::KeyV, KeyCode::KeyG, KeyCode::KeyC, KeyCode::Digit6}) {
    run.bench->press(k);
    run.bench->frame();
  }
  const auto said = run.bench->ctx->speech.transcript();
  ASSERT_GE(said.size(), 5u);
  EXPECT_NE(said[said.size() - 5].find("second"), std::string::npos) << said[said.size() - 5];
  EXPECT_EQ(said[said.size() - 4], "1, 2");
  EXPECT_EQ(said[said.size() - 3], "4");
  EXPECT_EQ(said[said.size() - 2], "0");
  EXPECT_EQ(said[said.size() - 1], "90");
  EXPECT_DOUBLE_EQ(run.player().musicVolume, 0.9);
}

TEST(GameScreen, NameLists) {
  EXPECT_EQ(kelmoran::game::pack_stems(3),
            (std::vector<std::string>{"fail", "win", "nlevel", "a1", "a2", "o2", "a3", "o3"}));
  EXPECT_EQ(kelmoran::game::level_stems(3), (std::vector<std::string>{"3music", "pre3"}));
  EXPECT_EQ(kelmoran::game::action_of_key(KeyCode::NumpadEnter, false), 4u);
  EXPECT_EQ(kelmoran::game::action_of_key(KeyCode::KeyJ, true), 9u);
  EXPECT_EQ(kelmoran::game::action_of_key(KeyCode::KeyJ, false), std::nullopt);
  EXPECT_EQ(kelmoran::game::action_of_key(KeyCode::Space, true), std::nullopt);
}

}  // namespace

namespace {
// The frames at which sound starts after at least 10 ms of silence, in the left channel.
std::vector<std::size_t> onsets(const std::vector<float>& stereo) {
  std::vector<std::size_t> found;
  std::size_t quiet = 0;
  for (std::size_t f = 0; 2 * f < stereo.size(); ++f) {
    const float x = std::fabs(stereo[2 * f]);
    if (x >= 0.001f && quiet >= 480) found.push_back(f);
    quiet = x < 0.001f ? quiet + 1 : 0;
  }
  return found;
}
// A level through an output whose clock runs 1 % fast or slow against the game's clock: every
// beat sound starts on the music's grid to the sample (none misses its frame), and the moment each
// press would be judged against keeps its distance to the moment the beat is heard to within 1 ms
// from the level's first beat to its last. Half a minute is enough to tell: a grid mapped once and
// run at one second per second would be 300 ms off by then. (bench/onsets plays longer levels
// through a skewed device.)
TEST(GameScreen, BeatsFollowAnOutputClockThatRunsFastOrSlow) {
  for (const double skew : {1.01, 0.99}) {
    std::string bpm;
    for (int i = 0; i <= 31; ++i) bpm += "750,";
    LevelRun run(bpm, 1, {30});  // one action: every beat a rest, none to answer
    run.bench->skew = skew;
    run.bench->dt = 1.0 / 30.0;  // long frames: a beat noticed late must still sound on its frame
    // The game runs a while (menus) before any level: the mixer clock's fit has settled.
    for (int i = 0; i < 30 * 10; ++i) run.bench->frame();
    RunSetup setup;
    setup.start_level = 30;
    setup.no_stats = true;  // one level, then LevelDone
    run.start(setup);
    // The device plays mixer frame f at this game-clock time (the bench's clock starts at 1000
    // and each frame pulls dt x skew seconds of sound).
    const auto heard = [&](double mixer_seconds) { return 1000.0 + mixer_seconds / skew; };
    std::vector<std::pair<double, double>> beats;  // (judged reference, mixer start) of each beat
    std::optional<double> last_cue;
    std::optional<double> music;
    ASSERT_TRUE(run.bench->until(
        [&] {
          if (!music) music = run.screen->music_start();
          const auto cue = run.screen->cue_time();
          const auto start = run.screen->beat_sound_start();
          if (cue && cue != last_cue && start) {
            beats.emplace_back(*cue, *start);
            last_cue = cue;
          }
          return run.done();
        },
        600.0))
        << skew;
    ASSERT_TRUE(music) << skew;
    ASSERT_GE(beats.size() * 0.75, 25.0) << skew << ": a level of half a minute at least";
    const double first = beats.front().first - heard(beats.front().second);
    double worst = 0.0;
    for (std::size_t k = 0; k < beats.size(); ++k) {
      const auto [cue, start] = beats[k];
      const double on_grid = (start - *music) / 0.75;
      ASSERT_NEAR(on_grid, std::round(on_grid), 1.0 / 36000.0) << skew << ": beat " << k << " is off the music's grid";
      worst = std::fmax(worst, std::fabs(cue - heard(start) - first));
    }
    EXPECT_LE(worst, 0.001) << skew;
  }
}

}  // namespace

// A busy machine holds the game's frame up while the device plays on: the frame that notices a
// beat may come long after it. Each beat's sound was queued ahead of its beat at its exact start,
// so it still starts on its frame, and no sound is started late.
TEST(GameScreen, ABeatNoticedByAFrameHeldUpStillSoundsOnItsFrame) {
  LevelRun run("600,600,", 1, {1});  // one action: every beat a rest
  run.start();
  auto& audio = run.bench->ctx->audio;
  for (int beat = 0; beat < 4 && !run.done(); ++beat) {
    // Frames until the next beat is 20 ms away, then 60 ms pass with no frame at all.
    ASSERT_TRUE(run.bench->until(
        [&] {
          const auto next = run.screen->next_beat();
          return run.screen->phase() == Phase::Playing && next &&
                 audio.clock->mixer_time_at(run.bench->now) >= *next - 0.02;
        },
        30.0));
    const double planned = *run.screen->next_beat() + kelmoran::game::kSoundDelay;
    run.bench->now += 0.06;
    audio.advance(0.06);
    run.bench->frame();
    ASSERT_TRUE(run.screen->beat_sound_start()) << beat;
    EXPECT_EQ(*run.screen->beat_sound_start(), planned) << "beat " << beat;
  }
  EXPECT_EQ(audio.clock->late_starts.load(), 0u);
}

// Beats, count-in ticks and music are placed on the mixer clock to the sample: whatever the frame
// lengths, the beat sounds of a level start exactly one period apart in the output.
TEST(GameScreen, BeatsSoundOnePeriodApartToTheSampleWhateverTheFrames) {
  struct Case {
    const char* name;
    std::vector<double> frames;  // frame lengths, repeated
  };
  const Case cases[] = {
      {"240 a second", {1.0 / 240.0}},
      {"144 a second", {1.0 / 144.0}},
      {"997 a second", {1.0 / 997.0}},
      {"uneven", {1.0 / 240.0, 1.0 / 130.0, 1.0 / 600.0, 1.0 / 200.0}},
  };
  constexpr std::size_t kPeriod = 14400;  // 300 ms at 48 kHz
  for (const auto& c : cases) {
    LevelRun run("300,300,", 1, {});  // one action: every beat a rest, so nothing fails unanswered
    run.bench->ctx->audio.headless()->set_capture(true);
    run.start();
    for (std::size_t i = 0; !run.done() && run.bench->now < 1010.0; ++i) {
      run.bench->dt = c.frames[i % c.frames.size()];
      run.bench->frame();
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ASSERT_TRUE(run.done()) << c.name;
    run.bench->dt = 1.0 / 240.0;
    for (int i = 0; i < 60; ++i) run.bench->frame();  // the last beat's sound
    const auto captured = run.bench->ctx->audio.headless()->take_capture();
    const auto at = onsets(captured);
    // Two count-in ticks, then the five beat sounds of a seven-beat level.
    ASSERT_EQ(at.size(), 7u) << c.name;
    for (std::size_t k = 3; k < at.size(); ++k) {
      EXPECT_NEAR(static_cast<double>(at[k] - at[k - 1]), static_cast<double>(kPeriod), 1.0) << c.name << " beat " << k;
    }
    // The ticks sit on the same grid (a few frames apart at most: a different sound's attack).
    EXPECT_NEAR(static_cast<double>(at[1] - at[0]), static_cast<double>(kPeriod / 2), 48.0) << c.name;
    EXPECT_NEAR(static_cast<double>(at[2] - at[0]), static_cast<double>(kPeriod), 48.0) << c.name;
  }
}
