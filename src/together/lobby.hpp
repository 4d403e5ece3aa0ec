#pragma once
// The client of the two-player lobby that the pack server keeps under "/together/". Every call
// blocks until the reply or its time-out: callers run them on background tasks only.

#include "api/error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmoran::together::lobby {

// Replies are read as plain JSON values; what the game posts keeps its members in the order written.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::chrono::seconds kCountTimeout{6};
inline constexpr std::chrono::seconds kCallTimeout{12};
inline constexpr std::chrono::seconds kLeaveTimeout{5};

// A place taken in one lobby game. The token is the seat's secret: it goes with every later call
// for the game and never into a log line or a spoken text.
struct Seat {
  std::string id;
  std::string token;
  std::string host_name;
};

// One open game as the lobby lists it.
struct Game {
  std::string id;
  std::string host_name;
  std::string pack;
  std::uint64_t levels = 0;

  // One element of the "games" array; none when it has no usable "id" or "pack".
  static std::optional<Game> from_json(const Json& value);
};

// One poll of a game's signalling mailbox: the partner's messages above "after", in the server's
// order, with their sequence numbers.
struct Mailbox {
  std::vector<std::pair<std::uint64_t, Json>> messages;
  std::optional<std::string> peer_name;
  bool peer_present = false;
};

tl::expected<std::vector<Game>, api::ApiError> list_games();
// The number of open games the lobby reports: its "count" rounded down (0 for a missing, zero,
// negative or non-numeric count, saturating at the 32-bit maximum). None when the lobby could not
// be asked or refused; that is logged at info level and never reaches the player.
std::optional<std::uint32_t> count_games();
tl::expected<Seat, api::ApiError> host(const std::string& name, const std::string& pack, std::uint64_t levels);
tl::expected<Seat, api::ApiError> join(const std::string& id, const std::string& name);
// Gives the seat up; a failure is only logged.
void leave(const Seat& seat);
tl::expected<void, api::ApiError> post_signal(const Seat& seat, const OrderedJson& data);
tl::expected<Mailbox, api::ApiError> get_signal(const Seat& seat, std::uint64_t after);

// The readers of accepted replies, apart from the requests so they can be tested and fuzzed.
std::vector<Game> games_of(const Json& reply);
// The count carried by one accepted reply (the rule above, without the request).
std::uint32_t count_of(const Json& reply);
tl::expected<Seat, api::ApiError> seat_of(const Json& reply, const std::string& fallback_host_name);
Mailbox mailbox_of(const Json& reply);
// An accepted reply's body as JSON, read by the bounded reader: a body that is not JSON (or too
// large or deep to be a lobby reply) counts as null, and null becomes an empty object.
Json reply_json(const std::string& body);

}  // namespace kelmoran::together::lobby
