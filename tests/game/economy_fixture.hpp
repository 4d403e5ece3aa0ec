#pragma once
// A stage for the economy's script operations: one script screen over the game state in a fresh
// packs folder, frames on a hand-moved clock, and a timeline of what the player heard.
//
// The sound library is left empty, so every sound an operation plays leaves the debug record
// "sound: no <name>": the timeline turns those into sound events at the frame time they were
// asked for. With the log at trace level, a pack's loose files played become "pack" events.
// Speech comes from the transcript. A line reader that appears is read to its end (Enter on each
// line), so awaited readings finish.

#include "app/ctx.hpp"
#include "log/log.hpp"
#include "script/script.hpp"
#include "state/beat.hpp"
#include "state/save.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace economy_fixture {

namespace fs = std::filesystem;
using kelmoran::script::Script;
using kelmoran::script::Task;
using quorvane::Transition;

struct Event {
  double at = 0.0;    // seconds since the operation started
  std::string kind;   // "say" or "sound"
  std::string what;   // the text spoken, or the sound's name

  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.at << " " << e.kind << " " << e.what << "}";
}

// Runs an operation given as a callable returning Task<void>, then pops. The callable is a
// parameter of this coroutine, so whatever it captures lives as long as the operation runs.
template <typename F>
Task<Transition> run_op(Script s, F op) {
  co_await op(s);
  co_return Transition::Pop();
}

class Stage {
public:
  explicit Stage(std::string_view lang = "en") {
    auto i18n = quorvane::i18n::I18n::load(fs::path(KELMORAN_SOURCE_DIR) / "assets" / "locales", "en");
    i18n.set_locale(lang);
    ctx = std::make_unique<quorvane::Ctx>(
        quorvane::audio::Audio::with_rate(quorvane::audio::AudioMode::Manual, 48000), quorvane::speech::Speech::with_enabled(true, false),
        quorvane::input::Input(nullptr), std::move(i18n), quorvane::settings::Settings::with_engine_defaults({}),
        quorvane::storage::Storage(), "kelmoran", "test", fs::path(KELMORAN_SOURCE_DIR) / "assets");
    fs::create_directories(packs());
    ctx->insert_state(kelmoran::state::Beat(packs(), std::nullopt));
    quorvane::log::set_filter(quorvane::log::Filter::parse("debug"));
    quorvane::log::set_sink([log = log_](const quorvane::log::Record& r) {
      std::lock_guard lock(log->mutex);
      log->records.push_back(r);
    });
  }
  ~Stage() {
    while (!stack_.empty()) stack_.pop_back();
    quorvane::log::set_sink(nullptr);
    quorvane::log::set_filter(quorvane::log::Filter::parse("info"));
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  fs::path packs() const { return root_ / "packs"; }
  kelmoran::player::Player& player() { return ctx->state_mut<kelmoran::state::Beat>().player; }
  // The record as the save file on disk holds it (none when there is no readable save), once the
  // saves asked for so far are written.
  std::optional<kelmoran::player::Player> saved() const {
    kelmoran::state::settle_saves(*ctx);
    std::ifstream in(packs() / kelmoran::player::kSaveName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto p = kelmoran::player::Player::decode(text);
    if (!p) return std::nullopt;
    return *p;
  }

  // Starts the operation on a fresh script screen; the timeline counts from here.
  template <typename F>
  void start(F op) {
    events.clear();
    start_ = ctx->time + dt;  // the operation first runs in the next frame
    seen_speech_ = ctx->speech.transcript().size();
    push(kelmoran::script::ScriptScreen::make("test", [op](Script s) mutable { return run_op(s, std::move(op)); }));
  }

  bool finished() const { return stack_.empty(); }

  void frame() {
    ctx->time += dt;
    ctx->frame += 1;
    ctx->dt = static_cast<float>(dt);
    ctx->input.begin_frame();
    if (!stack_.empty()) {
      auto t = stack_.back()->update(*ctx);
      using K = Transition::Kind;
      if (t.kind() == K::Push) {
        push(t.take_screen());
      } else if (t.kind() == K::Pop) {
        stack_.back()->on_exit(*ctx);
        stack_.pop_back();
        if (!stack_.empty()) stack_.back()->on_resume(*ctx);
      }
    }
    ctx->input.end_frame();
    for (auto k : held_) ctx->input.key_up(k);
    held_.clear();
    // Saves are written on their worker: the frame's saves are on disk before the test looks.
    if (ctx->has_state<kelmoran::state::Beat>()) kelmoran::state::settle_saves(*ctx);
    collect();
    // A line reader on top is read on: one Enter per frame it has been up.
    if (read_readers && top() == "reader") press(quorvane::input::KeyCode::Enter);
  }

  // The name of the top screen ("" when none).
  std::string top() const { return stack_.empty() ? std::string() : std::string(stack_.back()->name()); }
  quorvane::Screen* top_screen() const { return stack_.empty() ? nullptr : stack_.back().get(); }
  // A key that goes down before the next frame and up after it.
  void press(quorvane::input::KeyCode key) {
    ctx->input.key_down(key, false);
    held_.push_back(key);
  }
  // Presses each key in its own frame.
  void keys(std::initializer_list<quorvane::input::KeyCode> keys) {
    for (auto k : keys) {
      press(k);
      frame();
    }
  }

  // Runs frames until the operation has finished; false when it is still running after `seconds`.
  bool run(double seconds = 30.0) {
    const double end = ctx->time + seconds;
    while (!finished() && ctx->time < end) frame();
    return finished();
  }
  // Seconds since the operation started.
  double elapsed() const { return ctx->time - start_; }

  std::vector<std::string> said() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.kind == "say") out.push_back(e.what);
    return out;
  }
  // The sounds played, leaving out the reader's own page sounds.
  std::vector<std::string> sounds() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.kind == "sound" && e.what.rfind("ui/text", 0) != 0) out.push_back(e.what);
    return out;
  }
  std::size_t count_sound(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& e : events) n += e.kind == "sound" && e.what == name;
    return n;
  }
  std::optional<double> when(std::string_view kind, std::string_view what) const {
    for (const auto& e : events)
      if (e.kind == kind && e.what == what) return e.at;
    return std::nullopt;
  }

  // The warnings written to a log target so far (from any thread).
  std::vector<std::string> warnings(std::string_view target) const {
    std::vector<std::string> out;
    std::lock_guard lock(log_->mutex);
    for (const auto& r : log_->records)
      if (r.level == quorvane::log::Level::Warn && r.target == target) out.push_back(r.message);
    return out;
  }

  std::unique_ptr<quorvane::Ctx> ctx;
  std::vector<Event> events;
  double dt = 1.0 / 240.0;
  // Off: a line reader stays until the test presses its keys.
  bool read_readers = true;

private:
  void push(quorvane::ScreenBox s) {
    if (!stack_.empty()) stack_.back()->on_pause(*ctx);
    stack_.push_back(std::move(s));
    stack_.back()->on_enter(*ctx);
    collect();
  }
  void collect() {
    const double at = ctx->time - start_;
    const auto transcript = ctx->speech.transcript();
    for (std::size_t i = seen_speech_; i < transcript.size(); ++i) events.push_back({at, "say", transcript[i]});
    seen_speech_ = transcript.size();
    std::lock_guard lock(log_->mutex);
    for (std::size_t i = seen_log_; i < log_->records.size(); ++i) {
      const auto& m = log_->records[i].message;
      if (m.rfind("sound: no ", 0) == 0) events.push_back({at, "sound", m.substr(10)});
      // A loose file of a pack (seen with the log at trace level): its stem, as a "pack" event.
      if (m.rfind("sound: play /", 0) == 0) events.push_back({at, "pack", fs::path(m.substr(12)).filename().string()});
      // A library sound that was played (also at trace level), by its name: a "play" event.
      else if (m.rfind("sound: play ", 0) == 0) events.push_back({at, "play", m.substr(12)});
    }
    seen_log_ = log_->records.size();
  }

  struct Log {
    std::mutex mutex;
    std::vector<quorvane::log::Record> records;
  };
  test_support::TempDir root_{"kelmoran-economy"};
  std::vector<quorvane::ScreenBox> stack_;
  std::vector<quorvane::input::KeyCode> held_;
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::size_t seen_speech_ = 0;
  std::size_t seen_log_ = 0;
  double start_ = 0.0;
};

}  // namespace economy_fixture
