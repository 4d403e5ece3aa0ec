#pragma once
// Cleaning of what a partner types before it is spoken, shown as chat or used as a folder name:
// a partner's name is announced, a chat line read aloud, and an offered pack name becomes a
// folder on this player's disk. Pure functions, safe on any thread.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kelmoran::together::text {

// NFC, every white-space character turned into a space, invisible characters (controls,
// zero-width and direction marks, BOM) dropped, and runs of spaces collapsed with none at either
// end. Invalid UTF-8 becomes U+FFFD first.
std::string tidy(std::string_view text);

// The tidied name, or the localisation key that explains why it is refused:
// "t-name-empty", "t-name-weird" (more than 3 combining marks in a row, or no letter or number),
// "t-name-short" (under 2 characters) or "t-name-long" (over 20 characters).
tl::expected<std::string, std::string> clean_name(std::string_view text);

// The tidied line cut to 200 characters; empty (drop it) when nothing in it is visible.
std::string clean_chat(std::string_view text);

// A pack name offered by a partner, trimmed of white space at both ends; absent when it could not
// be one plain folder name: empty, over 200 bytes, "." or "..", or holding "/", ":", "\",
// an invisible character or invalid UTF-8.
std::optional<std::string> pack_name(std::string_view text);

}  // namespace kelmoran::together::text
