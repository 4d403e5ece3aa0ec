/*
 * Builds the rows of the pack shop and of the owned-pack view, and sorts them. build_entries takes
 * the installed packs that fit the view, adds ratings and votes from the first catalogue entry of
 * each name, and in the shop also appends server packs that are new or changed. sort_keys folds
 * and ranks every name once and looks up the player's rating and won flag, with weighted_rating
 * (fed by mean_rating) as the score. order_rows sorts row numbers by those keys, and sort_entries
 * applies that order to the list while leaving a leading bulk row in place.
 */
#include "flow/shop_entries.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kelmoran::flow::shop {

std::string_view sort_mode_key(SortMode mode) {
  switch (mode) {
    case SortMode::ByName: return "sort-by-name";
    case SortMode::ByYourRating: return "sort-by-your-rating";
    case SortMode::UnfinishedFirst: return "sort-by-uncompleted";
    case SortMode::ByRating: return "sort-by-rating";
  }
  // Reached only when the mode holds a value outside the four enumerators; such a mode falls back
  // to the name key.
  return "sort-by-name";
}

std::vector<SortMode> sort_modes(bool mine, bool online) {
  // ByName is always first, so index 0 of the offered modes is the name sort.
  std::vector<SortMode> modes = {SortMode::ByName};
  if (mine) {
    modes.push_back(SortMode::ByYourRating);
    modes.push_back(SortMode::UnfinishedFirst);
  }
  if (online) modes.push_back(SortMode::ByRating);
  return modes;
}

double mean_rating(const std::optional<std::vector<api::RemotePack>>& catalogue) {
  if (!catalogue) return kNeutralRating;
  double weighted = 0.0;
  double votes = 0.0;
  for (const auto& pack : *catalogue) {
    // Unrated packs and packs without votes add nothing: ratings 4 with 3 votes and 2 with 1 vote
    // give (12 + 2) / 4 = 3.5.
    if (!pack.rating || pack.number_of_ratings == 0) continue;
    weighted += *pack.rating * pack.number_of_ratings;
    votes += pack.number_of_ratings;
  }
  if (votes == 0.0) return kNeutralRating;
  const double mean = weighted / votes;
  return std::isfinite(mean) ? mean : kNeutralRating;
}

double weighted_rating(const Entry& entry, double mean) {
  if (!entry.rating) return -1.0;
  if (!std::isfinite(mean)) mean = kNeutralRating;
  // A row with zero votes weighs the same as one vote. With mean 3 and rating 4.5, one vote gives
  // (4.5 + 15) / 6 = 3.25 and 95 votes give (427.5 + 15) / 100 = 4.425.
  const double n = entry.votes == 0 ? 1.0 : static_cast<double>(entry.votes);
  const double score = (*entry.rating * n + mean * kRatingPriorWeight) / (n + kRatingPriorWeight);
  return std::isfinite(score) ? score : -1.0;
}

Entry bulk_row() {
  Entry e;
  e.bulk = true;
  return e;
}

std::vector<Entry> build_entries(bool mine, const std::vector<pack::Installed>& installed,
                                 const std::function<bool(const std::string&)>& owned,
                                 const std::optional<std::vector<api::RemotePack>>& catalogue) {
  std::vector<Entry> out;
  for (const auto& pack : installed) {
    // The owned-pack view keeps the packs with a record, and the shop keeps the others.
    if (owned(pack.name) != mine) continue;
    Entry e;
    e.name = pack.name;
    e.bpm = pack.bpm;
    e.levels = pack.music;
    e.installed = true;
    out.push_back(std::move(e));
  }
  if (!catalogue) return out;

  // The first catalogue entry of each name.
  std::unordered_map<std::string_view, const api::RemotePack*> first;
  first.reserve(catalogue->size());
  // emplace never overwrites, so a duplicated name keeps its first catalogue entry. The keys view
  // strings held by the catalogue.
  for (const auto& pack : *catalogue) first.emplace(pack.name, &pack);

  for (auto& e : out) {
    const auto it = first.find(e.name);
    if (it == first.end()) continue;
    e.rating = it->second->rating;
    e.votes = it->second->number_of_ratings;
    e.on_server = true;
    // An installed pack that is not owned is offered for download only when its bpm text differs
    // from the server's.
    if (!mine) e.downloadable = e.bpm != it->second->bpm;
  }
  if (mine) return out;

  std::unordered_map<std::string_view, const pack::Installed*> on_disk;
  on_disk.reserve(installed.size());
  for (const auto& pack : installed) on_disk.emplace(pack.name, &pack);
  // Names already listed, or already decided from their first catalogue entry.
  std::unordered_set<std::string> seen;
  seen.reserve(out.size() + catalogue->size());
  for (const auto& e : out) seen.insert(e.name);
  for (const auto& pack : *catalogue) {
    // insert fails for names already listed from disk and for later duplicates in the catalogue.
    if (!seen.insert(pack.name).second) continue;
    const auto disk = on_disk.find(pack.name);
    // An owned pack that is up to date is not for sale.
    if (disk != on_disk.end() && disk->second->bpm == pack.bpm) continue;
    Entry e;
    e.name = pack.name;
    e.bpm = pack.bpm;
    e.levels = pack.levels;
    e.rating = pack.rating;
    e.votes = pack.number_of_ratings;
    e.downloadable = true;
    e.on_server = true;
    // Installed packs that are not owned are already in the list, so an installed pack that
    // reaches this point is owned and has a different server version. It is listed as an update.
    e.installed = disk != on_disk.end();
    out.push_back(std::move(e));
  }
  return out;
}

SortKeys sort_keys(const std::vector<Entry>& entries, const Records& records, double mean) {
  const std::size_t n = entries.size();
  SortKeys keys;
  keys.name_rank.resize(n);
  keys.your_rating.resize(n, -1);
  keys.won.resize(n, 0);
  keys.score.resize(n);

  // Fold every name once, then rank the rows by (folded name, name).
  std::vector<std::string> folded(n);
  for (std::size_t i = 0; i < n; ++i) folded[i] = pack::sort_key(entries[i].name).first;
  std::vector<std::uint32_t> by_name(n);
  std::iota(by_name.begin(), by_name.end(), 0u);
  // Ties on the folded name fall back to the raw bytes. Exact duplicates keep their row order
  // because the sort is stable, so the ranks are a permutation of 0 to n-1.
  std::stable_sort(by_name.begin(), by_name.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (const int c = folded[a].compare(folded[b]); c != 0) return c < 0;
    return entries[a].name < entries[b].name;
  });
  // Inverts the sorted order: each row number maps to its position in name order.
  for (std::size_t r = 0; r < n; ++r) keys.name_rank[by_name[r]] = static_cast<std::uint32_t>(r);

  // The first record of each name.
  std::unordered_map<std::string_view, const Mine*> mine;
  mine.reserve(records.size());
  // As with the catalogue, a duplicated name keeps its first record.
  for (const auto& [name, m] : records) mine.emplace(name, &m);
  for (std::size_t i = 0; i < n; ++i) {
    keys.score[i] = weighted_rating(entries[i], mean);
    const auto it = mine.find(entries[i].name);
    if (it == mine.end()) continue;
    // A record without a rating gets -1, the same as a row without a record.
    keys.your_rating[i] = it->second->user_rating.value_or(-1);
    keys.won[i] = it->second->won ? 1 : 0;
  }
  return keys;
}

void order_rows(std::span<std::uint32_t> rows, const SortKeys& keys, SortMode mode) {
  const auto& rank = keys.name_rank;
  switch (mode) {
    case SortMode::ByName:
      std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) { return rank[a] < rank[b]; });
      return;
    case SortMode::ByYourRating:
      // No tie-break: equal ratings keep the order shown before.
      std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
        // Higher ratings come first, so unrated rows (-1) sink to the end.
        return keys.your_rating[a] > keys.your_rating[b];
      });
      return;
    case SortMode::UnfinishedFirst:
      std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
        // Unwon rows (0) come before won ones (1), and each group is in name order.
        if (keys.won[a] != keys.won[b]) return keys.won[a] < keys.won[b];
        return rank[a] < rank[b];
      });
      return;
    case SortMode::ByRating:
      // Scores are finite (weighted_rating), so this is a strict weak order.
      std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (keys.score[a] != keys.score[b]) return keys.score[a] > keys.score[b];
        return rank[a] < rank[b];
      });
      return;
  }
}

void sort_entries(std::vector<Entry>& entries, SortMode mode, const Records& records, double mean) {
  // Guards front() below, which must not be called on an empty list.
  if (entries.empty()) return;
  const SortKeys keys = sort_keys(entries, records, mean);
  std::vector<std::uint32_t> rows(entries.size());
  std::iota(rows.begin(), rows.end(), 0u);
  // The bulk row is held back only when it is the first row.
  const std::size_t skip = entries.front().bulk ? 1 : 0;
  order_rows(std::span<std::uint32_t>(rows).subspan(skip), keys, mode);
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  // rows is a permutation, so each entry is moved exactly once.
  for (const std::uint32_t r : rows) sorted.push_back(std::move(entries[r]));
  entries = std::move(sorted);
}

}  // namespace kelmoran::flow::shop
