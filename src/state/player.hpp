#pragma once
// The player record: everything the game remembers between runs. It is the only content of
// the save file. Reading is tolerant field by field (hand-edited, old or partly damaged saves
// still load) and keys the reader does not know are carried and written back in place.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kelmoran::player {

using Json = nlohmann::ordered_json;

// A run saved for later.
struct SavedRun {
  std::optional<std::string> pack;
  std::optional<std::int64_t> level;

  bool operator==(const SavedRun&) const = default;
};

// One unlocked pack's record.
struct Unlock {
  std::int64_t level = 0;
  std::int64_t fails = 0;
  bool win = false;
  double average = 0.0;
  std::optional<std::int64_t> userRating;
  std::optional<std::int64_t> playsSinceRating;
  bool ratedOnFail = false;
  // Null until a key is carried: a long-lived save holds thousands of packs, few with keys of
  // their own, and an empty object costs each of them an allocation.
  Json extra;

  // Reads one pack's record from its object; never fails on a field.
  static Unlock from_json(const Json& object);

  bool operator==(const Unlock&) const = default;
};

struct MissionProgress {
  std::int64_t current = 0;
  std::int64_t level = 0;
  double cost = 0.0;

  bool operator==(const MissionProgress&) const = default;
};

struct Player {
  std::int64_t kelmcoins = 0;
  std::string pack = "default";
  bool allowSave = false;
  SavedRun save;
  std::map<std::string, Unlock> unlocks{{"default", Unlock{}}};
  std::optional<std::int64_t> lang;
  std::int64_t actionLimit = 0;
  bool sayScore = false;
  bool interrupt = false;
  double musicVolume = 1.0;
  std::int64_t safeguards = 0;
  std::map<std::string, std::int64_t> stats;
  std::map<std::string, bool> minis;
  Json ach = Json::object();  // id -> id, in the order earned
  std::map<std::string, MissionProgress> missions;
  std::int64_t missionCredits = 0;
  std::map<std::string, bool> freeplayUsed;
  std::optional<std::string> lastLost;
  bool awarded = false;
  std::optional<double> speechRate;
  std::optional<std::string> voiceName;
  std::optional<std::string> togetherName;
  std::int64_t togetherPromo = 0;
  Json extra = Json::object();  // top-level keys the reader did not know, in the order read

  static Player default_() { return Player{}; }

  // The pack's record, created with every field zero when missing.
  Unlock& unlock_mut(const std::string& name);
  // How many packs have been won.
  std::int64_t wins() const;
  // Adds to a statistics counter (created at 0), saturating. Does not save.
  void increase(const std::string& name, std::int64_t amount);

  // The record as the JSON object the save holds, keys in the written order.
  Json to_json() const;
  // Reads a record from an already parsed object; never fails on a field.
  static Player from_json(const Json& object);

  // The save text: compact JSON, one byte per character up to U+00FF, "\u" escapes above,
  // then Base64 on one line. Fails only when the JSON cannot be produced at all; the caller
  // then keeps the old file rather than writing an empty record over it.
  tl::expected<std::string, std::string> encode() const;
  // Reads a save text back, tolerant of white space and missing padding.
  static tl::expected<Player, std::string> decode(std::string_view text);

  bool operator==(const Player&) const = default;
};

// The compact JSON text of the record (invalid UTF-8 in its strings replaced).
tl::expected<std::string, std::string> to_json_text(const Player& p);

}  // namespace kelmoran::player
