/*
 * Starts each task on its own detached thread with a 2 MiB stack and keeps the count that
 * running() reports. The work is boxed and handed to the thread as a raw pointer; run takes it
 * back, calls it and destroys it before lowering the count.
 */
#include "task.hpp"

#include "app/ctx.hpp"
#include "log/log.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <cstring>

namespace kelmoran::task::detail {
namespace {

constexpr std::size_t kStackSize = 2 * 1024 * 1024;

std::atomic<std::size_t>& live() {
  static std::atomic<std::size_t> count{0};
  return count;
}

void* run(void* arg) {
  {
    std::unique_ptr<quorvane::UniqueFunction<void()>> work(static_cast<quorvane::UniqueFunction<void()>*>(arg));
    (*work)();
    // The work (and with it the sending end) goes away here, so a receiver that got nothing
    // learns that nothing will come.
  }
  live().fetch_sub(1);
  return nullptr;
}

}  // namespace

void start_thread(quorvane::UniqueFunction<void()> work) {
  auto boxed = std::make_unique<quorvane::UniqueFunction<void()>>(std::move(work));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread;
  // Raised before the thread exists, so running() cannot miss a thread that is already at work.
  live().fetch_add(1);
  const int rc = pthread_create(&thread, &attr, &run, boxed.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) quorvane::fatal(fmt::format("failed to spawn thread: {}", std::strerror(rc)));
  // Ownership passes to run only once the thread has been created.
  boxed.release();
}

void report_failure(const char* what) {
  quorvane::log::warn("kelmoran::task", "task: a background task failed: {}", what);
}

}  // namespace kelmoran::task::detail

namespace kelmoran::task {

std::size_t running() { return detail::live().load(); }

}  // namespace kelmoran::task
