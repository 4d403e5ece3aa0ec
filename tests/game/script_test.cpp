/*
 * Runs coroutine scripts inside a ScriptScreen pushed onto a test App, then steps frames and
 * checks what the scripts did. Each script gets the shared log by value and appends timestamped
 * lines, so the tests can check when each step ran. The tests also check the screen's poll count,
 * the stack depth and the speech transcript. Most scripts end in idle_forever, so their screen
 * stays on top and later frames do not pop it.
 */
#include "engine/app_fixture.hpp"

#include "log/log.hpp"
#include "script/script.hpp"

#include <SDL.h>

#include <cstring>
#include <stdexcept>

namespace {

using kelmoran::script::make_slot;
using kelmoran::script::ResultSlot;
using kelmoran::script::Script;
using kelmoran::script::ScriptScreen;
using kelmoran::script::Task;
using quorvane::Ctx;
using quorvane::Transition;
using Log = std::shared_ptr<std::vector<std::string>>;

// Each test gets its own temporary folder and App, so nothing carries over between tests; the log
// is shared so that scripts running inside the App append to the same vector the test reads.
class ScriptTest : public ::testing::Test {
protected:
  testing_app::TempFolder tmp;
  // Sounds registered by name as the game does, not each of the game's sounds decoded per test.
  quorvane::App app = testing_app::make_app(tmp.path, [](quorvane::AppConfig& c) { c.lazy_sounds = true; });
  Log log = std::make_shared<std::vector<std::string>>();

  template <typename Body>
  ScriptScreen* start(Body body, const char* name = "test") {
    // The raw pointer is taken before the move, because push empties the unique_ptr; it stays
    // valid only while the screen is still on the App's stack.
    auto screen = ScriptScreen::make(name, body);
    ScriptScreen* raw = screen.get();
    app.push(std::move(screen));
    return raw;
  }
  // Each call advances n frames of dt seconds; at the default 1/240 s, 240 frames make one second
  // of game time.
  void frames(int n, float dt = 1.0f / 240.0f) {
    for (int i = 0; i < n; ++i) app.frame(dt);
  }
};

// Waiting on next_frame forever keeps the script unfinished, so its screen never pops itself.
Task<Transition> idle_forever(Script s) {
  for (;;) co_await s.next_frame();
}

Task<Transition> three_with(Script s, Log log) {
  const int a = co_await s.with([](Ctx&) { return 1; });
  const int b = co_await s.with([](Ctx&) { return 2; });
  const auto frame = co_await s.with([](Ctx& ctx) { return ctx.frame; });
  log->push_back(std::to_string(a) + std::to_string(b) + " in frame " + std::to_string(frame));
  co_return co_await idle_forever(s);
}

// All three withs resolve within frame 1. The four polls are one to start the script and one after
// each with, and the last of them reaches next_frame in idle_forever.
TEST_F(ScriptTest, ThreeWithsCompleteInOneFrameInFourPolls) {
  auto* screen = start([this](Script s) { return three_with(s, log); });
  frames(1);
  EXPECT_EQ(*log, (std::vector<std::string>{"12 in frame 1"}));
  EXPECT_EQ(screen->last_polls(), 4);
}

// Fills its slot and pops itself on its first update.
class Answer final : public quorvane::Screen {
public:
  Answer(ResultSlot<int> slot, int value) : slot_(std::move(slot)), value_(value) {}
  std::string_view name() const override { return "answer"; }
  // The slot is filled before the pop, so the value is in place when the waiting script next runs.
  Transition update(Ctx&) override {
    *slot_ = value_;
    return Transition::Pop();
  }

private:
  ResultSlot<int> slot_;
  int value_;
};

Task<Transition> ask(Script s, Log log) {
  auto slot = make_slot<int>();
  log->push_back("asked in frame " + std::to_string(s.frame()));
  const std::optional<int> got = co_await s.show(std::make_unique<Answer>(slot, 42), slot);
  log->push_back("got " + std::to_string(got.value_or(-1)) + " in frame " + std::to_string(s.frame()));
  co_return co_await idle_forever(s);
}

// Frame 1: the script asks and the answer screen is pushed. Frame 2: the answer fills the slot and
// pops, but the script does not run, so the log still holds one line. Frame 3: the script resumes
// with 42.
TEST_F(ScriptTest, AShownScreensResultArrivesInTheFrameAfterItsPop) {
  start([this](Script s) { return ask(s, log); });
  frames(1);
  ASSERT_EQ(app.depth(), 2u);  // pushed in the frame it was asked for
  EXPECT_EQ(app.top()->name(), "answer");
  frames(1);  // the answer pops itself
  EXPECT_EQ(app.depth(), 1u);
  EXPECT_EQ(log->size(), 1u);
  frames(1);
  EXPECT_EQ(*log, (std::vector<std::string>{"asked in frame 1", "got 42 in frame 3"}));
}

// Every with resolves at once, so this script never gives up its frame.
Task<Transition> spin(Script s) {
  for (;;) co_await s.with([](Ctx&) { return 0; });
}

TEST_F(ScriptTest, ARunawayScriptIsCutOffWithOneWarningPerFrame) {
  std::vector<std::string> warnings;
  // The sink keeps only warnings from the script target, so other log output cannot change the
  // count.
  quorvane::log::install(quorvane::log::Filter::parse("info"), quorvane::log::Style::Never);
  quorvane::log::set_filter(quorvane::log::Filter::parse("info"));
  quorvane::log::set_sink([&](const quorvane::log::Record& r) {
    if (r.target == "kelmoran::script" && r.level == quorvane::log::Level::Warn) warnings.push_back(r.message);
  });
  auto* screen = start([](Script s) { return spin(s); }, "spin");
  frames(2);
  // The sink captures the local vector by reference, so it is removed before that vector goes out
  // of scope.
  quorvane::log::set_sink(nullptr);
  // Polling stops at the cap in each frame, and each capped frame logs one warning; two frames
  // give two.
  EXPECT_EQ(screen->last_polls(), ScriptScreen::kMaxPolls);
  EXPECT_EQ(warnings, (std::vector<std::string>(2, "script spin: 10000 steps in one frame without waiting")));
}

Task<Transition> nap(Script s, double seconds, std::shared_ptr<std::pair<double, double>> out) {
  out->first = s.now();
  co_await s.sleep(seconds);
  out->second = s.now();
  co_return co_await idle_forever(s);
}

TEST_F(ScriptTest, SleepEndsInTheFirstFrameAtOrPastItsDeadline) {
  auto times = std::make_shared<std::pair<double, double>>(-1.0, -1.0);
  frames(0);
  start([times](Script s) { return nap(s, 0.5, times); });
  // 240 frames of 1/240 s cover one second, twice the half-second sleep.
  frames(240);
  ASSERT_GE(times->second, 0.0);
  const double slept = times->second - times->first;
  // The sleep ends in the first frame at or past its deadline, so it lasts at least 0.5 s and less
  // than 0.5 s plus one frame.
  EXPECT_GE(slept, 0.5);
  EXPECT_LT(slept, 0.5 + 1.0 / 240.0);
}

TEST_F(ScriptTest, SleepOfZeroNegativeOrNanEndsAtOnce) {
  for (double seconds : {0.0, -1.0, std::nan("")}) {
    auto times = std::make_shared<std::pair<double, double>>(-1.0, -1.0);
    auto* screen = start([times, seconds](Script s) { return nap(s, seconds, times); });
    frames(1);
    EXPECT_EQ(times->second, times->first) << seconds;
    // A single poll shows the sleep returned without waiting for a frame.
    EXPECT_EQ(screen->last_polls(), 1) << seconds;
    // Popping frees this case's script before the next case pushes its own screen.
    app.pop();
  }
}

Task<int> wait_forever(Script s) {
  for (;;) co_await s.next_frame();
}

// Builds 50 nested tasks, each holding a copy of token, with the innermost one waiting forever.
Task<int> nested(Script s, int depth, std::shared_ptr<int> token) {
  if (depth == 0) co_return co_await wait_forever(s);
  co_return co_await nested(s, depth - 1, token);
}

Task<Transition> deep(Script s, std::shared_ptr<int> token) {
  co_await nested(s, 50, token);
  co_return Transition::Pop();
}

TEST_F(ScriptTest, DestroyingTheRootMidWaitFreesEveryNestedFrame) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  start([token](Script s) { return deep(s, token); });
  // After this reset only the coroutine frames own token, so watch expires only once all 51 of
  // them are destroyed.
  token.reset();
  frames(3);
  EXPECT_FALSE(watch.expired());
  app.pop();
  EXPECT_TRUE(watch.expired());
}

Task<Transition> run_then_wait(Script s, Log log) {
  s.run([log](Ctx& ctx) { log->push_back("ran in frame " + std::to_string(ctx.frame)); });
  co_await s.next_frame();
  log->push_back("resumed in frame " + std::to_string(s.frame()));
  s.run([log](Ctx&) { log->push_back("last action"); });
  co_return Transition::Pop();
}

TEST_F(ScriptTest, QueuedActionsRunInTheirFrameAndBeforeTheFinalTransition) {
  app.push(std::make_unique<testing_app::Recorder>("below", log));
  start([this](Script s) { return run_then_wait(s, log); });
  // Clears anything the recorder logged while the script screen was pushed on top of it.
  log->clear();
  frames(2);
  // The action queued just before co_return runs ahead of the Pop it returns, so it is logged
  // before the screen below resumes.
  EXPECT_EQ(*log, (std::vector<std::string>{"ran in frame 1", "resumed in frame 2", "last action", "below.resume"}));
  EXPECT_EQ(app.depth(), 1u);
}

Task<int> fails(Script s) {
  co_await s.next_frame();
  throw std::runtime_error("broken");
}

Task<Transition> catches(Script s, Log log) {
  // The exception is thrown in frame 2, after fails has waited one frame, and comes out of the
  // co_await here.
  try {
    (void)co_await fails(s);
  } catch (const std::runtime_error& e) {
    log->push_back(std::string("caught ") + e.what());
  }
  co_return co_await idle_forever(s);
}

TEST_F(ScriptTest, ASubFlowsExceptionRethrowsAtTheAwait) {
  start([this](Script s) { return catches(s, log); });
  frames(2);
  EXPECT_EQ(*log, (std::vector<std::string>{"caught broken"}));
  // The exception was caught, so the script idles on and its screen stays.
  EXPECT_EQ(app.depth(), 1u);
}

Task<Transition> wait_until(Script s, std::shared_ptr<int> counter, Log log) {
  co_await s.until([counter](Ctx&) { return ++*counter >= 3; });
  log->push_back("done in frame " + std::to_string(s.frame()));
  co_return co_await idle_forever(s);
}

// The predicate runs once in the frame of the call and then once per frame: 1 in frame 1, 2 in
// frame 2, 3 in frame 3, which ends the wait.
TEST_F(ScriptTest, UntilChecksInTheFrameOfTheCallThenOncePerFrame) {
  auto counter = std::make_shared<int>(0);
  start([&](Script s) { return wait_until(s, counter, log); });
  frames(1);
  EXPECT_EQ(*counter, 1);
  frames(2);
  EXPECT_EQ(*counter, 3);
  EXPECT_EQ(*log, (std::vector<std::string>{"done in frame 3"}));
}

Task<Transition> watch_keys(Script s, std::shared_ptr<kelmoran::script::Keys> out) {
  for (;;) {
    auto k = s.keys();
    // Copies the snapshot only in frames where a key was pressed, so later empty frames do not
    // overwrite it.
    if (!k.pressed.empty()) *out = k;
    co_await s.next_frame();
  }
}

TEST_F(ScriptTest, KeySnapshotCarriesPressAgesToTheFrameStart) {
  auto keys = std::make_shared<kelmoran::script::Keys>();
  start([keys](Script s) { return watch_keys(s, keys); });
  SDL_Event e;
  // Zeroes the whole event union, so fields the test does not set hold no leftover bytes.
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_J;
  // The press is dated 20 ms before now, so its age at the frame start is at least 0.02 s.
  app.handle_event(e, quorvane::Pacer::Clock::now() - std::chrono::milliseconds(20));
  app.handle_event(e, quorvane::Pacer::Clock::now());  // a second press of a held key changes nothing
  frames(1);
  using quorvane::input::KeyCode;
  ASSERT_TRUE(keys->pressed.count(KeyCode::KeyJ));
  EXPECT_TRUE(keys->held.count(KeyCode::KeyJ));
  ASSERT_TRUE(keys->press_ages.count(KeyCode::KeyJ));
  EXPECT_GE(keys->press_ages.at(KeyCode::KeyJ), 0.02f);
  EXPECT_LT(keys->press_ages.at(KeyCode::KeyJ), 1.0f);
  EXPECT_GT(keys->clock, 0.0);
}

Task<Transition> finish_none(Script) { co_return Transition::None(); }

TEST_F(ScriptTest, AFinishedScriptPopsItselfNextFrame) {
  // The transition a script finishes with is applied; when it leaves the screen on top, the
  // screen pops itself in the next frame.
  app.push(std::make_unique<testing_app::Recorder>("below", log));
  start([](Script s) { return finish_none(s); });
  frames(1);
  // The None transition leaves the finished screen on top after frame 1; it pops itself in frame
  // 2.
  EXPECT_EQ(app.depth(), 2u);
  frames(1);
  EXPECT_EQ(app.depth(), 1u);
}

Task<Transition> speak(Script s) {
  s.t(kelmoran::text::Text::raw("  hello  "));
  co_await s.next_frame();
  s.t(kelmoran::text::Text::raw("again"));
  co_return co_await idle_forever(s);
}

TEST_F(ScriptTest, SpokenTextsAreSentInTheFrameTheyAreQueued) {
  start([](Script s) { return speak(s); });
  frames(1);
  // Only "hello" is sent in frame 1, with its surrounding spaces trimmed; "again" is queued in
  // frame 2.
  EXPECT_EQ(app.ctx().speech.transcript(), (std::vector<std::string>{"hello"}));
  frames(1);
  EXPECT_EQ(app.ctx().speech.transcript(), (std::vector<std::string>{"hello", "again"}));
}

}  // namespace
