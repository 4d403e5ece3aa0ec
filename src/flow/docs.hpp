#pragma once
// The manual and the list of changes shipped in the assets' "docs" folder, one file per language:
// the manual (Markdown) becomes a small HTML page opened in the desktop's viewer, the list of
// changes is read line by line in a spoken menu.

#include "script/script.hpp"
#include "text.hpp"

#include <chrono>

#include <filesystem>
#include <functional>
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

// The manual page as it is to be opened: its HTML and where it is written (beside the settings
// store, else in the temporary folder). None, logged, when there is no manual.
struct ManualPage {
  std::string html;
  std::filesystem::path folder;
  std::filesystem::path file;  // the name in `folder`
};
std::optional<ManualPage> manual_for(quorvane::Ctx& ctx);
// Writes the page durably and hands it to the desktop's viewer, waiting up to `limit` for the
// viewer's opener to end (see platform::open_path_judged). Blocking: a background task's job.
// None once the page is open; otherwise the failure to say (logged too), naming where the page
// is or should have been.
// An opener that fails after the limit is told through `late`, with the same failure, from the
// thread that reaps it.
std::optional<text::Text> write_and_open(const ManualPage& page, std::chrono::milliseconds limit,
                                         std::function<void(text::Text)> late = {});
// Where the page is written.
std::filesystem::path page_path(const ManualPage& page);
// The manual item: the page gathered on the frame, written and opened on a background task. No
// manual, or a page that cannot be written or opened, is said rather than passed over.
script::Task<void> open_manual(script::Script s);

// Reads the list of changes in a read-only menu.
script::Task<void> changes(script::Script s);

}  // namespace kelmoran::flow::docs
