// Background tasks and Script::wait, driven by hand: the test plays the script screen's part
// (advance the frame counter, poll the flow) so that "once per frame" can be checked exactly.

#include "log/log.hpp"
#include "script/script.hpp"
#include "task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using kelmoran::script::Record;
using kelmoran::script::Runner;
using kelmoran::script::Script;
using kelmoran::script::Task;
namespace task = kelmoran::task;

struct Outcome {
  bool done = false;
  std::optional<int> value;
};

Task<void> await_result(Script s, task::Receiver<int> rx, std::shared_ptr<Outcome> out) {
  out->value = co_await s.wait(std::move(rx));
  out->done = true;
}

Task<void> await_background(Script s, std::shared_future<int> gate, std::shared_ptr<Outcome> out) {
  out->value = co_await s.background([gate] { return gate.get(); });
  out->done = true;
}

// Plays the part of the script screen for one flow.
struct Harness {
  std::shared_ptr<Record> record = std::make_shared<Record>();
  Runner runner;
  Task<void> flow;

  Script script() { return Script(record); }
  void start(Task<void> t) {
    flow = std::move(t);
    kelmoran::script::attach_root(runner, flow);
  }
  // One poll within the current frame.
  void poll() { kelmoran::script::poll_root(runner); }
  void next_frame() {
    ++record->frame;
    poll();
  }
  // Frames until the outcome is done (the worker runs freely meanwhile).
  bool frames_until(const Outcome& out, int max = 2000) {
    for (int i = 0; i < max && !out.done; ++i) {
      next_frame();
      if (!out.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out.done;
  }
};

// Waits (off the main thread's rules; this is the test) until the task has finished sending.
void settle(const std::shared_ptr<std::atomic<bool>>& flag) {
  for (int i = 0; i < 5000 && !flag->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(Task, ResultAlreadyThereCompletesOnTheFirstPollOfTheSameFrame) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto rx = task::spawn([finished] {
    finished->store(true);
    return 42;
  });
  settle(finished);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the send follows the flag

  Harness h;
  auto out = std::make_shared<Outcome>();
  h.start(await_result(h.script(), std::move(rx), out));
  h.poll();
  EXPECT_TRUE(out->done);
  EXPECT_EQ(out->value, 42);
}

TEST(Task, ValueArrivingMidFrameIsTakenInTheNextFrameOnly) {
  std::promise<int> gate;
  Harness h;
  auto out = std::make_shared<Outcome>();
  h.start(await_background(h.script(), gate.get_future().share(), out));
  h.poll();
  EXPECT_FALSE(out->done);

  gate.set_value(7);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // More polls in the same frame do not look at the channel again.
  for (int i = 0; i < 100; ++i) h.poll();
  EXPECT_FALSE(out->done);

  ASSERT_TRUE(h.frames_until(*out));
  EXPECT_EQ(out->value, 7);
}

TEST(Task, FailedWorkGivesNoResultAndIsReported) {
  std::vector<std::string> warnings;
  std::mutex m;
  quorvane::log::set_sink([&](const quorvane::log::Record& r) {
    std::lock_guard lock(m);
    warnings.push_back(r.message);
  });

  Harness h;
  auto out = std::make_shared<Outcome>();
  h.start(await_result(h.script(), task::spawn([]() -> int { throw std::runtime_error("disk on fire"); }), out));
  h.poll();
  ASSERT_TRUE(h.frames_until(*out));
  EXPECT_EQ(out->value, std::nullopt);
  quorvane::log::set_sink(nullptr);
  std::lock_guard lock(m);
  bool reported = false;
  for (const auto& w : warnings) reported |= w.find("disk on fire") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST(Task, AbandonedWaitDiscardsTheLateResult) {
  std::promise<void> release;
  auto released = release.get_future().share();
  auto sent = std::make_shared<std::atomic<bool>>(false);
  // The result owns memory, so a send that is not discarded cleanly would leak or crash.
  auto rx = task::spawn([released, sent] {
    released.wait();
    auto v = std::make_unique<std::string>("late");
    sent->store(true);
    return v;
  });
  {
    Harness h;
    auto out = std::make_shared<Outcome>();
    h.start(await_result(h.script(), task::spawn([] { return 1; }), out));
    rx.close();  // the flow moved on
  }
  release.set_value();
  settle(sent);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::optional<std::unique_ptr<std::string>> got;
  EXPECT_EQ(rx.try_recv(got), task::Receiver<std::unique_ptr<std::string>>::State::Closed);
}

TEST(Task, TaskWithoutResultSignalsCompletion) {
  auto counter = std::make_shared<std::atomic<int>>(0);
  auto rx = task::spawn([counter] { counter->fetch_add(1); });
  std::optional<std::monostate> got;
  for (int i = 0; i < 5000 && rx.try_recv(got) != task::Receiver<std::monostate>::State::Ready; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(got.has_value());
  EXPECT_EQ(counter->load(), 1);
}

}  // namespace
