#pragma once
// The rows of the pack shop and of the owned-pack view: the installed packs, the packs the player
// owns and the server's catalogue merged into one list, the sort orders offered, and the sort.
// Everything here is a pure function of its inputs, so the shop can build and sort its list on a
// background task and the tests can drive it by tables.
//
// The catalogue can list tens of thousands of packs. Names are looked up through hash tables, and
// each name is folded for sorting once per list (SortKeys); a change of sort order then only sorts
// row numbers by those keys.

#include "api/catalogue.hpp"
#include "state/pack.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmoran::flow::shop {

struct Entry {
  // Mean rating from the catalogue.
  std::optional<double> rating;
  // The folder name, byte for byte: also the key every lookup matches.
  std::string name;
  // The "bpm.txt" text: the installed file's for installed packs, the catalogue's otherwise.
  std::string bpm;
  // An installed pack's music file count; a pack only on the server: the catalogue's levels.
  std::uint64_t levels = 0;
  std::uint32_t votes = 0;
  bool installed = false;
  // Not installed, or the server's version differs from the installed one.
  bool downloadable = false;
  bool on_server = false;
  // Chosen with Space for a download of several packs.
  bool marked = false;
  // The row that downloads every downloadable pack.
  bool bulk = false;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The player's own data about one pack.
struct Mine {
  std::optional<std::int64_t> user_rating;
  bool won = false;
};
// (pack name, Mine) in the order of the player's per-pack records.
using Records = std::vector<std::pair<std::string, Mine>>;

enum class SortMode : std::uint8_t { ByName = 0, ByYourRating = 1, UnfinishedFirst = 2, ByRating = 3 };

// The localisation key naming a sort mode.
std::string_view sort_mode_key(SortMode mode);
// The modes offered: the player's own data only in the owned-pack view, the catalogue's ratings
// only when the catalogue was fetched.
std::vector<SortMode> sort_modes(bool mine, bool online);

// How much a vote count of zero weighs, and how many votes of the mean every rating is blended with.
inline constexpr double kRatingPriorWeight = 5.0;
// The mean rating without votes or without a catalogue.
inline constexpr double kNeutralRating = 3.0;

// The vote-weighted mean rating of the catalogue; kNeutralRating without votes, without a
// catalogue, or when the sum is not a finite number.
double mean_rating(const std::optional<std::vector<api::RemotePack>>& catalogue);
// A row's score for the rating sort: the rating blended with the mean (a row without votes
// counts one); -1 for an unrated row, and for one whose score is not a finite number (a rating
// times a huge vote count), so the sort stays a strict weak order.
double weighted_rating(const Entry& entry, double mean);

// The row in front of the shop's list that downloads everything downloadable.
Entry bulk_row();

// The shop's rows (mine false: packs not owned, new and changed packs from the server) or the
// owned-pack view's (mine true: owned installed packs). `installed` is pack::installed's list;
// `owned` answers whether the player has a per-pack record under exactly that name.
std::vector<Entry> build_entries(bool mine, const std::vector<pack::Installed>& installed,
                                 const std::function<bool(const std::string&)>& owned,
                                 const std::optional<std::vector<api::RemotePack>>& catalogue);

// Each row's sort keys, computed once for a list: the rank of its name in name order (folded
// name, then the name's bytes), the player's rating (-1 when none), whether it is won, and its
// weighted rating.
struct SortKeys {
  std::vector<std::uint32_t> name_rank;
  std::vector<std::int64_t> your_rating;
  std::vector<char> won;
  std::vector<double> score;
};
SortKeys sort_keys(const std::vector<Entry>& entries, const Records& records, double mean);

// Stably sorts row numbers (indices into the list the keys were made from) by the mode.
void order_rows(std::span<std::uint32_t> rows, const SortKeys& keys, SortMode mode);

// Sorts the list in place, stably; a bulk row in front stays in front.
void sort_entries(std::vector<Entry>& entries, SortMode mode, const Records& records, double mean);

}  // namespace kelmoran::flow::shop
