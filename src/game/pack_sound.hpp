#pragma once
// The few game-sound services the level screen needs: loose pack files registered in the library
// by their path on first use, library sounds that are skipped when missing, ahead-of-time
// decoding, and whether a set of sounds is ready to play.

#include "app/ctx.hpp"
#include "audio/audio.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmoran::game::snd {

// The library key of a loose file: its path without the extension, with forward slashes.
std::string file_name(const std::filesystem::path& path);
// Whether "<folder>/<name>.ogg" is an existing regular file.
bool exists(const std::filesystem::path& folder, std::string_view name);
// The library key of "<folder>/<name>.ogg", registering it on first use; none without the file.
std::optional<std::string> file(quorvane::Ctx& ctx, const std::filesystem::path& folder, std::string_view name);
// Plays a library sound; none (and a debug record) when the library lacks it.
std::optional<quorvane::audio::VoiceHandle> play_with(quorvane::Ctx& ctx, const std::string& name,
                                                      const quorvane::audio::PlayOpts& opts);
// Plays "<folder>/<name>.ogg"; none when it does not exist or cannot be played.
std::optional<quorvane::audio::VoiceHandle> play_file(quorvane::Ctx& ctx, const std::filesystem::path& folder,
                                                      std::string_view name, const quorvane::audio::PlayOpts& opts);
// Decodes the files of these names that exist, on a background thread.
void preload_files(quorvane::Ctx& ctx, const std::filesystem::path& folder, const std::vector<std::string>& names);
// True when every name whose file exists is decoded or has failed to decode.
bool ready(quorvane::Ctx& ctx, const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace kelmoran::game::snd
