#include "state/save_worker.hpp"

#include "log/log.hpp"
#include "state/save.hpp"
#include "state/text_checks.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kelmoran::state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kelmoran::state";

tl::expected<void, std::error_code> write_into(const fs::path& dir, const std::string& name, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return tl::make_unexpected(ec);
  return player::write_atomic(dir / name, bytes);
}

}  // namespace

SaveResult write_job(const SaveJob& job, std::optional<fs::path>& damaged_dir) {
  SaveResult out;
  // Remembered even when this record is refused: the next save must still set the file aside.
  if (job.damaged_in_place) damaged_dir = job.dir;
  std::string encoded;
  if (job.record) {
    auto text = job.record->encode(job.bound);
    if (!text) {
      // Never write over a good save what could not be read back: keep the file, report it.
      quorvane::log::warn(kTarget, "save: could not encode the player: {}", text.error().message);
      out.error = std::move(text.error().message);
      if (text.error().too_large) out.over_bound = job.bound;
      return out;
    }
    encoded = std::move(*text);
  }
  const std::string_view bytes = job.record ? std::string_view(encoded) : std::string_view(job.bytes);
  if (damaged_dir && job.name == player::kSaveName && text::same_path(*damaged_dir, job.dir)) {
    std::error_code gone;
    if (!fs::exists(job.dir / player::kSaveName, gone)) {
      damaged_dir.reset();
    } else if (auto aside = player::quarantine(job.dir)) {
      quorvane::log::warn(kTarget, "save: the damaged save was set aside as {}", *aside);
      damaged_dir.reset();
    } else {
      // The damaged save is never overwritten, nor left behind for a copy elsewhere: the record
      // stays in memory until a later save can set it aside.
      out.error = "the damaged save file could not be set aside";
      return out;
    }
  }
  const auto first = write_into(job.dir, job.name, bytes);
  if (first) {
    out.ok = true;
    out.folder = job.dir;
    return out;
  }
  quorvane::log::warn(kTarget, "save: {} failed: {}", job.dir.string(), first.error().message());
  out.error = first.error().message();
  if (!text::same_path(job.fallback, job.dir) && write_into(job.fallback, job.name, bytes)) {
    out.ok = true;
    out.to_fallback = true;
    out.folder = job.fallback;
  }
  return out;
}

struct SaveWorker::Shared {
  mutable std::mutex mutex;
  std::condition_variable wake;      // a job arrived, or stop
  std::condition_variable finished;  // a job finished
  std::deque<std::pair<std::uint64_t, SaveJob>> jobs;
  std::vector<SaveResult> results;
  std::uint64_t submitted = 0;
  std::uint64_t written = 0;
  std::optional<fs::path> damaged_dir;  // touched by the thread alone
  bool stop = false;
  // When the last wait before leaving ends (touched by the owner alone).
  std::optional<std::chrono::steady_clock::time_point> exit_deadline;
  bool started = false;
  std::thread thread;

  // Every write submitted so far has finished (with `mutex` held).
  bool all_written() const { return written == submitted; }
  // Waits, with `mutex` held by `lock`, until every write has finished or `deadline` passes.
  bool wait_written(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
    return finished.wait_until(lock, deadline, [this] { return all_written(); });
  }
};

namespace {

void run(const std::shared_ptr<SaveWorker::Shared>& shared);

}  // namespace

SaveWorker::SaveWorker() : shared_(std::make_shared<Shared>()) {}

SaveWorker::~SaveWorker() {
  // One bound for the whole exit: what `drain_at_exit` waited counts.
  const auto deadline = shared_->exit_deadline.value_or(std::chrono::steady_clock::now() + kSaveDrainLimit);
  std::unique_lock lock(shared_->mutex);
  const bool done = shared_->wait_written(lock, deadline);
  shared_->stop = true;
  shared_->wake.notify_all();
  lock.unlock();
  if (!shared_->thread.joinable()) return;
  if (done) {
    shared_->thread.join();
  } else {
    // A disk that does not answer in time must not keep the game from leaving.
    quorvane::log::warn(kTarget, "save: {} writes still pending at exit", shared_->submitted - shared_->written);
    shared_->thread.detach();
  }
}

std::uint64_t SaveWorker::submit(SaveJob job) {
  std::lock_guard lock(shared_->mutex);
  const std::uint64_t ticket = ++shared_->submitted;
  shared_->jobs.emplace_back(ticket, std::move(job));
  if (!shared_->started) {
    shared_->started = true;
    shared_->thread = std::thread([s = shared_] { run(s); });
  }
  shared_->wake.notify_one();
  return ticket;
}

std::vector<SaveResult> SaveWorker::take_results() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->results, {});
}

bool SaveWorker::idle() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->all_written();
}

bool SaveWorker::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->wait_written(lock, std::chrono::steady_clock::now() + limit);
}

bool SaveWorker::drain_at_exit() {
  if (!shared_->exit_deadline) shared_->exit_deadline = std::chrono::steady_clock::now() + kSaveDrainLimit;
  std::unique_lock lock(shared_->mutex);
  return shared_->wait_written(lock, *shared_->exit_deadline);
}

namespace {

void run(const std::shared_ptr<SaveWorker::Shared>& shared) {
  pthread_setname_np(pthread_self(), "save");
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->wake.wait(lock, [&] { return shared->stop || !shared->jobs.empty(); });
    if (shared->jobs.empty()) return;  // stopping, with nothing left to write
    auto [ticket, job] = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    lock.unlock();
    SaveResult result;
    try {
      result = write_job(job, shared->damaged_dir);
    } catch (const std::exception& e) {  // a filesystem call that throws is a failed save
      result.error = e.what();
    }
    result.ticket = ticket;
    lock.lock();
    shared->results.push_back(std::move(result));
    shared->written = ticket;
    shared->finished.notify_all();
  }
}

}  // namespace

}  // namespace kelmoran::state
