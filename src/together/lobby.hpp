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

namespace kelmoran::together::lobby {

inline constexpr std::chrono::seconds kCountTimeout{6};

// The number of open games the lobby reports: its "count" rounded down (0 for a missing, zero,
// negative or non-numeric count, saturating at the 32-bit maximum). None when the lobby could not
// be asked or refused; that is logged at info level and never reaches the player.
std::optional<std::uint32_t> count_games();

// The count carried by one accepted reply (the rule above, without the request).
std::uint32_t count_of(const nlohmann::json& reply);

}  // namespace kelmoran::together::lobby
