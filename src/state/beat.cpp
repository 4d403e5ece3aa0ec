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
  const fs::path probe = path / ".kelmoran-write-test";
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

SaveOutcome write_save(Beat& beat, quorvane::storage::Storage& storage, std::string_view name) {
  SaveOutcome out;
  const auto encoded = beat.player.encode();
  if (!encoded) {
    // Never replace a good save with an empty record: keep the file and report the failure.
    quorvane::log::warn(kTarget, "save: could not encode the player: {}", encoded.error());
    out.error = encoded.error();
    return out;
  }
  if (beat.damaged_save_in_place && name == player::kSaveName) {
    std::error_code gone;
    if (!fs::exists(beat.packs_dir / player::kSaveName, gone)) beat.damaged_save_in_place = false;
  }
  if (beat.damaged_save_in_place && name == player::kSaveName) {
    // The damaged save is never overwritten: it is set aside first, or nothing is written and
    // the record stays in memory until a later save can set it aside.
    if (auto aside = player::quarantine(beat.packs_dir)) {
      quorvane::log::warn(kTarget, "save: the damaged save was set aside as {}", *aside);
      beat.damaged_save_in_place = false;
    } else {
      out.error = "the damaged save file could not be set aside";
      return out;
    }
  }
  const auto attempt = [&](const fs::path& dir) -> tl::expected<void, std::error_code> {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return tl::make_unexpected(ec);
    return player::write_atomic(dir / name, *encoded);
  };
  const fs::path dir = beat.packs_dir;
  const auto first = attempt(dir);
  if (first) {
    out.ok = true;
    return out;
  }
  quorvane::log::warn(kTarget, "save: {} failed: {}", dir.string(), first.error().message());
  out.error = first.error().message();
  const fs::path fallback = default_packs_dir();
  if (!text::same_path(fallback, dir) && attempt(fallback)) {
    storage.set(kFallbackSaveKey, lossy(fallback));
    beat.fallback_dir = fallback;
    out.ok = true;
    out.to_fallback = true;
  }
  return out;
}

void normalise_player(player::Player& p) {
  p.musicVolume = std::fmin(1.0, std::fmax(0.0, p.musicVolume));
  if (p.actionLimit != 0 && p.actionLimit != 10) p.actionLimit = 0;
  if (p.safeguards < 0) p.safeguards = 0;
}

}  // namespace kelmoran::state
