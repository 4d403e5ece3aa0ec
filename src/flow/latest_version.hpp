#pragma once
// Program versions: the comparison behind the main menu's update notice.

#include <optional>
#include <string>
#include <string_view>

namespace kelmoran::flow {

// True when version a is greater than version b: both trimmed, split at ".", each part an
// unsigned decimal number (a leading "+" allowed; empty or not a number counts 0), compared part
// by part with missing parts as 0.
bool is_newer(std::string_view a, std::string_view b);

// Asks the pack server for the newest version (blocking: a background task's job), its text
// already cleaned by the client. None when the server could not be asked or named none.
std::optional<std::string> latest_version_text();

}  // namespace kelmoran::flow
