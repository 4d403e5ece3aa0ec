/*
 * Reads pack folders and lists them. A folder counts as a pack when its bpm.txt can be read as
 * UTF-8 within the size limit, and that text yields both the beat lengths and the level count. The
 * listing functions walk the packs folder through `each_pack_folder`, which skips names that could
 * never be chosen and the installer's staging folders. Those listings then read each bpm.txt and
 * order the results with `sort_key`. Filesystem failures are taken as error codes, so an
 * unreadable folder yields nothing or zero instead of throwing.
 */
#include "state/pack.hpp"

#include "base/case.hpp"
#include "base/utf8.hpp"
#include "log/log.hpp"
#include "state/text_checks.hpp"
#include "storage/durable.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace kelmoran::pack {

namespace fs = std::filesystem;
namespace text = kelmoran::state::text;

namespace {

constexpr std::string_view kTarget = "kelmoran::pack";

// Deep enough for any real pack, shallow enough that a hostile tree cannot hold up a menu.
constexpr int kMusicDepth = 8;

std::optional<std::string> read_bpm_text(const fs::path& dir) {
  const fs::path path = dir / "bpm.txt";
  // The read is capped at `kMaxBpmBytes`. Text that is not valid UTF-8 is refused without a log
  // line.
  auto bytes = quorvane::storage::read_file(path, kMaxBpmBytes);
  if (!bytes) {
    // A missing file only means the folder is no pack; anything else is worth a line.
    if (bytes.error().code != ENOENT && bytes.error().code != ENOTDIR) {
      quorvane::log::warn(kTarget, "pack: cannot read {}: {}", path.string(), bytes.error().text);
    }
    return std::nullopt;
  }
  if (!quorvane::base::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The result always holds at least one piece: "" gives one empty piece, and "a,b," gives "a", "b"
// and "".
std::vector<std::string_view> split_commas(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto comma = s.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.push_back(s.substr(start));
      return pieces;
    }
    pieces.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Counts files whose name contains "music", case sensitive, across subfolders. Entries starting
// with '.' are skipped, and an error partway through a listing keeps the count found so far.
std::uint32_t count_music_at(const fs::path& dir, int depth) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::uint32_t n = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = quorvane::base::utf8_lossy(it->path().filename().string());
    if (name.starts_with('.')) continue;
    std::error_code type_ec;
    // symlink_status: a link is never followed, so a loop or a link to "/" costs nothing.
    const auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      // The top call passes depth 0, so folders eight levels down are still listed, but their
      // subfolders are not.
      if (depth < kMusicDepth) n += count_music_at(it->path(), depth + 1);
    } else if (name.find("music") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

template <typename F>
void each_pack_folder(const fs::path& packs_dir, F&& visit) {
  std::error_code ec;
  fs::directory_iterator it(packs_dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // Unlike `symlink_status` above, `is_directory` follows links.
    if (!it->is_directory(type_ec) || type_ec) continue;  // links to folders count
    std::string name = it->path().filename().string();
    // A name every later step refuses (not UTF-8, a control character) would be listed and then
    // never found when chosen.
    if (!quorvane::base::is_valid_utf8(name) || !text::is_plain_name(name)) continue;
    // The installer's staging folders: half a pack, or an old one on its way out.
    if (name.starts_with(".kelmoran-")) continue;
    visit(it->path(), std::move(name));
  }
}

template <typename T, typename Name>
void sort_by_name(std::vector<T>& items, Name name_of) {
  // Each key is paired with its item's index, so items are moved only once, after sorting. Keys
  // compare the folded name first and the original name second, so names that differ only in case
  // or accents still get a fixed order, and the stable sort keeps identical names in listing
  // order.
  std::vector<std::pair<std::pair<std::string, std::string>, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(sort_key(name_of(items[i])), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

bool is_cased(char32_t cp) {
  // A code point counts as cased when lower- or upper-casing changes it.
  return utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)) != static_cast<utf8proc_int32_t>(cp) ||
         utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)) != static_cast<utf8proc_int32_t>(cp);
}

}  // namespace

std::uint32_t level_count(std::string_view bpm_text) {
  const auto pieces = split_commas(bpm_text);
  const std::size_t n = pieces.size();
  std::size_t levels = 0;
  // `back()` is safe because `split_commas` never returns an empty vector. Examples: "500,480,460"
  // gives 3 pieces and 2 levels, "500,480," gives 1 level, and "" gives 0.
  if (!quorvane::base::trim_white_space(pieces.back()).empty()) levels = n - 1;
  else levels = n < 2 ? 0 : n - 2;
  return static_cast<std::uint32_t>(std::min<std::size_t>(levels, UINT32_MAX));
}

std::vector<double> beat_lengths(std::string_view bpm_text) {
  std::vector<double> out;
  for (const auto piece : split_commas(bpm_text)) {
    const auto v = text::parse_f64(quorvane::base::trim_white_space(piece));
    // Each piece yields one entry, a trailing empty piece included. An unparsable, non-finite or
    // non-positive value becomes `kDefaultBeatMs`.
    out.push_back(v && std::isfinite(*v) && *v > 0.0 ? *v : kDefaultBeatMs);
  }
  return out;
}

std::optional<Pack> Pack::load(const fs::path& dir) {
  const auto bpm = read_bpm_text(dir);
  if (!bpm) return std::nullopt;
  Pack p;
  p.name = text::last_name(dir);
  p.dir = dir;
  p.bpms = beat_lengths(*bpm);
  p.levels = level_count(*bpm);
  p.actions = count_actions(dir);
  return p;
}

std::uint32_t pack_levels(const fs::path& packs_dir, std::string_view name) {
  // A name that is not plain is refused before it is joined onto the packs folder.
  if (!text::is_plain_name(name)) return 0;
  const auto bpm = read_bpm_text(packs_dir / fs::path(std::string(name)));
  return bpm ? level_count(*bpm) : 0;
}

bool has_pack(const fs::path& packs_dir, std::string_view name) {
  if (!text::is_plain_name(name)) return false;
  // Only checks that bpm.txt is a regular file, following links; unlike `pack_levels`, it neither
  // reads the file nor checks its contents.
  return is_file(packs_dir / fs::path(std::string(name)) / "bpm.txt");
}

std::uint32_t count_actions(const fs::path& dir) {
  // Counts down from 9 and returns the highest k with a<k>.ogg present, so gaps below are ignored:
  // a1 and a3 give 3.
  for (std::uint32_t k = 9; k >= 1; --k) {
    if (is_file(dir / ("a" + std::to_string(k) + ".ogg"))) return k;
  }
  return 0;
}

std::uint32_t count_music(const fs::path& dir) { return count_music_at(dir, 0); }

std::vector<std::pair<std::string, std::uint32_t>> playable(const fs::path& packs_dir) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  each_pack_folder(packs_dir, [&](const fs::path& folder, std::string name) {
    const auto bpm = read_bpm_text(folder);
    const std::uint32_t levels = bpm ? level_count(*bpm) : 0;
    // Packs with zero levels are left out of the playable list.
    if (levels > 0) out.emplace_back(std::move(name), levels);
  });
  sort_by_name(out, [](const auto& e) -> const std::string& { return e.first; });
  return out;
}

std::vector<Installed> installed(const fs::path& packs_dir) {
  std::vector<Installed> out;
  each_pack_folder(packs_dir, [&](const fs::path& folder, std::string name) {
    auto bpm = read_bpm_text(folder);
    // Unlike `playable`, this keeps a pack with zero levels, together with its raw bpm text and
    // music count.
    if (!bpm) return;
    out.push_back(Installed{std::move(name), std::move(*bpm), count_music(folder)});
  });
  sort_by_name(out, [](const Installed& e) -> const std::string& { return e.name; });
  return out;
}

void remove_write_leftovers(const fs::path& packs_dir) {
  each_pack_folder(packs_dir, [](const fs::path& folder, const std::string&) {
    // Removes unfinished writes owned by `kWriteOwner` in each listed pack folder, logging only
    // when at least one was removed.
    if (const auto removed = quorvane::storage::remove_temps(folder, kWriteOwner); removed > 0) {
      quorvane::log::info(kTarget, "pack: removed {} unfinished write(s) from {}", removed,
                          quorvane::base::utf8_lossy(folder.string()));
    }
  });
}

// Example: "Éa" lower-cases to "éa", decomposes to e plus a combining acute, and loses the mark,
// giving the key {"ea", "Éa"}.
std::pair<std::string, std::string> sort_key(std::string_view name) {
  // Full lower-casing: per character, plus the final-sigma rule (a capital sigma ending a
  // word becomes the final form). The one other multi-character lower case, capital I with
  // dot, decomposes to i plus a mark that the next step removes anyway.
  std::vector<char32_t> cps;
  std::size_t pos = 0;
  while (pos < name.size()) cps.push_back(quorvane::base::next_code_point(name, pos));
  std::string lower;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == 0x03A3) {
      const bool after_cased = i > 0 && is_cased(cps[i - 1]);
      const bool before_cased = i + 1 < cps.size() && is_cased(cps[i + 1]);
      // Example: in "ΟΔΟΣ" the last sigma follows a cased letter and ends the word, so it becomes
      // ς.
      c = (after_cased && !before_cased) ? 0x03C2 : 0x03C3;
    } else {
      c = quorvane::base::lower(c);
    }
    quorvane::base::append_utf8(lower, c);
  }
  std::string folded;
  utf8proc_uint8_t* decomposed = nullptr;
  const auto len = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(lower.data()),
                                static_cast<utf8proc_ssize_t>(lower.size()), &decomposed,
                                static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
  if (len < 0 || decomposed == nullptr) {
    // If the decomposition fails, the key falls back to the lower-cased text with its marks kept.
    folded = lower;
  } else {
    const std::string_view d(reinterpret_cast<const char*>(decomposed), static_cast<std::size_t>(len));
    std::size_t p = 0;
    while (p < d.size()) {
      const std::size_t at = p;
      const char32_t cp = quorvane::base::next_code_point(d, p);
      const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
      // Nonspacing, spacing and enclosing combining marks are dropped; every other code point is
      // copied as its original bytes.
      if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME) continue;
      folded.append(d.substr(at, p - at));
    }
  }
  // `utf8proc_map` allocates its result with `malloc`, and `free` on a null pointer does nothing,
  // so this line runs on both paths.
  std::free(decomposed);
  return {std::move(folded), std::string(name)};
}

}  // namespace kelmoran::pack
