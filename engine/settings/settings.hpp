#pragma once
// The registered settings: their definitions (defaults and ranges or choices) and current values,
// kept across runs under the store's key "settings".

#include "storage/storage.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::settings {

using Json = nlohmann::ordered_json;

struct SettingKind {
  struct Range {
    float min = 0.0f;
    float max = 1.0f;
    float step = 0.1f;
    bool operator==(const Range&) const = default;
  };
  struct Choice {
    std::vector<std::string> options;
    bool operator==(const Choice&) const = default;
  };
  std::variant<Range, Choice> value;

  const Range* range() const { return std::get_if<Range>(&value); }
  const Choice* choice() const { return std::get_if<Choice>(&value); }
  bool operator==(const SettingKind&) const = default;
};

struct SettingDef {
  std::string key;
  SettingKind kind;
  Json default_;
  bool hidden = false;

  // A visible choice with a text default.
  static SettingDef choice(std::string key, std::vector<std::string> options, std::string default_text);
  // A visible range; the bounds and the step are 32-bit, the default any JSON value.
  static SettingDef range(std::string key, float min, float max, float step, Json default_value);
};

// Keys of the engine's own settings.
inline constexpr std::string_view kVolumePrefix = "volume-";
inline constexpr std::string_view kLanguage = "language";

class Settings {
public:
  // Registers the engine's five volumes and the hidden "language" choice on `settings`.
  static Settings with_engine_defaults(Settings settings);

  // Adds a definition, or replaces the one with the same key in its place. A value the player changed
  // (one that differs from the old default) survives a new default; otherwise the new default applies.
  void register_(SettingDef def);

  // Sets a value (in place, or appended) without checking it against its definition.
  void set(std::string_view key, Json value);
  // The value under the key, or null when there is none.
  const Json* get(std::string_view key) const;
  const SettingDef* def(std::string_view key) const;

  // Takes the store's "settings" object: every member with a definition replaces the value whatever
  // its type (a wrong type stays as loaded); members without one are dropped.
  void load(const storage::Storage& store);
  // Puts all values under "settings" and writes the store.
  void save(storage::Storage& store) const;

  // Definitions in registration order, and the values by key in insertion order.
  std::vector<SettingDef> defs;
  Json values = Json::object();
};

// Where the current values go when they are applied to the running engine. The engine context fills
// these with its audio front end, localisation and speech.
struct ApplyTargets {
  // Bus name ("master" for the master gain), gain, fade in seconds.
  std::function<void(std::string bus, float gain, float fade)> set_volume;
  // True when localisation switched to the code.
  std::function<bool(const std::string& code)> set_locale;
  std::function<void(std::string code)> speech_language;
};

// The fade of a volume applied from the settings, in seconds.
inline constexpr float kApplyFade = 0.05f;

// Pushes every "volume-" setting to its bus (a value that is not a number silences the bus) and a
// non-empty "language" text to localisation, and on success to speech.
void apply(const Settings& settings, const ApplyTargets& targets);

// A JSON number as a 32-bit gain: out-of-range magnitudes become infinities, which the volume
// operation clamps. Anything that is not a number gives 0.
float gain_of(const Json* value);

}  // namespace quorvane::settings
