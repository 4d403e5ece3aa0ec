#pragma once
// One sound action of a level as told to a partner's game: a sound started, stopped, re-pitched,
// re-levelled or paused, named by a cue id that stands for the voice. Its JSON form is an object
// whose first member "k" names the action, followed by the action's fields in a fixed order.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelmoran::game::stage {

struct CuePlay {
  std::uint32_t id = 0;
  std::string src;  // a pack file name without extension, or "@" and a library sound name
  float rate = 1.0f;
  float gain = 1.0f;
  bool looping = false;
  bool operator==(const CuePlay&) const = default;
};
struct CueStop {
  std::uint32_t id = 0;
  float fade = 0.0f;
  bool operator==(const CueStop&) const = default;
};
struct CueRate {
  std::uint32_t id = 0;
  float rate = 1.0f;
  float ramp = 0.0f;
  bool operator==(const CueRate&) const = default;
};
struct CueGain {
  std::uint32_t id = 0;
  float gain = 1.0f;
  float ramp = 0.0f;
  bool operator==(const CueGain&) const = default;
};
struct CuePause {
  std::uint32_t id = 0;
  bool paused = false;
  bool operator==(const CuePause&) const = default;
};

struct Cue {
  std::variant<CuePlay, CueStop, CueRate, CueGain, CuePause> value;

  bool operator==(const Cue&) const = default;

  // "play", "stop", "rate", "gain" or "pause".
  std::string_view kind() const;
  std::uint32_t id() const;

  // {"k":"play","id":3,"src":"fail","rate":1.0,"gain":1.0,"looping":false}; each float is written
  // as the number of its exact value, a float that is not finite as null.
  nlohmann::ordered_json serialize() const;
  // Reads an object tagged by "k" (or an array: tag first, then the fields in order). Every field
  // is required; members that are not fields of the action are ignored. The error text is for
  // the caller's log only.
  static tl::expected<Cue, std::string> deserialize(const nlohmann::ordered_json& j);
  static tl::expected<Cue, std::string> deserialize(const nlohmann::json& j);
};

// Whether a partner's "src" may name a file of the pack folder: at most 31 bytes of ASCII letters,
// digits, "_" and "/", with no leading or trailing "/" and no empty component. A leading "/"
// would make the joined path absolute and reach any file on this machine.
bool valid_pack_source(std::string_view src);

// The file a partner's pack source names: "<dir>/<src>.ogg", or none when the name is refused.
std::optional<std::filesystem::path> pack_source_file(const std::filesystem::path& dir, std::string_view src);

}  // namespace kelmoran::game::stage
