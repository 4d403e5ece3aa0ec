#pragma once
// The application: the engine context, the stack of screens and the frame pacing, driven by an
// SDL2 event loop on the main thread.
//
// Start-up is App::create (it builds every engine service in a fixed order); the game then
// pushes its first screen and calls run(). Headless drivers (tests) call open_window(),
// pump_events() and frame(dt) themselves instead of run().

#include "app/app_config.hpp"
#include "app/ctx.hpp"
#include "app/deadline_wait.hpp"
#include "app/pacer.hpp"
#include "app/screen.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <string>
#include <vector>

union SDL_Event;
struct SDL_Window;
struct _XDisplay;

namespace quorvane {

class App {
public:
  // Engine start-up. Refuses a configuration it cannot run (fps 0).
  static tl::expected<App, std::string> create(const AppConfig& config);

  App(App&&) noexcept;
  App& operator=(App&&) = delete;
  ~App();

  Ctx& ctx() { return *ctx_; }
  const Ctx& ctx() const { return *ctx_; }

  // Stack changes, with the screens' lifecycle calls in their fixed order.
  void push(ScreenBox screen);
  void pop();
  void apply(Transition transition);

  // One frame with the elapsed time dt (clamped to 0 .. 0.25 s).
  void frame(float dt);
  // The same frame, its keys' press ages measured from `start` instead of the moment it begins: a
  // driver that moves the game clock by hand takes the events itself (handle_event) and passes
  // the instant it stamped them with, so a key goes down at the start of the frame that takes it.
  void frame(float dt, Pacer::Instant start);

  // Runs the event loop until the program ends (window closed, quit, empty stack).
  void run();

  // The window title: the localised "window-title", or the application id when it is missing.
  std::string window_title() const;
  // Creates the window (once). False when it cannot be created (the loop must then end).
  bool open_window();
  // Takes every pending SDL event and hands it to input and the screens.
  void pump_events();
  // Handles one SDL event taken from the queue at the instant `taken`.
  void handle_event(const SDL_Event& event, Pacer::Instant taken);
  // Logs the X errors recorded since the last look (requests of ours that other programs made
  // fail); the loop calls it after taking events.
  void log_x_errors();

  std::size_t depth() const { return stack_.size(); }
  Screen* top() const { return stack_.empty() ? nullptr : stack_.back().get(); }
  bool headless() const { return headless_; }
  bool exit_requested() const { return exit_requested_; }
  Pacer& pacer() { return pacer_; }
  SDL_Window* window() const { return window_; }

private:
  App(std::unique_ptr<Ctx> ctx, Pacer pacer, bool headless);
  // Takes the top off without resuming the screen below.
  void remove_top();
  void wait_until(Pacer::Instant deadline);
  // Takes every event SDL has queued, stamping each with `taken`.
  void take_events(Pacer::Instant taken);
  void focus_changed(bool focused);

  std::unique_ptr<Ctx> ctx_;
  std::vector<ScreenBox> stack_;
  Pacer pacer_;
  bool headless_ = false;
  bool video_ = false;
  _XDisplay* x_display_ = nullptr;  // the window's X connection, when it is on X
  bool exit_requested_ = false;
  SDL_Window* window_ = nullptr;
  DeadlineWait waiter_;  // active while the display connection can be watched (X11)
  // How often the loop runs SDL's whole pump when nothing on the connection asks for it.
  static constexpr std::chrono::milliseconds kPumpEvery{50};
  Pacer::Instant last_pump_{};
};

}  // namespace quorvane
