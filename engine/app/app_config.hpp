#pragma once
// The engine configuration a game hands to start-up.

#include "audio/audio.hpp"
#include "audio/spatial.hpp"
#include "settings/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct AppConfig {
  // The id names the settings store's folder and is the window title fallback; the title is the
  // display name. Every other field starts at the engine default.
  AppConfig(std::string id, std::string title);

  std::string id;
  std::string title;
  std::string version = "0.1.0";
  std::vector<settings::SettingDef> settings;
  std::string fallback_locale = "en";
  std::optional<std::filesystem::path> assets_dir;
  std::optional<std::string> start_sound;
  std::optional<std::filesystem::path> data_dir;
  audio::Dynamics dynamics;
  audio::spatial::SpatialConfig spatial;
  std::uint32_t fps = 60;
  bool record_speech = false;
  bool speak_title = true;
  bool mute_speech = false;
  bool lazy_sounds = false;
  audio::AudioMode audio_mode = audio::AudioMode::Device;
};

}  // namespace quorvane
