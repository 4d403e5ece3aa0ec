#include "app/app.hpp"

#include "app/x_errors.hpp"
#include "assets/assets.hpp"
#include "log/log.hpp"

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>

namespace quorvane {
namespace {

constexpr std::string_view kTarget = "quorvane::app";

bool is_dir(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

AppConfig::AppConfig(std::string id_, std::string title_) : id(std::move(id_)), title(std::move(title_)) {}

tl::expected<App, std::string> App::create(const AppConfig& config) {
  if (config.fps == 0) return tl::make_unexpected(std::string("config: fps must be positive"));

  // 1. Assets.
  const auto assets = assets::locate(config.assets_dir);
  log::info(kTarget, "{} {}: assets at {}", config.id, config.version, assets.string());

  // 2. Settings store.
  auto store = config.data_dir ? storage::Storage::open_at(*config.data_dir / storage::kStoreFileName)
                               : storage::Storage::open(config.id);
  // The frame loop must never wait on the disk: from here the store is written by its own thread.
  store.write_in_background();

  // 3. Settings: the engine's, the game's, then the stored values.
  auto settings = settings::Settings::with_engine_defaults(settings::Settings{});
  for (const auto& def : config.settings) settings.register_(def);
  settings.load(store);

  // 4. Localisation, and the language choice built from what it found.
  auto i18n = i18n::I18n::load(assets / "locales", config.fallback_locale);
  {
    std::vector<std::string> codes;
    for (const auto& [code, name] : i18n.available()) codes.push_back(code);
    auto def = settings::SettingDef::choice("language", std::move(codes), "");
    def.hidden = true;
    settings.register_(std::move(def));
  }

  // 5. Interface language.
  const char* env_lang = std::getenv("QUORVANE_LANG");
  if (env_lang != nullptr && *env_lang != '\0') {
    if (!i18n.set_locale(env_lang)) i18n.set_locale(i18n.system_locale());
    settings.set("language", i18n.current());
  } else {
    const auto* stored = settings.get("language");
    const bool ok = stored != nullptr && stored->is_string() && !stored->get<std::string>().empty() &&
                    i18n.set_locale(stored->get<std::string>());
    if (!ok) i18n.set_locale(i18n.system_locale());
  }

  // 6. Mixer.
  auto audio = audio::Audio::with_rate(config.audio_mode, 48000);
  audio.set_spatial(config.spatial);
  audio.set_dynamics(config.dynamics);

  // 7. Sounds.
  const auto sounds = assets / "sounds";
  if (is_dir(sounds)) {
    if (config.lazy_sounds) {
      const auto n = audio.library.register_dir(sounds);
      log::info(kTarget, "audio: registered {} sounds from {}", n, sounds.string());
    } else {
      const auto n = audio.library.load_dir(sounds);
      log::info("quorvane::audio", "audio: loaded {} sounds from {}", n, sounds.string());
    }
  } else {
    log::warn(kTarget, "no sounds directory at {}", sounds.string());
  }

  // 8. Speech.
  auto speech = speech::Speech::with_enabled(config.record_speech, !config.mute_speech, config.id);
  speech.set_language(i18n.current());

  // 9. Input.
  input::Input input;

  // 10-11. Context, with the settings applied.
  auto ctx = std::make_unique<Ctx>(std::move(audio), std::move(speech), std::move(input), std::move(i18n),
                                   std::move(settings), std::move(store), config.id, config.version, assets);
  ctx->apply_settings();

  // 12. Start sound, played to its end.
  if (config.start_sound && ctx->audio.library.has(*config.start_sound)) {
    audio::PlayOpts opts;
    opts.bus = "ui";
    (void)ctx->audio.play(*config.start_sound, opts);
  }

  // 13. Title.
  if (config.speak_title) ctx->speech.send(config.title, true);

  // 14.
  return App(std::move(ctx), Pacer(config.fps), config.audio_mode == audio::AudioMode::Manual);
}

App::App(std::unique_ptr<Ctx> ctx, Pacer pacer, bool headless)
    : ctx_(std::move(ctx)), pacer_(pacer), headless_(headless) {}

App::App(App&& o) noexcept
    : ctx_(std::move(o.ctx_)),
      stack_(std::move(o.stack_)),
      pacer_(o.pacer_),
      headless_(o.headless_),
      video_(std::exchange(o.video_, false)),
      x_display_(std::exchange(o.x_display_, nullptr)),
      exit_requested_(o.exit_requested_),
      window_(std::exchange(o.window_, nullptr)),
      waiter_(std::move(o.waiter_)) {}

App::~App() {
  // No screen operation runs at this point: the screens are only released.
  stack_.clear();
  if (ctx_) ctx_->window = nullptr;
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  window_ = nullptr;
  ctx_.reset();
  if (video_) {
    // What the program logs last: SDL's own handler is back before its video ends.
    log_x_errors();
    x_errors::restore();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

void App::push(ScreenBox screen) {
  if (!screen) return;
  if (!stack_.empty()) stack_.back()->on_pause(*ctx_);
  log::debug(kTarget, "screen: enter {}", screen->name());
  screen->on_enter(*ctx_);
  stack_.push_back(std::move(screen));
}

void App::pop() {
  if (stack_.empty()) return;
  ScreenBox top = std::move(stack_.back());
  stack_.pop_back();
  log::debug(kTarget, "screen: exit {}", top->name());
  top->on_exit(*ctx_);
  top.reset();
  if (!stack_.empty()) stack_.back()->on_resume(*ctx_);
}

void App::remove_top() {
  if (stack_.empty()) return;
  ScreenBox top = std::move(stack_.back());
  stack_.pop_back();
  top->on_exit(*ctx_);
}

void App::apply(Transition t) {
  using K = Transition::Kind;
  switch (t.kind()) {
    case K::None:
      break;
    case K::Push:
      push(t.take_screen());
      break;
    case K::Pop:
      pop();
      break;
    case K::Replace:
      remove_top();
      push(t.take_screen());
      break;
    case K::PopN:
      for (std::size_t i = 0; i < t.count() && !stack_.empty(); ++i) pop();
      break;
    case K::PopNThenPush:
      for (std::size_t i = 0; i < t.count() && !stack_.empty(); ++i) remove_top();
      push(t.take_screen());
      break;
    case K::ClearThenPush:
      while (!stack_.empty()) remove_top();
      push(t.take_screen());
      break;
    case K::Quit:
      ctx_->quit = true;
      break;
  }
  if (stack_.empty()) ctx_->quit = true;
}

void App::frame(float dt) { frame(dt, Pacer::Clock::now()); }

void App::frame(float dt, Pacer::Instant start) {
  Ctx& c = *ctx_;
  dt = dt > 0.0f ? std::fmin(dt, 0.25f) : 0.0f;  // a negative or NaN dt counts as 0
  c.dt = dt;
  c.time += static_cast<double>(dt);
  c.frame += 1;
  c.input.begin_frame(start);
  c.timers.take(c, static_cast<double>(dt));
  Transition t = stack_.empty() ? Transition::Quit() : stack_.back()->update(c);
  apply(std::move(t));
  c.input.end_frame();
  if (headless_) {
    if (auto* h = c.audio.headless()) h->advance(static_cast<double>(dt));
  }
}

std::string App::window_title() const {
  std::string title = ctx_->i18n.t("window-title");
  return title == "window-title" ? ctx_->app_id : title;
}

bool App::open_window() {
  if (window_ != nullptr) return true;
  if (!video_) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fatal(std::string("event loop") + ": " + SDL_GetError());
    video_ = true;
    // SDL has set its X error handler, which ends the process at the first error: any program
    // on the desktop could end the game through a request of ours it makes fail.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::string_view(driver) == "x11") x_errors::take_over();
  }
  const std::string title = window_title();
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 400,
                             SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_ == nullptr) {
    log::error(kTarget, "window: {}", SDL_GetError());
    exit_requested_ = true;
    return false;
  }
  SDL_RaiseWindow(window_);
  SDL_StartTextInput();
  ctx_->window = window_;
  x_display_ = x_errors::display_of(window_);
  waiter_ = DeadlineWait::for_window(window_);
  log::debug(kTarget, "window: {}", waiter_.active() ? "waiting on the display connection" : "waiting in SDL");
  ctx_->speech.window_ready();
  pacer_.start(Pacer::Clock::now());
  return true;
}

void App::focus_changed(bool focused) {
  ctx_->focused = focused;
  ctx_->input.focused = focused;
  if (focused) return;
  ctx_->input.reset();
  Transition t = stack_.empty() ? Transition::None() : stack_.back()->on_focus_lost(*ctx_);
  apply(std::move(t));
}

void App::handle_event(const SDL_Event& e, Pacer::Instant taken) {
  switch (e.type) {
    case SDL_QUIT:
      ctx_->quit = true;
      exit_requested_ = true;
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          ctx_->quit = true;
          exit_requested_ = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          focus_changed(true);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          focus_changed(false);
          break;
        default:
          break;
      }
      break;
    case SDL_KEYDOWN:
      // Told before any screen sees the key, so that the speech the key causes may cut a line
      // the game was saying by itself.
      if (e.key.repeat == 0) ctx_->speech.key_pressed();
      if (auto code = input::key_from_scancode(e.key.keysym.scancode)) {
        ctx_->input.key_down(*code, e.key.repeat != 0, taken);
      }
      break;
    case SDL_KEYUP:
      if (auto code = input::key_from_scancode(e.key.keysym.scancode)) ctx_->input.key_up(*code);
      break;
    case SDL_TEXTINPUT:
      ctx_->input.text_input(e.text.text);
      break;
    default:
      break;
  }
}

void App::pump_events() {
  SDL_Event e;
  while (!exit_requested_ && SDL_PollEvent(&e) != 0) handle_event(e, Pacer::Clock::now());
  log_x_errors();
}

void App::take_events(Pacer::Instant taken) {
  SDL_Event e;
  while (!exit_requested_ && SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    handle_event(e, taken);
  }
  log_x_errors();
}

void App::log_x_errors() { x_errors::log_recorded(x_display_); }

void App::wait_until(Pacer::Instant deadline) {
  if (waiter_.active()) {
    // Sleep on the display connection and an exact timer together: a key press wakes the loop
    // at once and is stamped with that moment (SDL's event times count whole milliseconds);
    // otherwise the loop wakes once, at the deadline. The loop pumped just before the frame, so
    // anything that arrived since is unread on the connection and wakes the wait at once.
    auto stamp = Pacer::Clock::now();
    bool pump = false;
    for (;;) {
      if (pump) SDL_PumpEvents();
      take_events(stamp);  // also what other threads pushed into SDL's queue
      if (exit_requested_ || Pacer::Clock::now() >= deadline) return;
      if (waiter_.buffered()) {
        pump = true;
        continue;
      }
      if (waiter_.until(deadline) == DeadlineWait::Woke::Deadline) return;
      stamp = Pacer::Clock::now();
      pump = true;
      last_pump_ = stamp;
    }
  }
  // Without a connection to watch (offscreen and other drivers): wait inside SDL, so that events
  // are taken as they arrive, while the millisecond wait cannot overshoot the deadline, then
  // poll in short sleeps for the last stretch.
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  for (;;) {
    const auto now = Pacer::Clock::now();
    if (now >= deadline || exit_requested_) return;
    const auto remaining = deadline - now;
    if (remaining >= milliseconds(3)) {
      const auto ms = std::chrono::duration_cast<milliseconds>(remaining).count() - 2;
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, static_cast<int>(ms)) != 0) handle_event(e, Pacer::Clock::now());
      continue;
    }
    pump_events();
    std::this_thread::sleep_for(std::min<Pacer::Clock::duration>(remaining, microseconds(250)));
  }
}

void App::run() {
  if (!open_window()) return;
  while (!exit_requested_) {
    // With the display connection watched, a frame that follows a wait ended by its deadline
    // has nothing new to read: the wait already took what woke it. SDL's full pump (which also
    // watches devices and turns signals into a quit) then runs only every few frames.
    const auto pumped = Pacer::Clock::now();
    if (!waiter_.active() || pumped - last_pump_ >= kPumpEvery) {
      pump_events();
      last_pump_ = pumped;
    } else {
      take_events(pumped);
    }
    if (exit_requested_ || ctx_->quit) break;
    const auto now = Pacer::Clock::now();
    if (auto dt = pacer_.idle(now)) {
      frame(*dt);
      if (ctx_->raise_window) {
        ctx_->raise_window = false;
        if (window_ != nullptr) {
          SDL_RestoreWindow(window_);
          SDL_RaiseWindow(window_);
        }
      }
      if (ctx_->quit) break;
    }
    wait_until(pacer_.deadline(now));
  }
}

}  // namespace quorvane
