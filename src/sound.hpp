#pragma once
// The game's thin layer over the engine's sound library and mixer: interface sounds by name
// (a missing one is skipped, never an error), loose sound files outside the assets folder (the
// sounds of an installed pack) registered on first use, decoding ahead of time on background
// threads, and the music of a menu. Main thread only; only the decoding runs elsewhere.

#include "audio/audio.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane {
class Ctx;
}

namespace kelmoran::sound {

using quorvane::audio::PlayOpts;
using quorvane::audio::VoiceHandle;

// The options of every interface sound of menus, prompts and readers: bus "sfx", gain 1,
// handle fade 0.02 s, not looping, everything else neutral.
PlayOpts ui_opts();

// A library sound with the interface options.
std::optional<VoiceHandle> play(quorvane::Ctx& ctx, std::string_view name);
// A library sound with the given options; a name the library lacks logs "sound: no {}" at
// debug level and gives none.
std::optional<VoiceHandle> play_with(quorvane::Ctx& ctx, std::string_view name, PlayOpts opts);

// The library key of a sound file: the path without its extension, with "/" separators.
std::string file_name(const std::filesystem::path& path);
// The key of "<folder>/<name>.ogg", registering the file (undecoded) the first time; none when
// the file does not exist or the name would reach outside the folder.
std::optional<std::string> file(quorvane::Ctx& ctx, const std::filesystem::path& folder, std::string_view name);
// Whether "<folder>/<name>.ogg" is an existing regular file (the library is not asked).
bool exists(const std::filesystem::path& folder, std::string_view name);
// `file`, then plays it; none when the file does not exist.
std::optional<VoiceHandle> play_file(quorvane::Ctx& ctx, const std::filesystem::path& folder, std::string_view name,
                                     PlayOpts opts);
// Registers each named file of the folder and decodes those found in the background.
void preload_files(quorvane::Ctx& ctx, const std::filesystem::path& folder, const std::vector<std::string>& names);
// Decodes the keys not decoded yet on one background thread; the caller never waits.
void preload(quorvane::Ctx& ctx, std::vector<std::string> keys);

// The music of a menu (or its choice sound): a library sound name, or a sound file.
class MusicSource {
public:
  struct Sound {
    std::string name;
  };
  struct File {
    std::filesystem::path path;
  };

  MusicSource(Sound s) : v_(std::move(s)) {}
  MusicSource(File f) : v_(std::move(f)) {}
  static MusicSource sound(std::string name) { return MusicSource(Sound{std::move(name)}); }
  static MusicSource file(std::filesystem::path path) { return MusicSource(File{std::move(path)}); }

  // The library key to play: a sound name the library has; for a file, the ".ogg" file of the
  // same stem beside it (registered on first use), whatever extension the path named.
  std::optional<std::string> name(quorvane::Ctx& ctx) const;

  const std::variant<Sound, File>& value() const { return v_; }

private:
  std::variant<Sound, File> v_;
};

}  // namespace kelmoran::sound
