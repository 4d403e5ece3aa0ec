#pragma once
// The player record: everything the game remembers between runs. It is the only content of
// the save file. Reading is tolerant field by field (hand-edited, old or partly damaged saves
// still load) and keys the reader does not know are carried and written back in place.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kelmoran::player {

using Json = nlohmann::ordered_json;

// The largest save text the game writes or reads, and the largest it exports or imports: one
// bound for both sides, so that every save the game writes loads again. A record that would
// encode to more is not written (the last good save stays); a file larger than this is damaged.
// Far above any real player's save: a record read from a file of a few megabytes, which may
// encode to several times that (every pack's record is written whole), still fits.
inline constexpr std::size_t kMaxSaveBytes = std::size_t{32} << 20;

// Why a record has no save text.
struct EncodeError {
  // The text would be longer than the bound it was encoded for (the record is too large to be
  // saved there), rather than a failure of the writer.
  bool too_large = false;
  std::string message;  // for the log
};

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
  // then Base64 on one line. Fails when the text would be longer than `bound` (it stops as soon
  // as it knows, without building the rest); the caller then keeps the old file rather than
  // writing a save that could never be read back.
  tl::expected<std::string, EncodeError> encode(std::size_t bound = kMaxSaveBytes) const;
  // Reads a save text back, tolerant of white space and missing padding: `save_bytes`, then
  // `from_save_bytes`.
  static tl::expected<Player, std::string> decode(std::string_view text);
  // Reads the record from the bytes a save text holds (its JSON, one byte per character).
  static tl::expected<Player, std::string> from_save_bytes(std::string_view bytes);

  bool operator==(const Player&) const = default;
};

// The bytes a save text holds: every white-space character removed, then Base64 decoded. Fails
// with the Base64 decoder's message.
tl::expected<std::string, std::string> save_bytes(std::string_view text);

// The compact JSON text of the record, as the JSON library writes `to_json()` (invalid UTF-8 in
// its strings replaced), written straight from the record without building the tree.
tl::expected<std::string, std::string> to_json_text(const Player& p);

// The same text with every character up to U+00FF as one byte of that value and the others as
// "\u" escapes of their UTF-16 units (what the save's Base64 holds); none once it would pass
// `limit` bytes, as soon as that is known.
std::optional<std::string> latin1_json_text(const Player& p, std::size_t limit);

}  // namespace kelmoran::player
