/*
 * Defines the program's fatal stop and Ctx's out-of-line members: the constructor moves each
 * service in, and apply_settings hands the settings to audio, localisation and speech through
 * callbacks.
 */
#include "app/ctx.hpp"

#include "log/log.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace quorvane {

void fatal(std::string_view message) {
  // The log is flushed first so its pending lines appear before this message, because abort ends
  // the process without flushing or running destructors.
  log::flush();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// Reached from state_mut when no state of that type was inserted, giving for example "no state of
// type game::State".
void Ctx::fatal_missing(std::string_view type) { fatal(fmt::format("no state of type {}", type)); }

Ctx::Ctx(audio::Audio audio_, speech::Speech speech_, input::Input input_, i18n::I18n i18n_,
         settings::Settings settings_, storage::Storage storage_, std::string app_id_, std::string version_,
         std::filesystem::path assets_)
    : audio(std::move(audio_)),
      speech(std::move(speech_)),
      input(std::move(input_)),
      i18n(std::move(i18n_)),
      settings(std::move(settings_)),
      storage(std::move(storage_)),
      app_id(std::move(app_id_)),
      version(std::move(version_)),
      assets(std::move(assets_)) {}

void Ctx::apply_settings() {
  settings::ApplyTargets targets;
  targets.set_volume = [this](std::string bus, float gain, float fade) { audio.set_volume(std::move(bus), gain, fade); };
  targets.set_locale = [this](const std::string& code) { return i18n.set_locale(code); };
  targets.speech_language = [this](std::string code) { speech.set_language(code); };
  settings::apply(settings, targets);
}

}  // namespace quorvane
