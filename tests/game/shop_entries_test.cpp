// The shop's rows: merging installed, owned and catalogue packs, the sort orders offered, the mean
// rating and the four sorts (stable, bulk row first, strict weak orders even for ratings that
// overflow).
#include "flow/shop_entries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace {

using kelmoran::api::RemotePack;
using kelmoran::flow::shop::build_entries;
using kelmoran::flow::shop::bulk_row;
using kelmoran::flow::shop::Entry;
using kelmoran::flow::shop::mean_rating;
using kelmoran::flow::shop::Mine;
using kelmoran::flow::shop::Records;
using kelmoran::flow::shop::sort_entries;
using kelmoran::flow::shop::sort_modes;
using kelmoran::flow::shop::SortMode;
using kelmoran::flow::shop::weighted_rating;
using kelmoran::pack::Installed;
using Names = std::vector<std::string>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

RemotePack remote(std::string name, std::string bpm, std::uint64_t levels, std::optional<double> rating = std::nullopt,
                  std::uint32_t votes = 0) {
  RemotePack p;
  p.name = std::move(name);
  p.bpm = std::move(bpm);
  p.levels = levels;
  p.rating = rating;
  p.number_of_ratings = votes;
  return p;
}

Names names_of(const std::vector<Entry>& entries) {
  Names out;
  for (const auto& e : entries) out.push_back(e.bulk ? "<all>" : e.name);
  return out;
}

const Entry& find(const std::vector<Entry>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.name == name) return e;
  }
  throw std::runtime_error("no row " + name);
}

// Installed: Loose (not owned), Kept (owned, same on the server), Moved (owned, changed on the
// server). The catalogue adds Fresh (listed twice) and repeats Loose with a trailing newline.
struct ShopMerge : ::testing::Test {
  std::vector<Installed> installed = {{"Kept", "500,500", 2}, {"Loose", "400,400", 7}, {"Moved", "300,300", 3}};
  std::set<std::string> owned = {"Kept", "Moved", "Gone"};
  std::vector<RemotePack> catalogue = {remote("Fresh", "1,1,1", 2, 4.5, 20), remote("Loose", "400,400\n", 1, 3.0, 1),
                                       remote("Kept", "500,500", 1, 2.0, 2), remote("Moved", "300,300,300", 2),
                                       remote("Fresh", "9,9", 1, 1.0, 9)};
  std::function<bool(const std::string&)> owns = [this](const std::string& n) { return owned.count(n) != 0; };
};

TEST_F(ShopMerge, ShopOfflineListsOnlyInstalledPacksNotOwnedNoneDownloadable) {
  const auto rows = build_entries(false, installed, owns, std::nullopt);
  ASSERT_EQ(names_of(rows), (Names{"Loose"}));
  EXPECT_TRUE(rows[0].installed);
  EXPECT_FALSE(rows[0].downloadable);
  EXPECT_FALSE(rows[0].on_server);
  EXPECT_EQ(rows[0].levels, 7u);  // the music file count
  EXPECT_FALSE(rows[0].rating);
}

TEST_F(ShopMerge, ShopOnlineAddsNewAndChangedPacksOnceAndSkipsOwnedUpToDateOnes) {
  const auto rows = build_entries(false, installed, owns, catalogue);
  ASSERT_EQ(names_of(rows), (Names{"Loose", "Fresh", "Moved"}));
  // Differs from the server by a trailing newline only: still a new version.
  const Entry& loose = find(rows, "Loose");
  EXPECT_TRUE(loose.installed && loose.downloadable && loose.on_server);
  EXPECT_EQ(loose.votes, 1u);
  EXPECT_EQ(loose.rating, 3.0);
  // The first of the two catalogue entries.
  const Entry& fresh = find(rows, "Fresh");
  EXPECT_FALSE(fresh.installed);
  EXPECT_TRUE(fresh.downloadable && fresh.on_server);
  EXPECT_EQ(fresh.bpm, "1,1,1");
  EXPECT_EQ(fresh.levels, 2u);
  EXPECT_EQ(fresh.votes, 20u);
  // Owned, changed on the server: listed as installed and downloadable.
  const Entry& moved = find(rows, "Moved");
  EXPECT_TRUE(moved.installed && moved.downloadable);
}

TEST_F(ShopMerge, OwnedViewListsOwnedInstalledPacksWithRatingsNeverDownloadable) {
  for (const bool online : {false, true}) {
    SCOPED_TRACE(online);
    const auto rows = build_entries(true, installed, owns, online ? std::optional(catalogue) : std::nullopt);
    ASSERT_EQ(names_of(rows), (Names{"Kept", "Moved"}));  // "Gone" is owned but not installed
    for (const auto& e : rows) {
      EXPECT_FALSE(e.downloadable);
      EXPECT_EQ(e.on_server, online);
    }
    EXPECT_EQ(rows[0].votes, online ? 2u : 0u);
  }
}

TEST_F(ShopMerge, NamesMatchByteForByte) {
  installed = {{"rock", "1", 1}};
  catalogue = {remote("Rock", "1", 1), remote("rock ", "1", 1)};
  const auto rows = build_entries(false, installed, owns, catalogue);
  EXPECT_EQ(names_of(rows), (Names{"rock", "Rock", "rock "}));
  EXPECT_FALSE(rows[0].on_server);
}

TEST(ShopSortModes, FollowTheViewAndTheCatalogue) {
  EXPECT_EQ(sort_modes(true, true),
            (std::vector{SortMode::ByName, SortMode::ByYourRating, SortMode::UnfinishedFirst, SortMode::ByRating}));
  EXPECT_EQ(sort_modes(true, false), (std::vector{SortMode::ByName, SortMode::ByYourRating, SortMode::UnfinishedFirst}));
  EXPECT_EQ(sort_modes(false, true), (std::vector{SortMode::ByName, SortMode::ByRating}));
  EXPECT_EQ(sort_modes(false, false), (std::vector{SortMode::ByName}));
}

TEST(ShopMeanRating, WeighsByVotesAndFallsBackToThree) {
  struct Case {
    const char* what;
    std::optional<std::vector<RemotePack>> catalogue;
    double mean;
  } cases[] = {
      {"no catalogue", std::nullopt, 3.0},
      {"no votes", std::vector{remote("a", "", 1, 5.0, 0), remote("b", "", 1)}, 3.0},
      {"weighted", std::vector{remote("a", "", 1, 5.0, 1), remote("b", "", 1, 2.0, 3), remote("c", "", 1, 1.0, 0)},
       2.75},
      {"overflow to infinity", std::vector{remote("a", "", 1, 1e308, 4000000000u), remote("b", "", 1, 4.0, 2)}, 3.0},
      {"infinity minus infinity", std::vector{remote("a", "", 1, 1e308, 4000000000u), remote("b", "", 1, -1e308, 4000000000u)},
       3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(mean_rating(c.catalogue), c.mean);
  }
}

Entry rated(std::string name, std::optional<double> rating, std::uint32_t votes) {
  Entry e;
  e.name = std::move(name);
  e.rating = rating;
  e.votes = votes;
  return e;
}

TEST(ShopWeightedRating, BlendsWithTheMeanAndCountsNoVotesAsOne) {
  struct Case {
    const char* what;
    Entry entry;
    double mean;
    double score;
  } cases[] = {
      {"one vote", rated("a", 5.0, 1), 3.0, 20.0 / 6.0},
      {"many votes", rated("a", 4.5, 20), 3.0, 4.2},
      {"no votes count as one", rated("a", 4.0, 0), 3.0, 19.0 / 6.0},
      {"unrated", rated("a", std::nullopt, 9), 3.0, -1.0},
      {"overflow to infinity", rated("a", 1e308, 4000000000u), 3.0, -1.0},
      {"not a number", rated("a", kNaN, 2), 3.0, -1.0},
      {"infinite mean counts as three", rated("a", 5.0, 1), kInf, 20.0 / 6.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(weighted_rating(c.entry, c.mean), c.score);
  }
}

// Rows in name order (as the screen first shows them), with the player's own records.
struct ShopSortingRows : ::testing::Test {
  std::vector<Entry> rows = {rated("b", 1e308, 4000000000u), rated("A", 4.0, 0), rated("á", 5.0, 1),
                             rated("a", std::nullopt, 0), rated("Zeta", 4.5, 20), rated("c", kNaN, 3)};
  Records records = {{"A", Mine{3, true}}, {"Zeta", Mine{5, false}}, {"b", Mine{3, false}}, {"c", Mine{std::nullopt, true}}};

  Names sorted(SortMode mode) {
    sort_entries(rows, mode, records, 3.0);
    return names_of(rows);
  }
};

TEST_F(ShopSortingRows, EachModeOrdersAsThePlayerExpects) {
  struct Case {
    SortMode mode;
    Names order;
  } cases[] = {
      // Folded names first (case and accents ignored), then the bytes.
      {SortMode::ByName, {"A", "a", "á", "b", "c", "Zeta"}},
      // From name order: higher ratings first, equal ones keep name order.
      {SortMode::ByYourRating, {"Zeta", "A", "b", "a", "á", "c"}},
      {SortMode::UnfinishedFirst, {"a", "á", "b", "Zeta", "A", "c"}},
      // 4.2, 3.33, 3.17; then the unrated, the overflowing and the NaN as unrated, by name.
      {SortMode::ByRating, {"Zeta", "á", "A", "a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    sort_entries(rows, SortMode::ByName, records, 3.0);
    EXPECT_EQ(sorted(c.mode), c.order);
  }
}

TEST_F(ShopSortingRows, YourRatingKeepsThePreviousOrderOfEqualRowsAndIsIdempotent) {
  // From reverse name order, equal ratings stay reversed.
  sort_entries(rows, SortMode::ByName, records, 3.0);
  std::reverse(rows.begin(), rows.end());
  const Names once = sorted(SortMode::ByYourRating);
  EXPECT_EQ(once, (Names{"Zeta", "b", "A", "c", "á", "a"}));
  EXPECT_EQ(sorted(SortMode::ByYourRating), once);
}

TEST_F(ShopSortingRows, TheBulkRowStaysFirstInEveryMode) {
  rows.insert(rows.begin() + 2, bulk_row());
  std::rotate(rows.begin(), rows.begin() + 2, rows.begin() + 3);
  ASSERT_TRUE(rows.front().bulk);
  for (const SortMode mode : {SortMode::ByName, SortMode::ByYourRating, SortMode::UnfinishedFirst, SortMode::ByRating}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(sorted(mode).front(), "<all>");
    EXPECT_EQ(rows.size(), 7u);
  }
}

TEST(ShopSorting, ManyExtremeRatingsSortConsistently) {
  // Infinite and NaN scores mixed with ordinary ones: an inconsistent comparator would leave
  // the result out of order (or worse); every mode must give a sequence sorted by its own key.
  std::vector<Entry> rows;
  const double ratings[] = {1e308, -1e308, kNaN, 4.0, 2.5, kInf, -kInf, 0.0};
  for (int i = 0; i < 400; ++i) {
    rows.push_back(rated("p" + std::to_string(i), ratings[i % 8], static_cast<std::uint32_t>(i % 3 == 0 ? 4000000000u : i)));
  }
  sort_entries(rows, SortMode::ByRating, {}, 3.0);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_GE(weighted_rating(rows[i - 1], 3.0), weighted_rating(rows[i], 3.0)) << i;
  }
}

}  // namespace
