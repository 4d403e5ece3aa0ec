/*
 * Finds sound files under a folder and keeps three tables keyed by sound name: decoded sounds,
 * registered file paths, and names whose decode failed. Each table sits behind its own
 * shared_mutex and is held through a shared_ptr, so every copy of a Library reads and writes the
 * same tables. get looks first in the decoded table, then copies the path out, skips names already
 * marked failed, and decodes with no lock held. It then stores either the failure or the sound.
 * Locks are taken one at a time and never nested, so no lock order can deadlock.
 */
#include "audio/library.hpp"

#include "audio/decode.hpp"
#include "base/case.hpp"
#include "base/utf8.hpp"
#include "log/log.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvane::audio {
namespace {

constexpr std::string_view kTarget = "quorvane::audio::library";
// Deep enough for any real sound tree; a link loop or a hostile tree stops here.
constexpr int kMaxScanDepth = 32;

// The text after the last "." of a file name; none for "name", ".name" and "name.".
std::string_view extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

bool is_sound_extension(std::string_view ext) {
  // Invalid UTF-8 is rejected before lowering, and the match ignores ASCII case, so "menuMove.WAV"
  // counts as a sound.
  if (ext.empty() || !base::is_valid_utf8(ext)) return false;
  const std::string lower = base::ascii_lower(ext);
  return lower == "wav" || lower == "ogg" || lower == "mp3" || lower == "oga" || lower == "flac";
}

// `path` with the components of `root` removed from its front (the whole path when it does not
// start with them), and the last extension taken off the final component.
std::string sound_name(const std::filesystem::path& root, const std::filesystem::path& path) {
  // Paths are compared by their non-empty components. For root "sfx" and path
  // "sfx/ui/menuMove.wav", r is [sfx] and p is [sfx, ui, menuMove.wav], so skip is 1 and the name
  // is "ui/menuMove".
  std::vector<std::filesystem::path> r, p;
  for (const auto& c : root) if (!c.empty()) r.push_back(c);
  for (const auto& c : path) if (!c.empty()) p.push_back(c);
  std::size_t skip = 0;
  // The comparison is strict, so a path equal to the root is never stripped down to an empty name.
  if (r.size() < p.size() && std::equal(r.begin(), r.end(), p.begin())) skip = r.size();
  std::string name;
  for (std::size_t k = skip; k < p.size(); ++k) {
    std::string part = p[k].string();
    if (k + 1 == p.size()) {
      const auto ext = extension_of(part);
      if (!ext.empty()) part.resize(part.size() - ext.size() - 1);
    }
    // A "/" is added only between parts, and not after a part that already ends in one (such as
    // the "/" root of an absolute path), so "/a/b" does not become "//a/b".
    if (!name.empty() && name.back() != '/') name += '/';
    name += part;
  }
  name = base::utf8_lossy(name);
  // This runs after the lossy conversion, so a backslash inside a file name also becomes a
  // separator.
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Identifies a folder by device and inode, so one folder reached through a link or a second path
// compares equal; the ordering exists only for std::set.
struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FolderId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

void scan(const std::filesystem::path& root, const std::filesystem::path& dir, int depth,
          std::set<FolderId>& seen, std::vector<std::pair<std::string, std::filesystem::path>>& out) {
  struct stat st {};
  // stat follows links, so a link to a folder is scanned as that folder, and the depth limit
  // bounds the descent.
  if (depth > kMaxScanDepth || ::stat(dir.c_str(), &st) != 0) return;
  // insert reports false for a folder already listed, which ends this branch.
  if (!seen.insert(FolderId{st.st_dev, st.st_ino}).second) return;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  // The names are copied and the handle closed before recursing, so only one directory handle is
  // open at any depth.
  std::vector<std::string> entries;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") entries.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& entry : entries) {
    const std::filesystem::path path = dir / entry;
    struct stat est {};
    // An entry that cannot be stat'ed is treated as a file and still goes through the extension
    // check.
    if (::stat(path.c_str(), &est) == 0 && S_ISDIR(est.st_mode)) {
      scan(root, path, depth + 1, seen, out);
      continue;
    }
    if (!is_sound_extension(extension_of(entry))) continue;
    // Two files can share a name, such as "a.wav" and "a.ogg" both giving "a"; both pairs are kept
    // here, in listing order.
    out.emplace_back(sound_name(root, path), path);
  }
}

}  // namespace

// Each call starts with an empty seen set, so separate calls may list the same folder again.
void library::collect(const std::filesystem::path& root, const std::filesystem::path& dir,
                      std::vector<std::pair<std::string, std::filesystem::path>>& out) {
  std::set<FolderId> seen;
  scan(root, dir, 0, seen, out);
}

// Each table is created here once; copying a Library copies the shared_ptrs and never the tables.
Library::Library()
    : decoded_(std::make_shared<Decoded>()),
      paths_(std::make_shared<Paths>()),
      failed_(std::make_shared<Failed>()) {}

// The scan runs before the lock is taken. Duplicate names count in the result, and the last one in
// listing order wins. Decoded copies and failures are left alone, so a name already in memory
// keeps its old sound.
std::size_t Library::register_dir(const std::filesystem::path& dir) const {
  std::vector<std::pair<std::string, std::filesystem::path>> found;
  library::collect(dir, dir, found);
  const std::unique_lock lock(paths_->lock);
  for (const auto& [name, path] : found) paths_->items.insert_or_assign(name, path);
  return found.size();
}

// Decodes one file at a time on the caller's thread and stores only into the decoded table. A
// sound loaded only this way has no path, so evict leaves it in memory.
std::size_t Library::load_dir(const std::filesystem::path& dir) const {
  std::vector<std::pair<std::string, std::filesystem::path>> found;
  library::collect(dir, dir, found);
  std::size_t count = 0;
  for (const auto& [name, path] : found) {
    auto sound = decode_file(path);
    if (!sound) {
      log::warn(kTarget, "audio: skipping {}: {}", path.string(), sound.error());
      continue;
    }
    auto shared = std::make_shared<const DecodedSound>(std::move(*sound));
    {
      const std::unique_lock lock(decoded_->lock);
      decoded_->items.insert_or_assign(name, std::move(shared));
    }
    ++count;
  }
  return count;
}

void Library::register_file(std::string name, std::filesystem::path path) const {
  // Holding the old sound here means its last reference, if this is the last one, is dropped after
  // the lock is released.
  std::shared_ptr<const DecodedSound> old;  // released after the lock
  {
    const std::unique_lock lock(decoded_->lock);
    if (auto it = decoded_->items.find(name); it != decoded_->items.end()) {
      old = std::move(it->second);
      decoded_->items.erase(it);
    }
  }
  {
    const std::unique_lock lock(failed_->lock);
    // Clearing the failure lets the next get try to decode the new file.
    if (auto it = failed_->items.find(name); it != failed_->items.end()) failed_->items.erase(it);
  }
  const std::unique_lock lock(paths_->lock);
  paths_->items.insert_or_assign(std::move(name), std::move(path));
}

std::shared_ptr<const DecodedSound> Library::get(std::string_view name) const {
  {
    const std::shared_lock lock(decoded_->lock);
    if (auto it = decoded_->items.find(name); it != decoded_->items.end()) return it->second;
  }
  // The path is copied out so the slow decode runs with no lock held.
  std::filesystem::path path;
  {
    const std::shared_lock lock(paths_->lock);
    auto it = paths_->items.find(name);
    if (it == paths_->items.end()) return nullptr;
    path = it->second;
  }
  // Once a name has failed, get returns null without retrying until register_file replaces it.
  if (is_failed(name)) return nullptr;
  auto sound = decode_file(path);
  if (!sound) {
    bool first;
    {
      const std::unique_lock lock(failed_->lock);
      // The second member of the emplace result is true only for the thread that recorded the
      // failure first.
      first = failed_->items.emplace(name).second;
    }
    // Two preloads of the same sound may both fail; the player's log says so once.
    if (first) log::warn(kTarget, "audio: cannot decode {}: {}", path.string(), sound.error());
    return nullptr;
  }
  auto shared = std::make_shared<const DecodedSound>(std::move(*sound));
  const std::unique_lock lock(decoded_->lock);
  // When another thread has already stored this name, its copy stays in the table, while this
  // caller still gets the copy it decoded.
  decoded_->items.emplace(std::string(name), shared);  // another thread's copy, if any, stays
  return shared;
}

// Also true for names that load_dir decoded but never registered.
bool Library::has(std::string_view name) const {
  {
    const std::shared_lock lock(decoded_->lock);
    if (decoded_->items.find(name) != decoded_->items.end()) return true;
  }
  const std::shared_lock lock(paths_->lock);
  return paths_->items.find(name) != paths_->items.end();
}

bool Library::is_decoded(std::string_view name) const {
  const std::shared_lock lock(decoded_->lock);
  return decoded_->items.find(name) != decoded_->items.end();
}

bool Library::is_failed(std::string_view name) const {
  const std::shared_lock lock(failed_->lock);
  return failed_->items.find(name) != failed_->items.end();
}

// Only registered names are evicted, since they alone can be decoded again by a later get.
void Library::evict(std::string_view name) const {
  {
    const std::shared_lock lock(paths_->lock);
    if (paths_->items.find(name) == paths_->items.end()) return;
  }
  std::shared_ptr<const DecodedSound> old;  // freed after the lock is released
  const std::unique_lock lock(decoded_->lock);
  if (auto it = decoded_->items.find(name); it != decoded_->items.end()) {
    old = std::move(it->second);
    decoded_->items.erase(it);
  }
}

std::vector<std::string> Library::names() const {
  std::vector<std::string> out;
  {
    const std::shared_lock lock(decoded_->lock);
    for (const auto& [name, _] : decoded_->items) out.push_back(name);
  }
  {
    const std::shared_lock lock(paths_->lock);
    for (const auto& [name, _] : paths_->items) out.push_back(name);
  }
  // The two tables can hold the same name, so sorting followed by unique leaves each name once.
  std::stable_sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void Library::preload(std::vector<std::string> names) const {
  // Names already decoded are dropped before any thread is started, and an empty list starts none.
  std::erase_if(names, [this](const std::string& n) { return is_decoded(n); });
  if (names.empty()) return;
  try {
    // The lambda captures a copy of the Library, so the shared tables outlive this object for as
    // long as the thread runs.
    std::thread worker([lib = *this, names = std::move(names)] {
      ::pthread_setname_np(::pthread_self(), "preload");
      try {
        // The results are discarded, because get itself stores each decoded sound in the shared
        // table.
        for (const auto& n : names) (void)lib.get(n);
      } catch (...) {
        // Out of memory on a huge file: the sounds left simply stay undecoded.
      }
    });
    worker.detach();
  } catch (const std::system_error&) {
    // No thread: the sounds decode on first use instead.
  }
}

}  // namespace quorvane::audio
