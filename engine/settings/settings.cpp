/*
 * Keeps setting definitions and their current JSON values. register_ adds or replaces a definition
 * while keeping values the player changed, load accepts stored values only for registered keys,
 * and save writes every value back. apply pushes the volume gains and the language to the given
 * callbacks. Definitions must be registered before load, since load ignores keys without one.
 */
#include "settings/settings.hpp"

#include <cmath>
#include <limits>

namespace quorvane::settings {

SettingDef SettingDef::choice(std::string key, std::vector<std::string> options, std::string default_text) {
  return SettingDef{std::move(key), SettingKind{SettingKind::Choice{std::move(options)}}, Json(std::move(default_text)),
                    false};
}

SettingDef SettingDef::range(std::string key, float min, float max, float step, Json default_value) {
  return SettingDef{std::move(key), SettingKind{SettingKind::Range{min, max, step}}, std::move(default_value), false};
}

Settings Settings::with_engine_defaults(Settings settings) {
  // The defaults are doubles; music's is the 32-bit 0.8 widened, so a value saved by a 32-bit
  // slider compares equal to it.
  const double music_default = static_cast<double>(0.8f);
  settings.register_(SettingDef::range("volume-master", 0.0f, 1.0f, 0.1f, 1.0));
  settings.register_(SettingDef::range("volume-sfx", 0.0f, 1.0f, 0.1f, 1.0));
  settings.register_(SettingDef::range("volume-music", 0.0f, 1.0f, 0.1f, music_default));
  settings.register_(SettingDef::range("volume-ui", 0.0f, 1.0f, 0.1f, 1.0));
  settings.register_(SettingDef::range("volume-voice", 0.0f, 1.0f, 0.1f, 1.0));
  // The language has no options and an empty default, so apply skips it until a non-empty code is
  // stored.
  SettingDef language = SettingDef::choice(std::string(kLanguage), {}, "");
  language.hidden = true;
  settings.register_(std::move(language));
  return settings;
}

// On re-registration the value follows the new default only if it is missing or still equals the
// old default. With old default 1.0, a stored 0.5 is kept, while a stored 1.0 becomes the new
// default 0.8. A new key keeps any value already present.
void Settings::register_(SettingDef def) {
  const std::string key = def.key;
  for (SettingDef& old : defs) {
    if (old.key != key) continue;
    const Json* current = get(key);
    const bool changed_by_player = current != nullptr && *current != old.default_;
    if (!changed_by_player) set(key, def.default_);
    old = std::move(def);
    return;
  }
  if (get(key) == nullptr) set(key, def.default_);
  defs.push_back(std::move(def));
}

// set creates or overwrites the value without checking it against any definition.
void Settings::set(std::string_view key, Json value) { values[std::string(key)] = std::move(value); }

const Json* Settings::get(std::string_view key) const {
  auto it = values.find(std::string(key));
  return it == values.end() ? nullptr : &*it;
}

const SettingDef* Settings::def(std::string_view key) const {
  for (const SettingDef& d : defs) {
    if (d.key == key) return &d;
  }
  return nullptr;
}

// A missing or non-object "settings" entry leaves the current values alone. Stored values are not
// checked against the range or the options.
void Settings::load(const storage::Storage& store) {
  const Json* stored = store.find("settings");
  if (stored == nullptr || !stored->is_object()) return;
  for (const auto& [key, value] : stored->items()) {
    if (def(key) != nullptr) set(key, value);
  }
}

// The whole value map is written, including keys set without a definition, and then the store is
// flushed.
void Settings::save(storage::Storage& store) const {
  store.put("settings", values);
  store.flush();
}

// A missing or non-numeric value gives 0, which is silence. A double of 1e39 gives +infinity, and
// an integer such as 1 converts directly to 1.0f.
float gain_of(const Json* value) {
  if (value == nullptr || !value->is_number()) return 0.0f;
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // Narrowing a double beyond the float range is undefined in C++; IEEE rounds it to infinity.
    if (d > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (d < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
  }
  if (value->is_number_unsigned()) return static_cast<float>(value->get<std::uint64_t>());
  return static_cast<float>(value->get<std::int64_t>());
}

void apply(const Settings& settings, const ApplyTargets& targets) {
  for (const SettingDef& def : settings.defs) {
    // The bus name is the key with the prefix removed. Each volume definition triggers one
    // set_volume call with the kApplyFade fade.
    if (!def.key.starts_with(kVolumePrefix)) continue;
    std::string bus = def.key.substr(kVolumePrefix.size());
    if (targets.set_volume) targets.set_volume(std::move(bus), gain_of(settings.get(def.key)), kApplyFade);
  }
  const Json* language = settings.get(kLanguage);
  if (language == nullptr || !language->is_string()) return;
  const std::string code = language->get<std::string>();
  // The speech language follows only when the code is non-empty and set_locale exists and returns
  // true.
  if (code.empty() || !targets.set_locale || !targets.set_locale(code)) return;
  if (targets.speech_language) targets.speech_language(code);
}

}  // namespace quorvane::settings
