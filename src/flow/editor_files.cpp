/*
 * Reads and writes what the pack editor needs from a pack folder: which sound files exist, how far
 * the numbered music runs, and the comma-separated "bpm.txt". Entries are kept as text, so a
 * rewrite changes only the levels that were recorded. A file that exists but cannot be read is an
 * error with its reason, never treated as empty.
 */
#include "flow/editor_files.hpp"

#include "base/utf8.hpp"
#include "sound.hpp"
#include "state/pack.hpp"
#include "storage/durable.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace kelmoran::flow::editor {

namespace fs = std::filesystem;

std::vector<std::string> missing_list(const fs::path& folder, std::span<const std::string_view> names) {
  std::vector<std::string> missing;
  for (const auto name : names) {
    if (!sound::exists(folder, name)) missing.emplace_back(name);
  }
  return missing;
}

text::Text file_report(std::string_view title_key, const std::vector<std::string>& names) {
  std::vector<text::Text> parts;
  parts.push_back(text::tr(std::string(title_key)));
  for (const auto& name : names) {
    parts.push_back(text::Text::list({text::Text::raw(name + ".ogg"), text::tr("pack-file-" + name)}, ": "));
  }
  return text::Text::list(std::move(parts), "\n");
}

std::uint32_t music_levels(const fs::path& folder) {
  std::uint32_t levels = 3;
  while (levels < UINT32_MAX && sound::exists(folder, fmt::format("{}music", levels + 1))) ++levels;
  return levels;
}

namespace {

bool blank(std::string_view s) { return quorvane::base::trim_white_space(s).empty(); }

}  // namespace

tl::expected<std::vector<std::string>, std::string> read_periods_file(const fs::path& folder) {
  const std::vector<std::string> unrecorded{"0"};
  auto bytes = quorvane::storage::read_file(folder / "bpm.txt", pack::kMaxBpmBytes);
  if (!bytes) {
    // Only a file that is not there reads as unrecorded; every other read failure keeps the
    // system's reason.
    if (bytes.error().code == ENOENT) return unrecorded;
    return tl::make_unexpected(bytes.error().text);
  }
  if (!quorvane::base::is_valid_utf8(*bytes)) return tl::make_unexpected(std::string("the file is not UTF-8 text"));
  std::vector<std::string> entries;
  std::string_view rest = *bytes;
  for (;;) {
    const auto comma = rest.find(',');
    entries.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // "0,500,480," splits into "0", "500", "480" and a blank last entry that is dropped. An empty
  // file gives one blank entry, then none, so it reads as {"0"}.
  if (blank(entries.back())) entries.pop_back();
  if (entries.empty()) return unrecorded;
  return entries;
}

std::vector<std::string> read_periods(const fs::path& folder) {
  return read_periods_file(folder).value_or(std::vector<std::string>{"0"});
}

std::string format_periods(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    // Example: {"0", "", "480"} gives "0,0,480,".
    out += entry.empty() ? std::string("0") : entry;
    out += ',';
  }
  return out;
}

tl::expected<void, std::string> write_periods(const fs::path& folder, const std::vector<std::string>& entries) {
  // A name no pack file uses, so a stale temporary never stands for someone's sound, and the start
  // can tell a killed write's leftover from the pack's files.
  const fs::path target = folder / "bpm.txt";
  return quorvane::storage::write_durable(target, quorvane::storage::temp_beside(target, pack::kWriteOwner),
                                          format_periods(entries));
}

}  // namespace kelmoran::flow::editor
