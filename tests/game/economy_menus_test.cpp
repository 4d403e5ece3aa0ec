// What the economy's menus list: the statistics lines of a record (left out when absent or 0, the
// time spoken as a duration), the achievements menu's items, and the hint list, whose every name
// and hint exists in each language.
#include "economy/menus.hpp"

#include "i18n/i18n.hpp"
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using kelmoran::economy::achievements_menu_of;
using kelmoran::economy::kAchievementIds;
using kelmoran::economy::spoilers;
using kelmoran::economy::stats_lines;
using kelmoran::player::Player;
using kelmoran::text::Text;
using Lines = std::vector<std::string>;

// Loads the game's own locale files from the source tree and switches to `lang`; a language that
// `set_locale` refuses fails the test here.
quorvane::i18n::I18n locales(const char* lang) {
  auto i18n = quorvane::i18n::I18n::load(std::filesystem::path(KELMORAN_SOURCE_DIR) / "assets" / "locales", "en");
  EXPECT_TRUE(i18n.set_locale(lang));
  return i18n;
}

// Resolves each text in the given locale and keeps their order, so a test can compare a whole list
// at once.
Lines resolve(const std::vector<Text>& texts, const quorvane::i18n::I18n& i18n) {
  Lines out;
  for (const auto& t : texts) out.push_back(t.resolve(i18n));
  return out;
}

// Builds a record where only the counters and the mission credits are set. Every other field keeps
// its default.
Player with_stats(std::map<std::string, std::int64_t> stats, std::int64_t credits = 0) {
  Player p;
  p.stats = std::move(stats);
  p.missionCredits = credits;
  return p;
}

TEST(StatisticsList, LinesInTheirOrderWithAbsentAndZeroCountersLeftOut) {
  const auto en = locales("en");
  struct Case {
    const char* what;
    Player player;
    Lines expected;
  };
  // In the third case the map's own order would be numberOfSounds, totalRuns, totalTaps,
  // totalWins. The lines instead come as credits, Runs, Wins, Taps, and numberOfSounds gets no
  // line at all. In the fourth case, 3725 s is 3600 + 120 + 5, which gives 1 hour, 2 minutes, 5
  // seconds.
  const Case cases[] = {
      {"a new player hears only the title", Player{}, {}},
      {"zero counters and zero credits give no line",
       with_stats({{"totalRuns", 0}, {"totalCash", 0}}, 0), {}},
      {"credits first, then the table's order whatever the map's",
       with_stats({{"totalTaps", 9}, {"totalRuns", 3}, {"totalWins", 1}, {"numberOfSounds", 40}}, 2),
       {"Mission credits: 2", "Times the game was started: 3", "Packs completed: 1", "Keys pressed in time: 9"}},
      {"the time played is a duration", with_stats({{"totalTime", 3725}}),
       {"Time played: 1 hour, 2 minutes, 5 seconds"}},
      {"every counter", with_stats({{"totalRuns", 1}, {"totalGames", 2}, {"totalLevels", 3}, {"totalWins", 4},
                                    {"totalSafeguards", 5}, {"totalFails", 6}, {"totalActions", 7},
                                    {"totalCash", 8}, {"totalDownloads", 9}, {"totalTime", 10}, {"totalTaps", 11}}),
       {"Times the game was started: 1", "Packs played: 2", "Levels passed: 3", "Packs completed: 4",
        "Safeguards used: 5", "Levels failed: 6", "Actions answered: 7", "Kelmcoins won: 8", "Packs downloaded: 9",
        "Time played: 10 seconds", "Keys pressed in time: 11"}},
  };
  // The case's description is streamed only on failure, so it names the row that broke.
  for (const auto& c : cases) EXPECT_EQ(resolve(stats_lines(c.player), en), c.expected) << c.what;

  // A hand-edited save at the top of the range is spoken, not wrapped into a negative number.
  const Lines top = resolve(stats_lines(with_stats({{"totalCash", std::numeric_limits<std::int64_t>::max()}})), en);
  // The largest int64 still gives exactly one line, and that line holds no minus sign.
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].find('-'), std::string::npos) << top[0];
}

TEST(AchievementsMenu, EarnedInEarningOrderThenHintsAndBack) {
  // Earned ids become items in the order they are passed (w1 before intro), not in table order.
  // The hint list and back come after them, and cancelling picks back.
  const auto menu = achievements_menu_of({"w1", "intro"});
  std::vector<std::string> ids;
  for (const auto& item : menu.items) ids.push_back(item.id);
  EXPECT_EQ(ids, (Lines{"ach:w1", "ach:intro", "spoilers", "back"}));
  EXPECT_EQ(menu.cancel_id, "back");
  EXPECT_EQ(menu.items[0].label.resolve(locales("en")), "First victory");
}

TEST(AchievementHints, SkipTheEarnedAndNeverNameTheirOwnAchievement) {
  const auto en = locales("en");
  // With nothing earned, there is one "Name: hint" line for each id in `kAchievementIds`. The
  // first line and the last line pin both ends of that order.
  const Lines all = resolve(spoilers({}), en);
  ASSERT_EQ(all.size(), kAchievementIds.size());
  EXPECT_EQ(all.front(), "Golden boot: Score five goals in the penalty shoot-out.");
  EXPECT_EQ(all.back(), "So near, so far: Fail on the last level of a pack.");

  // Four ids are earned but the list shrinks by only three. The first line moves on because the
  // achievement that led the list is now earned.
  const Lines some = resolve(spoilers({"spoiledBrat", "fw", "faillast", "intro"}), en);
  EXPECT_EQ(some.size(), kAchievementIds.size() - 3);
  EXPECT_EQ(some.front(), "Butterfingers: Let the computer's team score five goals in the penalty shoot-out.");

  // Once every listed id is earned, no hints are left.
  std::vector<std::string> every(kAchievementIds.begin(), kAchievementIds.end());
  EXPECT_TRUE(spoilers(every).empty());
}

TEST(AchievementHints, EveryNameTextAndHintExistsInEachLanguage) {
  std::vector<std::string> missing;
  // Any log record whose message contains "missing" counts as a failure. The filter is lowered to
  // debug so such records reach the sink.
  quorvane::log::set_filter(quorvane::log::Filter::parse("debug"));
  quorvane::log::set_sink([&missing](const quorvane::log::Record& r) {
    if (r.message.find("missing") != std::string::npos) missing.push_back(r.message);
  });
  for (const char* lang : {"en", "es", "pt"}) {
    const auto i18n = locales(lang);
    std::vector<Text> texts = spoilers({});
    texts.push_back(achievements_menu_of({"spoiledBrat"}).items[0].label);
    for (const auto id : kAchievementIds) texts.push_back(kelmoran::text::tr("ach-text-" + std::string(id)));
    // spoiledBrat's label and text are checked on top of the `kAchievementIds` loop.
    texts.push_back(kelmoran::text::tr("ach-text-spoiledBrat"));
    for (const auto& line : resolve(texts, i18n)) {
      // No resolved line may still carry the "ach-" key prefix.
      EXPECT_EQ(line.find("ach-"), std::string::npos) << lang << ": " << line;
      EXPECT_FALSE(line.empty()) << lang;
    }
  }
  // The sink captures `missing` by reference, so it is removed before the vector goes out of
  // scope. The filter is then set back to info.
  quorvane::log::set_sink(nullptr);
  quorvane::log::set_filter(quorvane::log::Filter::parse("info"));
  // The streamed message is built only when the check fails, so `front()` is only called on a
  // non-empty vector.
  EXPECT_TRUE(missing.empty()) << missing.front();
}

}  // namespace
