#include "sound.hpp"

#include "app/ctx.hpp"
#include "base/utf8.hpp"
#include "log/log.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmoran::sound {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "kelmoran::sound";

// A sound name from a pack or a caller may name a file in a subfolder, but never one outside
// the folder (an absolute path or a ".." step would replace or escape it).
bool stays_inside(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  const fs::path p{std::string(name)};
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  // Backslashes become separators in library keys, so a "..\" step would escape there too.
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.front() == '/') return false;
  for (const auto& part : fs::path(s)) {
    if (part == "..") return false;
  }
  return true;
}

fs::path ogg_path(const fs::path& folder, std::string_view name) {
  return folder / fmt::format("{}.{}", name, "ogg");
}

}  // namespace

PlayOpts ui_opts() {
  PlayOpts o;
  o.bus = "sfx";
  o.gain = 1.0f;
  o.fade = 0.02f;
  o.looping = false;
  return o;
}

std::optional<VoiceHandle> play(quorvane::Ctx& ctx, std::string_view name) { return play_with(ctx, name, ui_opts()); }

std::optional<VoiceHandle> play_with(quorvane::Ctx& ctx, std::string_view name, PlayOpts opts) {
  if (!ctx.audio.library.has(name)) {
    quorvane::log::debug(kTarget, "sound: no {}", name);
    return std::nullopt;
  }
  quorvane::log::trace(kTarget, "sound: play {}", name);
  return ctx.audio.play(name, std::move(opts));
}

std::string file_name(const fs::path& path) {
  fs::path p = path;
  p.replace_extension();
  std::string key = quorvane::base::utf8_lossy(p.native());
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

std::optional<std::string> file(quorvane::Ctx& ctx, const fs::path& folder, std::string_view name) {
  if (!stays_inside(name)) {
    quorvane::log::debug(kTarget, "sound: refused file name {}", name);
    return std::nullopt;
  }
  const fs::path path = ogg_path(folder, name);
  std::string key = file_name(path);
  if (ctx.audio.library.has(key)) return key;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  ctx.audio.library.register_file(key, path);
  return key;
}

bool exists(const fs::path& folder, std::string_view name) {
  if (!stays_inside(name)) return false;
  std::error_code ec;
  return fs::is_regular_file(ogg_path(folder, name), ec);
}

std::optional<VoiceHandle> play_file(quorvane::Ctx& ctx, const fs::path& folder, std::string_view name,
                                     PlayOpts opts) {
  auto key = file(ctx, folder, name);
  if (!key) return std::nullopt;
  // Through the one traced path, so a log at trace level lists the pack's sounds too.
  return play_with(ctx, *key, std::move(opts));
}

void preload_files(quorvane::Ctx& ctx, const fs::path& folder, const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  for (const auto& n : names) {
    if (auto key = file(ctx, folder, n)) keys.push_back(std::move(*key));
  }
  preload(ctx, std::move(keys));
}

void preload(quorvane::Ctx& ctx, std::vector<std::string> keys) {
  std::erase_if(keys, [&](const std::string& k) { return ctx.audio.library.is_decoded(k); });
  if (keys.empty()) return;
  ctx.audio.library.preload(std::move(keys));
}

std::optional<std::string> MusicSource::name(quorvane::Ctx& ctx) const {
  if (const auto* s = std::get_if<Sound>(&v_)) {
    if (ctx.audio.library.has(s->name)) return s->name;
    return std::nullopt;
  }
  const auto& path = std::get<File>(v_).path;
  // "/music/theme.mp3/" names the same file as without the trailing separator.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path p(text);
  if (p.empty() || p == p.root_path()) return std::nullopt;
  const fs::path file_part = p.filename();
  if (file_part.empty() || file_part == "." || file_part == "..") return std::nullopt;
  // A bare file name lies in the current folder.
  const fs::path folder = p.parent_path();
  return sound::file(ctx, folder, file_part.stem().native());
}

}  // namespace kelmoran::sound
