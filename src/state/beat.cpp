// The parts of the game state that need no engine context: the state itself, the packs-folder
// choice, the save with its fallback, and the start-up normalisation of the record.
#include "state/beat.hpp"

#include "base/utf8.hpp"
#include "log/log.hpp"
#include "storage/storage.hpp"
#include "state/text_checks.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace kelmoran::state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kelmoran::state";

std::string lossy(const fs::path& p) { return quorvane::base::utf8_lossy(p.string()); }

}  // namespace

Beat::Beat(fs::path packs, std::optional<fs::path> fallback)
    : packs_dir(std::move(packs)), pack_dir(packs_dir / "default"), fallback_dir(std::move(fallback)) {}

void Beat::set_pack(const std::string& name) {
  if (!text::is_plain_name(name)) {
    pack = "default";
    pack_dir = packs_dir / "default";
    return;
  }
  pack = name;
  pack_dir = packs_dir / name;
}

bool Beat::ensure_pack() {
  std::error_code ec;
  if (fs::is_regular_file(pack_dir / "bpm.txt", ec)) return true;
  pack = "default";
  pack_dir = packs_dir / "default";
  return fs::is_regular_file(pack_dir / "bpm.txt", ec);
}

bool is_writable(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  const fs::path probe = path / kWriteProbeName;
  // Created afresh and never through a link: a link planted under the probe's name must not let
  // the check create or empty the file it points to.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd;
    do {
      fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      const bool closed = ::close(fd) == 0;
      ::unlink(probe.c_str());  // a failed delete is not the folder's fault
      return closed;
    }
    if (errno != EEXIST) return false;
    // Left by an interrupted check, or planted: remove the entry itself (a link is removed as a
    // link) and try once more. A folder of that name cannot be removed this way and fails the check.
    if (::unlink(probe.c_str()) != 0 && errno != ENOENT) return false;
  }
  return false;
}

fs::path default_packs_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
      home = pw->pw_dir;
    }
  }
  if (home == nullptr || *home == '\0') return fs::path("kelmpacks");
  return fs::path(home) / "kelmpacks";
}

fs::path resolve_packs_dir(const char* env_value, quorvane::storage::Storage& storage) {
  if (env_value != nullptr) {
    // Used unchanged, even empty; an empty path would fail every folder operation, and the
    // current folder is what an empty value means.
    if (*env_value == '\0') return fs::path(".");
    return fs::path(env_value);
  }
  if (const auto stored = storage.get(kPackDirectoryKey)) {
    if (is_writable(*stored)) return fs::path(*stored);
    quorvane::log::warn(kTarget, "packs folder {} is not usable, going back to the default", *stored);
  }
  const fs::path def = default_packs_dir();
  storage.set(kPackDirectoryKey, lossy(def));
  return def;
}

fs::path start_fallback_dir(const quorvane::storage::Storage& storage) {
  if (auto stored = storage.get(kFallbackSaveKey); stored && !stored->empty()) return fs::path(*stored);
  return default_packs_dir();
}

SaveJob save_job(Beat& beat, std::string_view name) {
  SaveJob job;
  job.dir = beat.packs_dir;
  job.fallback = default_packs_dir();
  job.name = std::string(name);
  // The frame only copies the record: encoding a long-lived player's record takes far longer,
  // and the writer does it, in the order the saves were asked for.
  job.record = std::make_shared<const player::Player>(beat.player);
  job.bound = beat.save_bound;
  // From here the writer remembers the damaged save until it is set aside.
  job.damaged_in_place = std::exchange(beat.damaged_save_in_place, false);
  return job;
}

SaveOutcome note_save(Beat& beat, quorvane::storage::Storage& storage, const SaveResult& result) {
  SaveOutcome out;
  out.ok = result.ok;
  out.to_fallback = result.to_fallback;
  out.error = result.error;
  out.over_bound = result.over_bound;
  if (result.ok && result.to_fallback) {
    storage.set(kFallbackSaveKey, lossy(result.folder));
    beat.fallback_dir = result.folder;
  }
  return out;
}

::kelmoran::text::Text save_failure_text(const SaveOutcome& outcome) {
  namespace words = ::kelmoran::text;
  // The encoder's own words are English and name bytes: a record too large has a line of its own.
  if (outcome.over_bound) return words::tr("save-too-large").arg("megabytes", words::megabytes(*outcome.over_bound));
  return words::tr("save-write-error").arg("error", outcome.error);
}

SaveOutcome write_save(Beat& beat, quorvane::storage::Storage& storage, std::string_view name) {
  std::optional<fs::path> damaged_dir;
  const SaveResult result = write_job(save_job(beat, name), damaged_dir);
  if (damaged_dir) beat.damaged_save_in_place = true;
  return note_save(beat, storage, result);
}

void normalise_player(player::Player& p) {
  p.musicVolume = std::fmin(1.0, std::fmax(0.0, p.musicVolume));
  if (p.actionLimit != 0 && p.actionLimit != 10) p.actionLimit = 0;
  if (p.safeguards < 0) p.safeguards = 0;
  // Pack names become folder names under the packs folder. A record from outside (an import, a
  // hand-edited save) may name "../x"; such a pack cannot be installed, so it counts as missing
  // everywhere a later flow would join it onto a path.
  if (!text::is_plain_name(p.pack)) p.pack = "default";
  if (p.save.pack && !text::is_plain_name(*p.save.pack)) p.save = player::SavedRun{};
  std::erase_if(p.unlocks, [](const auto& entry) { return !text::is_plain_name(entry.first); });
}

}  // namespace kelmoran::state
