/*
 * Each update stamps the shared record with the frame's time, counter and keys. It then alternates
 * polling the flow with running the context actions the flow queued. This goes on until the flow
 * waits on something outside the frame, pushes a requested screen, or finishes.
 */
#include "script/script.hpp"

#include "log/log.hpp"

namespace kelmoran::script {
namespace {
constexpr std::string_view kTarget = "kelmoran::script";

void run_actions(std::vector<Action>& actions, Ctx& ctx) {
  for (auto& action : actions) {
    if (action) action(ctx);
  }
}
}  // namespace

namespace detail {
Task<void> until(Script s, std::function<bool(Ctx&)> condition) {
  for (;;) {
    const bool done = co_await s.with([condition](Ctx& ctx) mutable { return condition(ctx); });
    if (done) co_return;
    co_await s.next_frame();
  }
}
}  // namespace detail

ScriptScreen::ScriptScreen(std::string name, std::shared_ptr<Record> record, Task<Transition> task)
    : name_(std::move(name)), record_(std::move(record)), task_(std::move(task)) {
  if (task_) attach_root(runner_, task_);
}

void ScriptScreen::on_resume(Ctx&) { record_->waiting = false; }

Transition ScriptScreen::update(Ctx& ctx) {
  last_polls_ = 0;
  // After a pushed screen, the flow is neither polled nor stamped until on_resume clears this
  // flag.
  if (record_->waiting) return Transition::None();
  record_->now = ctx.time;
  record_->frame = ctx.frame;
  record_->keys = Keys::capture(ctx);
  if (!task_) return Transition::Pop();

  for (int polls = 0;; ++polls) {
    // A flow that keeps queuing actions without waiting would loop forever, so after kMaxPolls the
    // frame ends and polling goes on at the next update.
    if (polls == kMaxPolls) {
      quorvane::log::warn(kTarget, "script {}: {} steps in one frame without waiting", name_, kMaxPolls);
      return Transition::None();
    }
    ++last_polls_;
    if (poll_root(runner_)) {
      Transition result = Transition::Pop();
      try {
        result = task_.take();
      } catch (const std::exception& e) {
        quorvane::log::warn(kTarget, "script {}: ended by an error: {}", name_, e.what());
      } catch (...) {
        quorvane::log::warn(kTarget, "script {}: ended by an error", name_);
      }
      task_.reset();
      // Actions queued by the flow's last steps still run before its transition is returned.
      std::vector<Action> actions = std::move(record_->actions);
      record_->actions.clear();
      run_actions(actions, ctx);
      return result;
    }
    std::vector<Action> actions = std::move(record_->actions);
    record_->actions.clear();
    ScreenBox request = std::move(record_->request);
    run_actions(actions, ctx);
    if (request) {
      record_->waiting = true;
      return Transition::Push(std::move(request));
    }
    // With no actions, the flow waits on something outside this frame. With actions, it is polled
    // again, since a WithCtx leaf may now be ready.
    if (actions.empty()) return Transition::None();
  }
}

}  // namespace kelmoran::script
