#include "e2e/driver.hpp"

#include "state/beat.hpp"

#include "config.hpp"
#include "flow/boot.hpp"
#include "flow/start.hpp"
#include "script/script.hpp"
#include "speech/speech.hpp"
#include "ui/menu_screen.hpp"
#include "ui/reader.hpp"
#include "game/game_screen.hpp"
#include "state/pack.hpp"
#include "task.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

std::filesystem::path make_root() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto p = std::filesystem::temp_directory_path() / ("kelmoran-e2e-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) return p;
  }
  throw std::runtime_error("e2e: cannot create a temporary folder");
}

// The start-up's load step alone, then waiting: the game as the main menu leaves it for a flow.
kelmoran::script::Task<quorvane::Transition> load_only(kelmoran::script::Script s) {
  co_await s.with([](quorvane::Ctx& c) {
    const auto found = kelmoran::state::load_at_start(c);
    kelmoran::state::normalise_after_load(c);
    if (found.kind == kelmoran::player::StartupLoad::Kind::Damaged) {
      c.speech.send(c.i18n.t_args("save-corrupt", {{"name", found.set_aside}}), true);
    }
  });
  for (;;) co_await s.next_frame();
}

// Background tasks and speech threads are detached: they may outlive the game that started them.
// The environment a test changes next (this driver's variables, a ScopedEnv put back) must not
// change under one still reading it: setenv racing getenv crashes the process. So the first
// driver starts and the last one ends with no such thread left (two games at once, as the
// two-player tests run them, keep each other's). Bounded, since a worker stuck on a server must
// not hang the test.
int live_drivers = 0;  // main thread only

void wait_for_threads() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((kelmoran::task::running() != 0 || quorvane::speech::detail::running() != 0) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

Driver::Driver() : Driver(Options{}) {}

Driver::Live::Live() {
  if (live_drivers++ == 0) wait_for_threads();
}

Driver::Live::~Live() {
  if (--live_drivers == 0) wait_for_threads();
}

Driver::Driver(Options options) : root_(make_root()), log_(std::make_shared<Log>()) {
  std::filesystem::create_directories(data_dir());
  std::filesystem::create_directories(packs_dir());
  setenv("SDL_VIDEODRIVER", options.video.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("QUORVANE_SPEECH", options.speech.c_str(), 1);
  setenv("QUORVANE_DATA_DIR", data_dir().c_str(), 1);
  setenv("KELMORAN_PACKS", packs_dir().c_str(), 1);
  setenv("QUORVANE_ASSETS", KELMORAN_SOURCE_DIR "/assets", 1);
  setenv("HOME", options.home.value_or(root_ / "home").c_str(), 1);
  if (options.lang.empty()) {
    unsetenv("QUORVANE_LANG");
  } else {
    setenv("QUORVANE_LANG", options.lang.c_str(), 1);
  }

  namespace log = quorvane::log;
  (void)log::install(log::Filter::parse("debug"), log::Style::Never);
  log::set_filter(log::Filter::parse("debug"));
  log::set_sink([log = log_](const log::Record& r) {
    std::lock_guard lock(log->mutex);
    log->records.push_back(r);
  });

  if (options.demo_run) {
    std::filesystem::copy(std::filesystem::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default",
                          packs_dir() / "default", std::filesystem::copy_options::recursive);
  }
  if (options.prepare) options.prepare(root_);

  auto config = kelmoran::config();
  config.audio_mode = quorvane::audio::AudioMode::Manual;
  config.record_speech = true;
  if (options.configure) options.configure(config);
  auto app = quorvane::App::create(config);
  if (!app) throw std::runtime_error("e2e: start-up refused: " + app.error());
  app_.emplace(std::move(*app));
  if (!app_->open_window()) throw std::runtime_error("e2e: no window: " + std::string(SDL_GetError()));
  // Whatever the window system queued at creation is not part of the test.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  if (options.root == Root::Game) {
    app_->push(kelmoran::flow::start(app_->ctx(), std::nullopt));
  } else {
    kelmoran::flow::boot::create_state(app_->ctx(), std::nullopt);
    app_->push(kelmoran::script::ScriptScreen::make("kelmoran", load_only));
  }
  if (options.demo_run) {
    auto pack = kelmoran::pack::Pack::load(packs_dir() / "default");
    if (!pack) throw std::runtime_error("e2e: the demo pack does not load");
    app_->push(std::make_unique<kelmoran::game::GameScreen>(std::move(*pack), std::move(*options.demo_run), demo_report_));
  }
}

Driver::~Driver() {
  app_.reset();
  quorvane::log::set_sink(nullptr);
  // A missing key is spoken to the player as the raw key: that fails the test.
  for (const auto& r : records()) {
    if (r.message.rfind("i18n: missing key", 0) == 0) ADD_FAILURE() << r.message;
  }
  if (!keep_) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

void Driver::settle_saves() {
  // Saves are written on their worker: a frame's saves are on disk before the test looks.
  if (app_->ctx().has_state<kelmoran::state::Beat>()) kelmoran::state::settle_saves(app_->ctx());
  if (!app_->ctx().storage.wait_written(std::chrono::steady_clock::now() + kelmoran::state::kSaveDrainLimit)) {
    ADD_FAILURE() << "the settings store was not written in time";
  }
}

void Driver::frames(int n, float dt) {
  for (int i = 0; i < n; ++i) step(dt);
}

void Driver::step(float dt) {
  // Every key taken goes down at the start of the frame that takes it: the game dates a press by
  // its age at the frame's start, and the moments a busy machine spends between taking the
  // event and starting the frame belong to no clock the test moves.
  const auto start = Clock::now();
  SDL_Event e;
  while (!app_->exit_requested() && SDL_PollEvent(&e) != 0) app_->handle_event(e, start);
  app_->log_x_errors();
  app_->frame(dt, start);
  if (settle_each_frame_) settle_saves();
}

bool Driver::waiting_off_frame() const {
  return kelmoran::task::running() > 0 || app_->ctx().speech.holding();
}

bool Driver::next_step(Budget& budget, float dt) {
  if (waiting_off_frame()) {
    // The game waits on work that takes real time (a server, the disk, a line being spoken):
    // meanwhile its clock follows the real one, as it does for a player, and these frames use
    // up none of the budget. The time limit is the last resort against a worker that never ends.
    if (budget.waited > kOffFrameLimit) return false;
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(dt > 0.0f ? dt : 1.0f / 240.0f));
    const auto before = Clock::now();
    if (budget.next < before) budget.next = before;
    std::this_thread::sleep_until(budget.next);
    budget.next += interval;
    step(dt);
    budget.waited += Clock::now() - before;
    return true;
  }
  if (budget.frames <= 0) return false;
  --budget.frames;
  step(dt);
  return true;
}

bool Driver::realtime_until(const std::function<bool()>& done, double max_seconds) {
  const auto interval = std::chrono::nanoseconds(1000000000 / 240);
  const auto start = Clock::now();
  auto last = start;
  auto next = start + interval;
  while (std::chrono::duration<double>(Clock::now() - start).count() < max_seconds) {
    if (done()) return true;
    std::this_thread::sleep_until(next);
    const auto now = Clock::now();
    next = std::max(next + interval, now);
    step(static_cast<float>(std::chrono::duration<double>(now - last).count()));
    last = now;
  }
  return done();
}

bool Driver::frames_until(const std::function<bool()>& done, int max_frames, float dt) {
  Budget budget(max_frames);
  for (;;) {
    if (done()) return true;
    if (!next_step(budget, dt)) return done();
  }
}

void Driver::push_key(bool down, KeyCode key, bool repeat) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(quorvane::input::scancode_of(key));
  e.key.windowID = app_->window() != nullptr ? SDL_GetWindowID(app_->window()) : 0;
  SDL_PushEvent(&e);
}

void Driver::key_down(KeyCode key, bool repeat) { push_key(true, key, repeat); }
void Driver::key_up(KeyCode key) { push_key(false, key, false); }

void Driver::press(KeyCode key) {
  key_down(key);
  frames(1);
  key_up(key);
  frames(1);
}

void Driver::type(std::string_view text) {
  while (!text.empty()) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    std::size_t n = std::min<std::size_t>(text.size(), sizeof(e.text.text) - 1);
    // Never split a UTF-8 sequence.
    while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(e.text.text, text.data(), n);
    SDL_PushEvent(&e);
    text.remove_prefix(n);
  }
}

void Driver::focus(bool gained) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&e);
}

void Driver::close() {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
}

std::string Driver::top_name() {
  auto* top = app_->top();
  return top ? std::string(top->name()) : std::string();
}

kelmoran::ui::menu::MenuScreen* Driver::top_menu() { return dynamic_cast<kelmoran::ui::menu::MenuScreen*>(app_->top()); }

bool Driver::is_main_menu() {
  auto* menu = top_menu();
  if (menu == nullptr) return false;
  const auto* title = std::get_if<kelmoran::ui::menu::Title::Spoken>(&menu->menu().title.value);
  return title != nullptr && title->text.is_key("mainmenu");
}

bool Driver::to_main_menu(int max_frames) {
  frames(1);
  press(KeyCode::Enter);  // cuts the logo
  Budget budget(max_frames);
  for (;;) {
    if (is_main_menu()) return true;
    if (auto* menu = top_menu()) {
      const auto& items = menu->menu().items;
      const bool question = std::any_of(items.begin(), items.end(), [](const auto& it) { return it.id == "no"; });
      if (question) {
        if (budget.frames-- <= 0) return false;
        press(KeyCode::Escape);  // "no"
        continue;
      }
    }
    if (dynamic_cast<kelmoran::ui::Reader*>(app_->top()) != nullptr) {
      if (budget.frames-- <= 0) return false;
      press(KeyCode::Enter);
      continue;
    }
    if (!next_step(budget, 1.0f / 240.0f)) return is_main_menu();
  }
}

std::vector<std::string> Driver::transcript() const {
  auto all = app_->ctx().speech.transcript();
  if (transcript_start_ >= all.size()) return {};
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(transcript_start_), all.end());
}

std::string Driver::last_said() const {
  auto t = transcript();
  return t.empty() ? std::string() : t.back();
}

bool Driver::said(std::string_view fragment) const {
  for (const auto& line : transcript()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

::testing::AssertionResult Driver::heard_in_order(const std::vector<std::string>& fragments) const {
  const std::vector<std::string> said = transcript();
  auto at = said.begin();
  for (const auto& fragment : fragments) {
    at = std::find_if(at, said.end(), [&](const std::string& s) { return s.find(fragment) != std::string::npos; });
    if (at == said.end()) {
      std::string all;
      for (const auto& s : said) all += "\n  " + s;
      return ::testing::AssertionFailure() << "not heard in order: \"" << fragment << "\"; heard:" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

std::string Driver::first_line(const std::string& key, const quorvane::i18n::Args& args) {
  const std::string all = ctx().i18n.t_args(key, args);
  return all.substr(0, all.find('\n'));
}

void Driver::clear_transcript() { transcript_start_ = app_->ctx().speech.transcript().size(); }

std::vector<quorvane::log::Record> Driver::records() const {
  std::lock_guard lock(log_->mutex);
  return log_->records;
}

bool Driver::logged(std::string_view fragment) const {
  std::lock_guard lock(log_->mutex);
  for (const auto& r : log_->records) {
    if (r.message.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace e2e
