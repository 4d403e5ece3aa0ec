#pragma once
// The script runtime: the game's flows are coroutines (Task<T>) that never hold the engine
// context. They hold a Script handle and ask for work with the context (`with`, `run`), show
// screens and await their results (`show`), and wait for time or frames (`sleep`, `next_frame`,
// `until`). The ScriptScreen that owns a flow polls it during its update and runs the queued
// context actions there, on the main thread, inside the frame.
//
//   Task<Transition> flow(Script s) {                // free function, parameters by value
//     auto lang = co_await s.with([](Ctx& c) { return c.i18n.current(); });
//     co_await s.sleep(0.5);
//     auto choice = co_await s.show(std::make_unique<MenuScreen>(...), slot);
//     co_return Transition::Pop();
//   }

#include "app/ctx.hpp"
#include "app/screen.hpp"
#include "app/unique_function.hpp"
#include "script/keys.hpp"
#include "script/coroutine.hpp"
#include "text.hpp"
#include "task.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kelmoran::script {

using quorvane::Ctx;
using quorvane::Screen;
using quorvane::ScreenBox;
using quorvane::Transition;

using Action = quorvane::UniqueFunction<void(Ctx&)>;

// The record shared by a script screen, every Script handle and every pending future of that
// script. Single-threaded.
struct Record {
  Keys keys;
  std::vector<Action> actions;
  double now = 0.0;
  std::uint64_t frame = 0;
  ScreenBox request;
  bool waiting = false;
  // While set, the menus, readers and prompts the flow shows close themselves as soon as it
  // reads true (see Script::close_screens_when).
  std::shared_ptr<const bool> closes_screens;
};

// The slot a shown screen fills with its result before it leaves the stack.
template <typename R>
using ResultSlot = std::shared_ptr<std::optional<R>>;
template <typename R>
ResultSlot<R> make_slot() {
  return std::make_shared<std::optional<R>>();
}

template <typename R>
using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// The future of Script::with: queues the action on its first poll; completes once the action
// has filled the result slot (in the same frame).
template <typename R>
class [[nodiscard]] WithCtx : public LeafAwaiter<WithCtx<R>> {
public:
  WithCtx(std::shared_ptr<Record> record, quorvane::UniqueFunction<R(Ctx&)> fn)
      : record_(std::move(record)), slot_(std::make_shared<std::optional<Stored<R>>>()), fn_(std::move(fn)) {}

  bool await_ready() {
    if (fn_) {
      record_->actions.push_back([slot = slot_, fn = std::move(fn_)](Ctx& ctx) mutable {
        if constexpr (std::is_void_v<R>) {
          fn(ctx);
          slot->emplace();
        } else {
          slot->emplace(fn(ctx));
        }
      });
    }
    return false;
  }
  bool ready() override { return slot_->has_value(); }
  R await_resume() {
    if constexpr (!std::is_void_v<R>) {
      R value = std::move(**slot_);
      slot_->reset();
      return value;
    }
  }

private:
  std::shared_ptr<Record> record_;
  std::shared_ptr<std::optional<Stored<R>>> slot_;
  quorvane::UniqueFunction<R(Ctx&)> fn_;
};

// The future behind showing a screen: completes once the shown screen has been popped and the
// script screen resumed.
class [[nodiscard]] ShowScreen : public LeafAwaiter<ShowScreen> {
public:
  ShowScreen(std::shared_ptr<Record> record, ScreenBox screen)
      : record_(std::move(record)), screen_(std::move(screen)) {}
  bool await_ready() {
    if (screen_) record_->request = std::move(screen_);
    return false;
  }
  bool ready() override { return !record_->request && !record_->waiting; }
  void await_resume() {}

private:
  std::shared_ptr<Record> record_;
  ScreenBox screen_;
};

// Completes in the first frame whose start time is at or past the deadline.
class [[nodiscard]] Sleep : public LeafAwaiter<Sleep> {
public:
  Sleep(std::shared_ptr<Record> record, double seconds) : record_(std::move(record)), seconds_(seconds) {}
  bool await_ready() {
    deadline_ = record_->now + seconds_;
    return ready();
  }
  // Written so that 0, negative and NaN durations finish at once.
  bool ready() override { return !(record_->now < deadline_); }
  void await_resume() {}

private:
  std::shared_ptr<Record> record_;
  double seconds_;
  double deadline_ = 0.0;
};

// Completes in the next frame in which the script screen is updated.
class [[nodiscard]] NextFrame : public LeafAwaiter<NextFrame> {
public:
  explicit NextFrame(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  bool await_ready() {
    start_ = record_->frame;
    return false;
  }
  bool ready() override { return record_->frame > start_; }
  void await_resume() {}

private:
  std::shared_ptr<Record> record_;
  std::uint64_t start_ = 0;
};

// The future of Script::wait: looks at a background task's channel on its first poll and then
// once per frame, never blocking; completes with the value, or with nothing when the task ended
// without sending one. Dropping the wait drops the receiving end (a late value is discarded).
template <typename T>
class [[nodiscard]] TaskWait : public LeafAwaiter<TaskWait<T>> {
public:
  TaskWait(std::shared_ptr<Record> record, task::Receiver<T> rx) : record_(std::move(record)), rx_(std::move(rx)) {}
  bool await_ready() {
    checked_ = record_->frame;
    return check();
  }
  bool ready() override {
    if (record_->frame == checked_) return false;
    checked_ = record_->frame;
    return check();
  }
  std::optional<T> await_resume() { return std::move(value_); }

private:
  bool check() {
    if (rx_.try_recv(value_) == task::Receiver<T>::State::Empty) return false;
    rx_.close();
    return true;
  }
  std::shared_ptr<Record> record_;
  task::Receiver<T> rx_;
  std::optional<T> value_;
  std::uint64_t checked_ = 0;
};

class Script;
namespace detail {
Task<void> until(Script s, std::function<bool(Ctx&)> condition);
template <typename R>
Task<std::optional<R>> show(Script s, ScreenBox screen, ResultSlot<R> slot);
}  // namespace detail

// The handle every flow receives. Copies share the record. Main thread only.
class Script {
public:
  explicit Script(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  // Runs the callable with the context and yields its result, in the same frame.
  template <typename F>
  auto with(F fn) -> WithCtx<std::invoke_result_t<F&, Ctx&>> {
    using R = std::invoke_result_t<F&, Ctx&>;
    return WithCtx<R>(record_, quorvane::UniqueFunction<R(Ctx&)>(std::move(fn)));
  }
  // Queues fire-and-forget work with the context; it runs after the current poll.
  template <typename F>
  void run(F fn) {
    record_->actions.emplace_back(std::move(fn));
  }
  // Says a line by itself (resolved with the localisation active when the action runs): it
  // interrupts what is being said and is heard whole, so the game's own later speech waits for
  // it while a key still cuts it (Speech::say_whole). ui::ops::heard waits for its end.
  void t(text::Text text) const {
    record_->actions.emplace_back(
        [text = std::move(text)](Ctx& ctx) { ctx.speech.say_whole(text.resolve(ctx.i18n)); });
  }
  // The same, except that it cuts nothing: the line is queued after whatever is being said.
  void t_queued(text::Text text) const {
    record_->actions.emplace_back(
        [text = std::move(text)](Ctx& ctx) { ctx.speech.say_whole(text.resolve(ctx.i18n), false); });
  }
  // A copy of this frame's key snapshot.
  Keys keys() const { return record_->keys; }
  // The frame clock and frame counter at the start of this frame's update.
  double now() const { return record_->now; }
  std::uint64_t frame() const { return record_->frame; }

  Sleep sleep(double seconds) const { return Sleep(record_, seconds); }
  NextFrame next_frame() const { return NextFrame(record_); }
  // Runs the condition each frame (the first time in this frame) until it holds.
  Task<void> until(std::function<bool(Ctx&)> condition) const { return detail::until(*this, std::move(condition)); }
  // Shows the screen, waits until it has been popped, and takes its result out of the slot.
  template <typename S, typename R>
  Task<std::optional<R>> show(std::unique_ptr<S> screen, ResultSlot<R> slot) const {
    return detail::show<R>(*this, ScreenBox(std::move(screen)), std::move(slot));
  }
  ShowScreen show_screen(ScreenBox screen) const { return ShowScreen(record_, std::move(screen)); }

  // Awaits the one result of a background task (task::spawn): the value, or nothing when the
  // task ended without sending one. Checked once per frame.
  template <typename T>
  TaskWait<T> wait(task::Receiver<T> rx) const {
    return TaskWait<T>(record_, std::move(rx));
  }
  // Runs the job on a background thread and awaits its result (task::spawn, then wait).
  template <typename F>
  auto background(F job) const {
    return wait(task::spawn(std::move(job)));
  }

  const std::shared_ptr<Record>& record() const { return record_; }

  // Until the returned scope ends, every menu, reader and prompt this flow shows (and any screen
  // those open) closes itself without an answer as soon as the flag reads true, as does one
  // already open: a flow whose ground went away under it (a two-player room that closed) then
  // goes on at once instead of waiting for a key. Its waits see `closing()`.
  class CloseScope {
  public:
    CloseScope(std::shared_ptr<Record> record, std::shared_ptr<const bool> flag)
        : record_(std::move(record)), before_(std::exchange(record_->closes_screens, std::move(flag))) {}
    CloseScope(const CloseScope&) = delete;
    CloseScope& operator=(const CloseScope&) = delete;
    ~CloseScope() { record_->closes_screens = std::move(before_); }

  private:
    std::shared_ptr<Record> record_;
    std::shared_ptr<const bool> before_;
  };
  [[nodiscard]] std::unique_ptr<CloseScope> close_screens_when(std::shared_ptr<const bool> flag) const {
    return std::make_unique<CloseScope>(record_, std::move(flag));
  }
  // The flag of the innermost close_screens_when scope reads true.
  bool closing() const { return record_->closes_screens && *record_->closes_screens; }

private:
  std::shared_ptr<Record> record_;
};

namespace detail {
template <typename R>
Task<std::optional<R>> show(Script s, ScreenBox screen, ResultSlot<R> slot) {
  co_await s.show_screen(std::move(screen));
  std::optional<R> value = std::move(*slot);
  slot->reset();
  co_return value;
}
}  // namespace detail

// The screen that owns and polls a flow. While it is the top screen, each update polls the
// flow until it waits for something outside the frame (at most 10000 polls per frame).
class ScriptScreen final : public Screen {
public:
  static constexpr int kMaxPolls = 10000;

  // A script screen over a fresh record, with the body started (not yet polled).
  template <typename Body>
  static std::unique_ptr<ScriptScreen> make(std::string name, Body body) {
    auto record = std::make_shared<Record>();
    Task<Transition> task = body(Script(record));
    return std::make_unique<ScriptScreen>(std::move(name), std::move(record), std::move(task));
  }

  ScriptScreen(std::string name, std::shared_ptr<Record> record, Task<Transition> task);
  ScriptScreen(const ScriptScreen&) = delete;
  ScriptScreen& operator=(const ScriptScreen&) = delete;

  std::string_view name() const override { return name_; }
  Transition update(Ctx& ctx) override;
  void on_resume(Ctx& ctx) override;

  const std::shared_ptr<Record>& record() const { return record_; }
  bool finished() const { return !task_; }
  // How many polls the last update made (diagnostics and tests).
  int last_polls() const { return last_polls_; }

private:
  std::string name_;
  std::shared_ptr<Record> record_;
  Runner runner_;
  Task<Transition> task_;
  int last_polls_ = 0;
};

}  // namespace kelmoran::script
