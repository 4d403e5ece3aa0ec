#pragma once
// The manual and the list of changes shipped in the assets' "docs" folder, one file per language:
// the manual (Markdown) becomes a small HTML page opened in the desktop's viewer, the list of
// changes is read line by line in a spoken menu.

#include "script/script.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmoran::flow::docs {

// "en", "es" or "pt" for the player's saved language; "en" for anything else or none.
std::string_view code_of(std::optional<std::int64_t> lang);

// "docs/<name>-<code>.<ext>" of the assets when it is a file, else the English one when that is;
// none when neither exists.
std::optional<std::filesystem::path> localized(quorvane::Ctx& ctx, std::string_view name, std::string_view ext);

// The manual page: the Markdown (CommonMark with tables) converted to HTML inside the page frame.
std::string manual_page(std::string_view code, std::string_view title, std::string_view markdown);

// The list's lines: split at line ends, trimmed, blank lines dropped.
std::vector<std::string> change_lines(std::string_view text);

// Writes the manual page beside the settings store and hands it to the desktop's viewer without
// waiting for it. Failures are logged only.
void open_manual(quorvane::Ctx& ctx);

// Reads the list of changes in a read-only menu.
script::Task<void> changes(script::Script s);

}  // namespace kelmoran::flow::docs
