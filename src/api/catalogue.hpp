#pragma once
// The server's catalogue of packs, read leniently entry by entry.

#include "api/error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmoran::api {

inline constexpr std::chrono::seconds kCatalogueTimeout{10};
inline constexpr std::size_t kCatalogueMaxBytes = 64 * 1024 * 1024;
inline constexpr std::int64_t kPackPricePerLevel = 500;
// The most entries a catalogue keeps; the rest are dropped with one warning, so an odd server
// cannot make the shop hold millions of rows.
inline constexpr std::size_t kCatalogueMaxEntries = 100'000;

struct RemotePack {
  std::string name;
  // The text of the pack's "bpm.txt" as the server knows it, compared byte for byte with the
  // installed one to find packs changed on the server.
  std::string bpm;
  std::string author;
  std::uint64_t levels = 0;
  // As the server sent it: not rounded, not clamped to 1..5.
  std::optional<double> rating;
  std::uint32_t number_of_ratings = 0;

  // One catalogue element, or none when it must be dropped (not an object, or a name that
  // safe_pack_name refuses). Wrong types in other fields give their defaults; numbers may also
  // come as decimal text.
  static std::optional<RemotePack> from_json(const nlohmann::json& element);

  friend bool operator==(const RemotePack&, const RemotePack&) = default;
};

// What a pack costs: its levels at kPackPricePerLevel each, saturating (never negative or wrapped).
std::int64_t pack_price(std::uint64_t levels);

// Reads a catalogue reply: the entries under "packs" (an array, or JSON text holding one) in
// catalogue order, at most kCatalogueMaxEntries of them. Anything else that is well-formed gives
// an empty list; malformed JSON, in the reply or in the "packs" text, is an error naming where
// the problem is. A value that cannot be represented (a number beyond a double's range, a lone
// surrogate escape) counts as the wrong type for its member; the entry and the others stay.
tl::expected<std::vector<RemotePack>, ApiError> read_catalogue(std::string_view body);

// GETs base() + "/packs" and reads it with read_catalogue (at most kCatalogueMaxBytes). Blocks:
// call it on a background task.
tl::expected<std::vector<RemotePack>, ApiError> list_packs();

}  // namespace kelmoran::api
