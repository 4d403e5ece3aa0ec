#pragma once
// The newest version of the game the server knows, and where to get it.

#include "api/error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace kelmoran::api {

inline constexpr std::chrono::seconds kVersionTimeout{10};
inline constexpr std::size_t kVersionMaxChars = 64;
// A "/versions" reply names a version or a few: a longer one is cut off as it arrives, before
// anything is parsed (reading a large reply would outlast the call's time-out).
inline constexpr std::size_t kVersionReplyMaxBytes = 64 * 1024;

// GETs base() + "/versions" and returns the string under kGameId in the reply's JSON object,
// cleaned by server_text (at most kVersionMaxChars); "no version" when the reply holds none. A
// reply longer than kVersionReplyMaxBytes fails as too large (Transport::TooLarge).
// Blocks: call it on a background task.
tl::expected<std::string, ApiError> latest_version();

// The game's version in one "/versions" reply (the rule above, without the request): none when
// the reply is not an object, has no string under the game's key or only white space there.
std::optional<std::string> version_of(const nlohmann::json& reply);

// The page where the player downloads the newest build for their system (kDownloadPage).
std::string download_url();

}  // namespace kelmoran::api
