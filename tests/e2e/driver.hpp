#pragma once
// Headless driver for end-to-end tests: the real game, started the way the entry starts it,
// with no display, audio device or speech engine.
//
//   e2e::Driver game;                       // builds the App and pushes the root screen
//   game.to_main_menu();                    // cuts the logo and answers the first run by keys
//   game.frames(240);                       // 240 frames of 1/240 s each
//   game.press(KeyCode::ArrowDown);         // key down, one frame, key up, one frame
//   game.type("abc");                       // a text-input event
//   EXPECT_TRUE(game.said("Main menu"));    // the speech transcript
//   EXPECT_TRUE(game.logged("screen: enter kelmoran"));   // log records at debug level
//
// What it sets up:
// - SDL_VIDEODRIVER=offscreen, SDL_AUDIODRIVER=dummy; audio mode 2 (silent, advanced by the
//   frame loop); the speech transcript on; speaking the title off (as the game does); speech
//   through the capture backend (QUORVANE_SPEECH=capture, unless Options::speech), which records
//   what reached it.
// - A fresh temporary folder holding "data" (QUORVANE_DATA_DIR, the settings store) and
//   "packs" (KELMORAN_PACKS); removed when the driver goes away unless keep_files() is called.
//   Put files there before start-up through Options::prepare, or at any time after.
// - QUORVANE_ASSETS is the checkout's assets folder; QUORVANE_LANG is unset unless Options::lang;
//   HOME is "home" inside the root unless Options::home.
// - The log filter is "debug" and every record is collected (records(), logged()). Any
//   "i18n: missing key" record fails the test when the driver goes away.
// Key and text events go through SDL_PushEvent and the App's own event handling, so they take
// the path a real key press takes. Queued events are taken at the start of the next frame, and a
// key goes down at that frame's start (its press age is 0), however long the machine takes.
// Waits (frames_until, to_main_menu) end on the event they wait for: frames count while the game
// runs by itself, and real time passes while it waits on a worker or on speech.

#include "app/app.hpp"
#include "game/setup.hpp"
#include "input/keycode.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmoran::ui::menu {
class MenuScreen;
}

namespace e2e {

using quorvane::input::KeyCode;

class Driver {
public:
  // What the root screen "kelmoran" runs.
  enum class Root {
    // The game's own start flow: logo, save or first run, two-player intro, main menu.
    Game,
    // Only the start-up's load step (load the save, repair and write it back), then nothing: for
    // tests that push the flow they exercise on top, as the main menu's choices would.
    LoadOnly,
  };

  struct Options {
    // QUORVANE_LANG for this game ("" = unset).
    std::string lang;
    // Called with the temporary root folder before the game starts (write saves, packs, ...).
    std::function<void(const std::filesystem::path& root)> prepare;
    // Changes to the game configuration before start-up.
    std::function<void(quorvane::AppConfig&)> configure;
    // Development: copies the demo pack into the packs folder and starts a run of it at once, on
    // top of the start screen, with this Setup; its Report lands in demo_report().
    std::optional<kelmoran::game::Setup> demo_run = std::nullopt;
    // HOME for this game; by default a "home" folder inside the root, so that the default packs
    // folder (where failed saves fall back, and which start-up searches) is the test's own.
    std::optional<std::filesystem::path> home = std::nullopt;
    Root root = Root::Game;
    // SDL_VIDEODRIVER for this game: "x11" puts its window on the display named by DISPLAY.
    std::string video = "offscreen";
    // QUORVANE_SPEECH for this game: "speech-dispatcher,capture" speaks through a stand-in daemon
    // (at SPEECHD_ADDRESS) while it answers, and through the capture backend otherwise.
    std::string speech = "capture";
  };

  Driver();
  explicit Driver(Options options);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Runs n frames of dt seconds each; pending SDL events are taken before each frame.
  void frames(int n, float dt = 1.0f / 240.0f);
  // Waits for the saves and settings-store writes asked for so far to be written and applies their
  // outcomes (every frame the driver runs does this, so a test reads the save files, the store
  // and the transcript as after a frame).
  void settle_saves();
  // Whether each frame waits for the writes (on by default). Off, frames run as the game runs
  // them, whatever the disk does: for tests that hold a write.
  void settle_each_frame(bool on) { settle_each_frame_ = on; }
  // Runs frames in real time, paced like the game (240 per second, dt measured), until the
  // predicate holds or max_seconds pass; returns whether it held. The game clock is real time, so
  // beats, press ages and sound ends behave as they do for a player.
  bool realtime_until(const std::function<bool()>& done, double max_seconds);
  // Runs frames until the predicate holds or max_frames have run; returns whether it held.
  // While the game waits on work off the frame (a background task, a line said whole), frames
  // are paced at dt in real time and not counted, up to a limit of real time: a slow machine or
  // server delays the event, it does not use up the frames the test allows the game.
  bool frames_until(const std::function<bool()>& done, int max_frames = 2400, float dt = 1.0f / 240.0f);
  // Whether the game waits on something the frames do not move: a background task still running
  // or a line said whole that speech has not finished.
  bool waiting_off_frame() const;

  void key_down(KeyCode key, bool repeat = false);
  void key_up(KeyCode key);
  // Key down, one frame, key up, one frame.
  void press(KeyCode key);
  // Text-input events (SDL carries at most 31 bytes per event; longer text is split).
  void type(std::string_view text);
  // Focus lost or gained, through a window event.
  void focus(bool gained);
  // A close request for the window.
  void close();

  // From a fresh start of the game's own flow: cuts the logo with Enter, answers "no" to every
  // question (Escape) and reads every text to its end (Enter) until the main menu is shown.
  // False when it did not open within the frame budget (counted as frames_until counts it).
  bool to_main_menu(int max_frames = 4800);
  // The menu screen on top, if the top screen is one; whether it is the main menu.
  kelmoran::ui::menu::MenuScreen* top_menu();
  bool is_main_menu();
  // The name of the top screen ("" when none).
  std::string top_name();

  // Speech transcript: every text sent to speech since the last clear_transcript().
  std::vector<std::string> transcript() const;
  // The last text spoken, or "" when none.
  std::string last_said() const;
  // True when some spoken text contains the fragment.
  bool said(std::string_view fragment) const;
  // Whether spoken texts containing each fragment came in this order (others may come between).
  ::testing::AssertionResult heard_in_order(const std::vector<std::string>& fragments) const;
  // The first line of a localised text: a reader speaks one line at a time.
  std::string first_line(const std::string& key, const quorvane::i18n::Args& args = {});
  void clear_transcript();

  std::vector<quorvane::log::Record> records() const;
  bool logged(std::string_view fragment) const;

  // The result cell of the demo run (empty until the run ends).
  const std::optional<kelmoran::game::Report>& demo_report() const { return *demo_report_; }

  quorvane::App& app() { return *app_; }
  quorvane::Ctx& ctx() { return app_->ctx(); }
  bool quit() const { return app_->ctx().quit || app_->exit_requested(); }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / "data"; }
  std::filesystem::path packs_dir() const { return root_ / "packs"; }
  void keep_files() { keep_ = true; }

private:
  using Clock = std::chrono::steady_clock;
  // What a wait may still spend: frames the game runs by itself, and real time while it waits off
  // the frame.
  struct Budget {
    explicit Budget(int max_frames) : frames(max_frames) {}
    int frames;
    Clock::duration waited{};  // real time spent waiting off the frame
    Clock::time_point next{};  // when the next paced frame may run
  };
  // The longest a wait lets the game wait off the frame: far beyond any server call or scan a
  // test makes, so only a worker that never ends reaches it.
  static constexpr std::chrono::seconds kOffFrameLimit{120};

  // One frame: the queued events taken, the frame run, the writes settled.
  void step(float dt);
  // One frame of a wait, paced in real time while the game waits off the frame; false when the
  // budget is spent.
  bool next_step(Budget& budget, float dt);
  void push_key(bool down, KeyCode key, bool repeat);

  // The first driver to start and the last to end wait for the game's detached threads (see
  // driver.cpp); first among the members, so it ends after the game.
  struct Live {
    Live();
    ~Live();
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;
  };
  Live live_;
  std::filesystem::path root_;
  bool keep_ = false;
  bool settle_each_frame_ = true;
  std::optional<quorvane::App> app_;
  std::size_t transcript_start_ = 0;
  struct Log {
    mutable std::mutex mutex;
    std::vector<quorvane::log::Record> records;
  };
  std::shared_ptr<Log> log_;
  kelmoran::game::ReportCell demo_report_ = std::make_shared<std::optional<kelmoran::game::Report>>();
};

}  // namespace e2e
