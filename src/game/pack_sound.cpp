/*
 * Finds sounds as .ogg files in a folder and registers each in the audio library under a key made
 * from its path without the extension, using forward slashes. file() is the shared step: it
 * returns a key already registered or registers a file that is present, so play_file,
 * preload_files and ready all resolve names the same way. preload_files asks the library to decode
 * only keys not yet decoded, and ready reports true once every present file has decoded or failed.
 */
#include "game/pack_sound.hpp"

#include "log/log.hpp"

#include <algorithm>
#include <system_error>

namespace kelmoran::game::snd {

namespace fs = std::filesystem;

std::string file_name(const fs::path& path) {
  fs::path p = path;
  // Example: folder "packs\x" and name "a1" give the key "packs/x/a1".
  p.replace_extension();
  std::string out = p.string();
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

namespace {
fs::path ogg_path(const fs::path& folder, std::string_view name) { return folder / (std::string(name) + ".ogg"); }
}  // namespace

bool exists(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  // The error_code overload makes an unreadable path report false instead of throwing.
  return fs::is_regular_file(ogg_path(folder, name), ec);
}

std::optional<std::string> file(quorvane::Ctx& ctx, const fs::path& folder, std::string_view name) {
  const fs::path path = ogg_path(folder, name);
  std::string key = file_name(path);
  // A registered key returns without touching the disk, so a file removed after registration still
  // resolves.
  if (ctx.audio.library.has(key)) return key;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  ctx.audio.library.register_file(key, path);
  return key;
}

std::optional<quorvane::audio::VoiceHandle> play_with(quorvane::Ctx& ctx, const std::string& name,
                                                      const quorvane::audio::PlayOpts& opts) {
  // Only looks up an already registered key and never reads the disk, unlike play_file.
  if (!ctx.audio.library.has(name)) {
    quorvane::log::debug("kelmoran::sound", "sound: no {}", name);
    return std::nullopt;
  }
  return ctx.audio.play(name, opts);
}

std::optional<quorvane::audio::VoiceHandle> play_file(quorvane::Ctx& ctx, const fs::path& folder,
                                                      std::string_view name, const quorvane::audio::PlayOpts& opts) {
  const auto key = file(ctx, folder, name);
  if (!key) return std::nullopt;
  return ctx.audio.play(*key, opts);
}

void preload_files(quorvane::Ctx& ctx, const fs::path& folder, const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  for (const auto& n : names) {
    if (auto key = file(ctx, folder, n)) keys.push_back(std::move(*key));
  }
  // Keys already decoded are dropped, and with none left the library is not asked at all.
  std::erase_if(keys, [&](const std::string& k) { return ctx.audio.library.is_decoded(k); });
  if (!keys.empty()) ctx.audio.library.preload(std::move(keys));
}

bool ready(quorvane::Ctx& ctx, const fs::path& folder, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    const auto key = file(ctx, folder, n);
    // A missing file is skipped, so it never holds readiness back; a failed decode counts as
    // finished as well.
    if (!key) continue;
    if (!ctx.audio.library.is_decoded(*key) && !ctx.audio.library.is_failed(*key)) return false;
  }
  return true;
}

}  // namespace kelmoran::game::snd
