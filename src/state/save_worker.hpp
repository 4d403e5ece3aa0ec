#pragma once
// The saves, off the frame thread. One worker encodes and writes the requests in the order they
// were made (the record's save text, then temporary file, flush, rename, folder flush), falling
// back once to the default packs folder, and hands every outcome back. Only the main thread acts
// on an outcome: the fallback folder, the settings store and speech are never touched by the worker.

#include "state/player.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmoran::state {

struct SaveJob {
  std::filesystem::path dir;       // the packs folder
  std::filesystem::path fallback;  // tried once when `dir` cannot be written (the default packs folder)
  std::string name;                // "save.kelmoran" or "save.kelmbackup"
  // What is written: the record, encoded by the worker (the frame only took its copy), or, without
  // one, these bytes as they are (the start's backup, a copy of the file that loaded).
  std::shared_ptr<const player::Player> record;
  std::string bytes;
  // A record whose save text would be longer is not written: the file keeps the last save that
  // fits, and the failure is reported in its place among the outcomes.
  std::size_t bound = player::kMaxSaveBytes;
  // The save file now in `dir` is a damaged one found at start: it is set aside before anything
  // is written over it, and while it cannot be, no save goes into `dir` or the fallback.
  bool damaged_in_place = false;
};

struct SaveResult {
  std::uint64_t ticket = 0;
  bool ok = false;
  bool to_fallback = false;
  std::filesystem::path folder;  // where the file was written
  std::string error;             // the first error's message when `dir` could not be written
  // The record's save would be longer than this bound, so nothing was written.
  std::optional<std::size_t> over_bound;
};

// The write itself, as the worker runs it: `dir`, else `fallback` unless it is the same folder.
// `damaged_dir` is the writer's memory of a packs folder whose damaged save is still in the way
// (a job marks it, setting the file aside clears it).
SaveResult write_job(const SaveJob& job, std::optional<std::filesystem::path>& damaged_dir);

// How long the process waits for queued saves before it leaves.
inline constexpr std::chrono::seconds kSaveDrainLimit{5};

class SaveWorker {
public:
  SaveWorker();
  // Waits for the queue to be written, up to kSaveDrainLimit (counted from `drain_at_exit` when
  // that ran); a write still stuck after that is left to its thread.
  ~SaveWorker();
  SaveWorker(const SaveWorker&) = delete;
  SaveWorker& operator=(const SaveWorker&) = delete;

  // Queues a write; returns its ticket (tickets count up from 1). The thread starts with the first.
  std::uint64_t submit(SaveJob job);
  // The outcomes finished since the last call, in the order the writes were made.
  std::vector<SaveResult> take_results();
  // Every write submitted so far has finished.
  bool idle() const;
  // Waits until every write submitted so far has finished, at most `limit`; false on time-out.
  bool drain(std::chrono::milliseconds limit);
  // The last wait before the process leaves: like `drain`, up to kSaveDrainLimit from its first
  // call; the destructor waits no longer than that same bound.
  bool drain_at_exit();

  struct Shared;  // the queue, shared with the thread (which may outlive a stuck drain)

private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kelmoran::state
