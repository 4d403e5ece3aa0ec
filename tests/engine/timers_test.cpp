/*
 * Exercises the timer queue in Ctx on a whole App built in a temporary folder: later adds a
 * one-shot, every a repeating timer, cancel removes one by id, and take(ctx, dt) advances time by
 * dt seconds and runs what is due. Callbacks made by note record their names in fired, so each
 * test compares what ran, and in what order, frame by frame. The last two tests cover Ctx's state
 * slots, one object per type.
 */
#include "app_fixture.hpp"

namespace {

using quorvane::Ctx;
using quorvane::timers::Timers;

class TimersTest : public ::testing::Test {
protected:
  testing_app::TempFolder tmp;
  quorvane::App app = testing_app::make_app(tmp.path);
  Ctx& ctx = app.ctx();
  Timers& timers = ctx.timers;
  std::vector<std::string> fired;

  // Captures the name by value so the callback does not depend on the caller's string.
  Timers::Callback note(std::string name) {
    return [this, name](Ctx&) { fired.push_back(name); };
  }
};

TEST_F(TimersTest, DueOneShotsFireInCollectionOrder) {
  timers.later(0.0, note("A"));
  timers.later(0.0, note("B"));
  timers.take(ctx, 0.01);
  EXPECT_EQ(fired, (std::vector<std::string>{"A", "B"}));

  fired.clear();
  // Taking A out moves C into its place, which is examined next.
  timers.later(0.0, note("A"));
  timers.later(0.0, note("B"));
  timers.later(0.0, note("C"));
  timers.take(ctx, 0.01);
  // With A, B, C due, A runs first; removing it moves the last entry, C, into its slot, which is
  // checked next, so B runs last.
  EXPECT_EQ(fired, (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(timers.size(), 0u);
}

// An earlier callback of the same frame cancels a later timer: a due one-shot has already been
// collected and fires anyway, while a repeating timer is skipped.
TEST_F(TimersTest, CancellingFromAnEarlierCallbackOfTheSameFrame) {
  const struct Case {
    bool repeating;
    std::vector<std::string> expected;
  } cases[] = {
      {false, {"cancel", "target"}},
      {true, {"cancel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repeating ? "repeating" : "one-shot");
    fired.clear();
    std::uint64_t target = 0;
    // Captures target by reference, so it cancels the id assigned on the next line, not the 0 it
    // holds now.
    timers.later(0.01, [&](Ctx& cx) {
      fired.push_back("cancel");
      cx.timers.cancel(target);
    });
    target = c.repeating ? timers.every(0.01, note("target")) : timers.later(0.01, note("target"));
    // Both are due at 0.01; the canceller was added first, so it runs first.
    timers.take(ctx, 0.01);
    EXPECT_EQ(fired, c.expected);
  }
}

TEST_F(TimersTest, CancellingAFrameEarlierPreventsAOneShot) {
  std::uint64_t d = 0;
  timers.later(0.0, [&](Ctx& c) { c.timers.cancel(d); });
  d = timers.later(0.02, note("D"));
  timers.take(ctx, 0.01);
  // By 0.06 seconds D would be due, but it was cancelled during the first frame.
  timers.take(ctx, 0.05);
  EXPECT_TRUE(fired.empty());
}

TEST_F(TimersTest, NotYetDueTimersWaitAndDelayZeroFromACallbackFiresNextFrame) {
  timers.later(0.05, note("late"));
  timers.later(0.0, [&](Ctx& c) {
    fired.push_back("first");
    // Added while take runs, with delay 0, it waits for the next take.
    c.timers.later(0.0, [&](Ctx&) { fired.push_back("scheduled"); });
  });
  timers.take(ctx, 0.01);
  EXPECT_EQ(fired, (std::vector<std::string>{"first"}));
  timers.take(ctx, 0.01);
  EXPECT_EQ(fired, (std::vector<std::string>{"first", "scheduled"}));
  timers.take(ctx, 0.03);
  EXPECT_EQ(fired.back(), "late");
}

TEST_F(TimersTest, RepeatingTimersStartOneIntervalOutAndFireOncePerFrame) {
  int slow = 0;
  int fast = 0;
  timers.every(0.1, [&](Ctx&) { ++slow; });
  // Shorter than a frame: once per frame, catching up one interval per frame.
  timers.every(0.001, [&](Ctx&) { ++fast; });
  // At 0.05 slow is not due until 0.1 while fast was due at 0.001, so only fast runs, once.
  timers.take(ctx, 0.05);
  EXPECT_EQ(slow, 0);
  EXPECT_EQ(fast, 1);
  timers.take(ctx, 0.05);
  // At 0.1 slow runs once; fast runs once more, not once per interval that passed.
  EXPECT_EQ(slow, 1);
  EXPECT_EQ(fast, 2);
  // Eight more frames add one fast call each: 2 + 8 = 10, and both timers remain.
  for (int i = 0; i < 8; ++i) timers.take(ctx, 1.0 / 240.0);
  EXPECT_EQ(fast, 10);
  EXPECT_EQ(timers.size(), 2u);
}

TEST_F(TimersTest, RepeatingTimerCancellingItselfFiresOnceMoreThenItsCallbackIsDestroyed) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  std::uint64_t id = 0;
  id = timers.every(0.01, [&, token](Ctx& c) {
    ++*token;
    fired.push_back("tick");
    c.timers.cancel(id);
  });
  // The lambda's copy is now the only owner, so watch expiring proves the callback itself was
  // destroyed.
  token.reset();
  timers.take(ctx, 0.01);
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_TRUE(watch.expired());
  timers.take(ctx, 0.01);
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(timers.size(), 0u);
}

TEST_F(TimersTest, IdsStartAtOneAndUnknownCancelChangesNothing) {
  EXPECT_EQ(timers.later(1.0, note("a")), 1u);
  EXPECT_EQ(timers.every(1.0, note("b")), 2u);
  // An id never handed out is ignored.
  timers.cancel(99);
  EXPECT_EQ(timers.size(), 2u);
}

struct Missing {};
struct Present {
  int value = 0;
};

TEST(CtxState, StatesAreKeptByType) {
  testing_app::TempFolder tmp;
  auto app = testing_app::make_app(tmp.path);
  auto& ctx = app.ctx();
  ctx.insert_state(Present{3});
  EXPECT_EQ(ctx.state_mut<Present>().value, 3);
  ctx.state_mut<Present>().value = 4;
  ctx.insert_state(Present{7});  // replaces the earlier object
  EXPECT_EQ(ctx.state_mut<Present>().value, 7);
}

TEST(CtxStateDeathTest, MissingStateStopsWithItsTypeName) {
  // The threadsafe style runs the death statement in a freshly started child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The failure text must carry the type's full name, anonymous namespace included.
  EXPECT_DEATH(
      {
        testing_app::TempFolder tmp;
        auto app = testing_app::make_app(tmp.path);
        app.ctx().state_mut<Missing>();
      },
      "no state of type \\(anonymous namespace\\)::Missing");
}

}  // namespace
