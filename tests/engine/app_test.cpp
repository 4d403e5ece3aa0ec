/*
 * Unit tests for App's screen stack, frame loop, event handling, title and pacing. Each runs a
 * headless App in a temporary folder, with Recorder screens writing their lifecycle calls into a
 * shared log. The stack test is a table: each case builds a stack, applies one Transition and
 * compares the calls, the depth and the quit flag. Event tests feed hand-built SDL events with
 * explicit timestamps. Pacer tests pass fixed time points instead of sleeping.
 */
#include "app_fixture.hpp"

#include "log/log.hpp"
#include "speech/speech.hpp"

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

namespace {

using quorvane::App;
using quorvane::Pacer;
using quorvane::ScreenBox;
using quorvane::Transition;
using testing_app::Recorder;


// One row of the table: depth and quit are the stack size and ctx().quit expected after the
// transition.
struct StackCase {
  const char* label;
  std::vector<std::string> start;                        // screens pushed first, bottom to top
  std::function<Transition(const Recorder::Log&)> make;  // the transition applied
  std::vector<std::string> calls;                        // lifecycle calls it causes
  std::size_t depth;
  bool quit;
};

ScreenBox screen(const std::string& name, const Recorder::Log& log) { return std::make_unique<Recorder>(name, log); }

TEST(AppStack, TransitionsCallTheLifecycleInOrder) {
  // As the table reads: Replace pauses the screen beneath rather than resuming it, PopN resumes
  // each uncovered screen before it exits, and an emptied stack sets quit.
  const std::vector<StackCase> cases = {
      {"push over another", {"A"}, [](auto& l) { return Transition::Push(screen("B", l)); },
       {"A.pause", "B.enter"}, 2, false},
      {"pop uncovers", {"A", "B"}, [](auto&) { return Transition::Pop(); }, {"B.exit", "A.resume"}, 1, false},
      {"replace on two", {"A", "B"}, [](auto& l) { return Transition::Replace(screen("C", l)); },
       {"B.exit", "A.pause", "C.enter"}, 2, false},
      {"replace on empty only pushes", {}, [](auto& l) { return Transition::Replace(screen("C", l)); },
       {"C.enter"}, 1, false},
      {"pop n of 0 does nothing", {"A"}, [](auto&) { return Transition::PopN(0); }, {}, 1, false},
      {"pop n past the bottom", {"A", "B", "C"}, [](auto&) { return Transition::PopN(5); },
       {"C.exit", "B.resume", "B.exit", "A.resume", "A.exit"}, 0, true},
      {"pop n then push 0 is a push", {"A"}, [](auto& l) { return Transition::PopNThenPush(0, screen("D", l)); },
       {"A.pause", "D.enter"}, 2, false},
      {"pop n then push removes without resuming", {"A", "B"},
       [](auto& l) { return Transition::PopNThenPush(1, screen("D", l)); }, {"B.exit", "A.pause", "D.enter"}, 2,
       false},
      {"pop n then push past the bottom", {"A"}, [](auto& l) { return Transition::PopNThenPush(3, screen("D", l)); },
       {"A.exit", "D.enter"}, 1, false},
      {"clear then push", {"A", "B", "C"}, [](auto& l) { return Transition::ClearThenPush(screen("D", l)); },
       {"C.exit", "B.exit", "A.exit", "D.enter"}, 1, false},
      {"quit keeps the stack", {"A"}, [](auto&) { return Transition::Quit(); }, {}, 1, true},
      {"pop of the last screen quits", {"A"}, [](auto&) { return Transition::Pop(); }, {"A.exit"}, 0, true},
      {"none on an empty stack quits", {}, [](auto&) { return Transition::None(); }, {}, 0, true},
  };
  testing_app::TempFolder tmp;
  for (const auto& c : cases) {
    // A fresh App per case keeps stack and quit state from leaking between cases; they share one
    // data folder.
    App app = testing_app::make_app(tmp.path);
    auto log = std::make_shared<std::vector<std::string>>();
    for (const auto& n : c.start) app.push(screen(n, log));
    // Drops the enter and pause calls from building the start stack, so only the transition's
    // calls are compared.
    log->clear();
    app.apply(c.make(log));
    EXPECT_EQ(*log, c.calls) << c.label;
    EXPECT_EQ(app.depth(), c.depth) << c.label;
    EXPECT_EQ(app.ctx().quit, c.quit) << c.label;
  }
}

TEST(AppStack, PushAndPopWriteScreenRecords) {
  testing_app::TempFolder tmp;
  App app = testing_app::make_app(tmp.path);
  std::vector<std::string> records;
  quorvane::log::install(quorvane::log::Filter::parse("debug"), quorvane::log::Style::Never);
  quorvane::log::set_filter(quorvane::log::Filter::parse("debug"));
  // The sink keeps only the App's own records.
  quorvane::log::set_sink([&](const quorvane::log::Record& r) {
    if (r.target == "quorvane::app") records.push_back(r.message);
  });
  auto log = std::make_shared<std::vector<std::string>>();
  app.push(screen("A", log));
  app.push(screen("B", log));
  app.apply(Transition::Replace(screen("C", log)));  // removal without resuming writes nothing
  app.pop();
  // Removed before records goes out of scope, since the sink holds it by reference.
  quorvane::log::set_sink(nullptr);
  EXPECT_EQ(records, (std::vector<std::string>{"screen: enter A", "screen: enter B", "screen: enter C",
                                                "screen: exit C"}));
}

TEST(AppFrame, UpdatesOnlyTheTopAndAPushedScreenWaitsForTheNextFrame) {
  testing_app::TempFolder tmp;
  App app = testing_app::make_app(tmp.path);
  auto log = std::make_shared<std::vector<std::string>>();
  auto a = std::make_unique<Recorder>("A", log);
  // update clears next after one use, so A pushes B once.
  a->next = [log] { return Transition::Push(std::make_unique<Recorder>("B", log)); };
  app.push(std::move(a));
  log->clear();
  app.frame(0.01f);
  // B is entered in the same frame but not updated until the next one.
  EXPECT_EQ(*log, (std::vector<std::string>{"A.update", "A.pause", "B.enter"}));
  log->clear();
  app.frame(0.01f);
  EXPECT_EQ(*log, (std::vector<std::string>{"B.update"}));
}

TEST(AppFrame, ClampsDtAndAdvancesClocks) {
  testing_app::TempFolder tmp;
  App app = testing_app::make_app(tmp.path);
  auto log = std::make_shared<std::vector<std::string>>();
  app.push(screen("A", log));
  auto& ctx = app.ctx();
  const double start_audio = ctx.audio.time();
  // 2.0 is clamped to 0.25, and -1 and NaN to 0. Time is then 0.25 + 0 + 0 + 0.125 = 0.375 over
  // four frames, since frames with dt 0 still count.
  app.frame(2.0f);
  EXPECT_FLOAT_EQ(ctx.dt, 0.25f);
  app.frame(-1.0f);
  EXPECT_FLOAT_EQ(ctx.dt, 0.0f);
  app.frame(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(ctx.dt, 0.0f);
  app.frame(0.125f);
  EXPECT_DOUBLE_EQ(ctx.time, 0.375);
  EXPECT_EQ(ctx.frame, 4u);
  EXPECT_DOUBLE_EQ(ctx.timers.now(), 0.375);
  // The headless output is advanced by the frame loop (in whole 256-frame blocks).
  EXPECT_NEAR(ctx.audio.time() - start_audio, 0.375, 256.0 / 48000.0 + 1e-6);
}

TEST(AppFrame, EmptyStackQuits) {
  testing_app::TempFolder tmp;
  App app = testing_app::make_app(tmp.path);
  app.frame(0.01f);
  EXPECT_TRUE(app.ctx().quit);
}

SDL_Event window_event(std::uint8_t which) {
  SDL_Event e;
  // Zeroing the whole union leaves every field not set here (timestamp, window id) at 0.
  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.event = which;
  return e;
}

SDL_Event key_event(bool down, SDL_Scancode code) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = code;
  return e;
}

TEST(AppEvents, FocusLossResetsInputAndAsksTheTopScreen) {
  testing_app::TempFolder tmp;
  App app = testing_app::make_app(tmp.path);
  auto log = std::make_shared<std::vector<std::string>>();
  app.push(screen("A", log));
  auto b = std::make_unique<Recorder>("B", log);
  b->on_focus = [] { return Transition::Pop(); };
  app.push(std::move(b));
  const auto now = Pacer::Clock::now();
  // A held key gives focus loss some input state to clear.
  app.handle_event(key_event(true, SDL_SCANCODE_A), now);
  ASSERT_TRUE(app.ctx().input.held(quorvane::input::KeyCode::KeyA));
  log->clear();
  app.handle_event(window_event(SDL_WINDOWEVENT_FOCUS_LOST), now);
  EXPECT_FALSE(app.ctx().focused);
  EXPECT_FALSE(app.ctx().input.focused);
  EXPECT_TRUE(app.ctx().input.held_keys.empty());
  EXPECT_TRUE(app.ctx().input.press_times.empty());
  // B's focus handler returns Pop, applied within handle_event: B exits and A resumes.
  EXPECT_EQ(*log, (std::vector<std::string>{"B.focus_lost", "B.exit", "A.resume"}));
  app.handle_event(window_event(SDL_WINDOWEVENT_FOCUS_GAINED), now);
  EXPECT_TRUE(app.ctx().focused);
}

TEST(AppEvents, FocusLossWithAnEmptyStackQuits) {
  testing_app::TempFolder tmp;
  App app = testing_app::make_app(tmp.path);
  app.handle_event(window_event(SDL_WINDOWEVENT_FOCUS_LOST), Pacer::Clock::now());
  EXPECT_TRUE(app.ctx().quit);
}

TEST(AppEvents, KeyEventsAreStampedWhenTakenAndUnheldReleasesIgnored) {
  testing_app::TempFolder tmp;
  App app = testing_app::make_app(tmp.path);
  auto& in = app.ctx().input;
  // Released without having been pressed in this window: not reported.
  app.handle_event(key_event(false, SDL_SCANCODE_B), Pacer::Clock::now());
  EXPECT_TRUE(in.released_keys.empty());
  // Stamped 3 ms in the past; begin_frame 3 ms later gives a press age of 0.003 s, so the age
  // comes from the given stamp.
  const auto taken = Pacer::Clock::now() - std::chrono::milliseconds(3);
  app.handle_event(key_event(true, SDL_SCANCODE_B), taken);
  in.begin_frame(taken + std::chrono::milliseconds(3));
  ASSERT_TRUE(in.press_age(quorvane::input::KeyCode::KeyB).has_value());
  EXPECT_NEAR(*in.press_age(quorvane::input::KeyCode::KeyB), 0.003f, 1e-4f);
  // Keys SDL cannot name are ignored.
  app.handle_event(key_event(true, SDL_SCANCODE_UNKNOWN), Pacer::Clock::now());
  // Still only B is held.
  EXPECT_EQ(in.held_keys.size(), 1u);
}

TEST(AppEvents, CloseRequestQuits) {
  testing_app::TempFolder tmp;
  App app = testing_app::make_app(tmp.path);
  app.handle_event(window_event(SDL_WINDOWEVENT_CLOSE), Pacer::Clock::now());
  EXPECT_TRUE(app.ctx().quit);
  EXPECT_TRUE(app.exit_requested());
}

TEST(AppTitle, TitleComesFromLocalisationElseTheId) {
  testing_app::TempFolder tmp;
  auto locales = tmp.path / "assets" / "locales";
  std::filesystem::create_directories(locales);
  const char* old = std::getenv("QUORVANE_ASSETS");
  // Copied, because setenv may invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("QUORVANE_ASSETS", (tmp.path / "assets").c_str(), 1);
  {
    // Without a window-title message the title falls back to the id given to make_app.
    std::ofstream(locales / "en.ftl") << "other = x\n";
    App app = testing_app::make_app(tmp.path);
    EXPECT_EQ(app.window_title(), "quorvane-test");
  }
  {
    std::ofstream(locales / "en.ftl") << "window-title = Titled\n";
    App app = testing_app::make_app(tmp.path);
    EXPECT_EQ(app.window_title(), "Titled");
  }
  // Each App's speech thread is detached and reads the environment as it starts: the variable is
  // put back once none is left (setenv racing getenv can crash).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Bounded at 30 s so a stuck speech thread cannot hang the test.
  while (quorvane::speech::detail::running() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (old != nullptr) {
    setenv("QUORVANE_ASSETS", saved.c_str(), 1);
  } else {
    unsetenv("QUORVANE_ASSETS");
  }
}

TEST(AppConfigCheck, ZeroFpsIsRefused) {
  testing_app::TempFolder tmp;
  quorvane::AppConfig config("x", "X");
  // Manual audio mode keeps the check headless, so create fails only on fps.
  config.fps = 0;
  config.audio_mode = quorvane::audio::AudioMode::Manual;
  config.data_dir = tmp.path;
  EXPECT_FALSE(App::create(config).has_value());
}

TEST(Pacer, KeepsItsGridAndRestartsAfterAStall) {
  Pacer pacer(240);
  const auto iv = pacer.interval();
  // 1e9 / 240 = 4,166,666.67 ns, truncated to 4,166,666.
  EXPECT_EQ(iv, std::chrono::nanoseconds(4'166'666));
  const auto t0 = Pacer::Clock::now();
  pacer.start(t0);
  // Half an interval in, no frame is due yet.
  EXPECT_FALSE(pacer.idle(t0 + iv / 2).has_value());
  EXPECT_EQ(pacer.deadline(t0), t0 + iv);

  // On time (slightly late): dt is the time since the last frame, the grid is kept.
  auto dt = pacer.idle(t0 + iv + std::chrono::microseconds(500));
  ASSERT_TRUE(dt.has_value());
  EXPECT_NEAR(*dt, std::chrono::duration<float>(iv + std::chrono::microseconds(500)).count(), 1e-6);
  // The next frame stays on the grid at t0 + iv, not at the late wake-up 500 µs after it.
  EXPECT_EQ(*pacer.next_frame(), t0 + iv);

  // A 2 s stall: one frame with the whole gap (the frame clamps it to 0.25 s), then a new grid.
  const auto late = t0 + iv + std::chrono::seconds(2);
  dt = pacer.idle(late);
  ASSERT_TRUE(dt.has_value());
  EXPECT_GT(*dt, 1.99f);
  // After the stall the grid restarts at the wake-up time instead of catching up on missed frames.
  EXPECT_EQ(*pacer.next_frame(), late);
  EXPECT_EQ(pacer.deadline(late), late + iv);
  // One nanosecond before the new grid point, no frame.
  EXPECT_FALSE(pacer.idle(late + iv - std::chrono::nanoseconds(1)).has_value());
  dt = pacer.idle(late + iv);
  ASSERT_TRUE(dt.has_value());
  EXPECT_NEAR(*dt, std::chrono::duration<float>(iv).count(), 1e-6);
}

TEST(AppFrame, StallGivesAQuarterSecondFrame) {
  testing_app::TempFolder tmp;
  // 240 fps matches the Pacer test above.
  App app = testing_app::make_app(tmp.path, [](quorvane::AppConfig& c) { c.fps = 240; });
  auto log = std::make_shared<std::vector<std::string>>();
  app.push(screen("A", log));
  const auto t0 = Pacer::Clock::now();
  app.pacer().start(t0);
  auto dt = app.pacer().idle(t0 + std::chrono::seconds(2));
  ASSERT_TRUE(dt.has_value());
  // The dt of more than 1.99 s goes through frame's clamp.
  app.frame(*dt);
  EXPECT_FLOAT_EQ(app.ctx().dt, 0.25f);
}

}  // namespace
