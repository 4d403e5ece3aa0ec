#pragma once
// Sending the player's rating of a pack.

#include "api/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace kelmoran::api {

inline constexpr std::chrono::seconds kRateTimeout{10};

// POSTs base() + "/rate" with the query name=<pack>&rating=<stars> and an empty body; the reply's
// body is not read. Blocks for up to kRateTimeout: call it on a background task only.
tl::expected<void, ApiError> rate(std::string_view pack, std::uint8_t rating);

}  // namespace kelmoran::api
