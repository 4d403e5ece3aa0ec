// Missions: levels from counters in closed form, credits, the announcement of a level-up and the
// spoken progress lines.
#include "economy/rewards.hpp"
#include "state/missions.hpp"

#include "game/economy_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using economy_fixture::Stage;
using kelmoran::player::MissionProgress;
using kelmoran::script::Script;
using kelmoran::script::Task;
namespace economy = kelmoran::economy;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

const economy::Mission& mission(std::string_view id) {
  for (const auto& m : economy::kMissions)
    if (m.id == id) return m;
  throw std::runtime_error("no mission");
}

// The rule as the player would count it: one level at a time from the current level.
std::int64_t count_upward(const economy::Mission& m, std::int64_t level, std::int64_t value) {
  std::int64_t g = 0;
  while (m.step() * static_cast<double>(level + g + 1) <= static_cast<double>(value)) ++g;
  return g;
}

TEST(Missions, ClosedFormMatchesCountingUpward) {
  for (const auto& m : economy::kMissions) {
    SCOPED_TRACE(std::string(m.id));
    for (std::int64_t level = -3; level <= 12; ++level)
      for (std::int64_t v = -5; v <= 3000; ++v) ASSERT_EQ(m.levels_gained(level, v), count_upward(m, level, v)) << level << " " << v;
    // Large counters: start a few levels short of the end so the upward count stays short, also
    // where neighbouring levels round to the same float.
    for (std::int64_t v : {std::int64_t{1} << 40, std::int64_t{999999999999999999}, std::int64_t{1} << 62, kMax - 1, kMax}) {
      const auto last = static_cast<std::int64_t>(std::floor(static_cast<double>(v) / m.step()));
      for (std::int64_t back : {3000, 300, 3, 0}) {
        const std::int64_t level = last - back;
        ASSERT_EQ(m.levels_gained(level, v), count_upward(m, level, v)) << v << " " << back;
      }
    }
  }
}

TEST(Missions, TargetsAndEdgesOfTheRange) {
  EXPECT_EQ(mission("runs").step(), 13.0);
  EXPECT_EQ(mission("games").target(0), 10.0) << "10.5 is spoken rounded down";
  EXPECT_EQ(mission("time").target(1), 1350.0);
  EXPECT_EQ(mission("cash").levels_gained(0, 60000), 2);
  // A hand-edited top level gains nothing and does not wrap.
  EXPECT_EQ(mission("runs").levels_gained(kMax, kMax), 0);
  EXPECT_EQ(mission("runs").levels_gained(kMax - 1, kMax), 0);
  EXPECT_GT(mission("runs").target(kMax), 1e19);
  // A hand-edited negative level climbs as far as the counter allows, saturating.
  EXPECT_EQ(mission("wins").levels_gained(std::numeric_limits<std::int64_t>::min(), 6), kMax);
}

struct CheckCase {
  const char* name;
  const char* mission;
  std::int64_t level;       // before (negative: no entry yet)
  std::int64_t counter;     // 0: counter absent
  std::int64_t credits;     // before
  std::int64_t level_after;
  std::int64_t credits_after;
  const char* announced;    // "" when no level-up is announced
  const char* line;         // "" when the mission gives no line
};

const CheckCase kCheckCases[] = {
    {"exactly the first target", "runs", -1, 13, 0, 1, 1, "Regular mission reached level 1! You now have 1 mission credit.",
     "Regular: level 1, 13 of 26 game starts"},
    {"one short of the first target", "runs", -1, 12, 0, 0, 0, "", "Regular: level 0, 12 of 13 game starts"},
    {"two levels at once, announced once", "cash", 0, 60000, 3, 2, 5,
     "Fortune mission reached level 2! You now have 5 mission credits.", "Fortune: level 2, 60000 of 86400 kelmcoins won"},
    {"the shown target is rounded down", "games", 0, 10, 0, 0, 0, "", "Player: level 0, 10 of 10 packs played"},
    {"past the step", "games", 0, 11, 0, 1, 1, "Player mission reached level 1! You now have 1 mission credit.",
     "Player: level 1, 11 of 21 packs played"},
    {"time is spoken as durations", "time", 1, 800, 0, 1, 0, "",
     "Marathon: level 1, 13 minutes, 20 seconds of 22 minutes, 30 seconds played"},
    {"a counter edited down waits for the next target", "fails", 5, 3, 2, 5, 2, "",
     "Never give up: level 5, 3 of 108 failed runs"},
    {"credits saturate", "wins", 0, 6, kMax - 1, 1, kMax,
     "Champion mission reached level 1! You now have 9223372036854775807 mission credits.",
     "Champion: level 1, 6 of 12 packs completed"},
    {"a counter of zero says nothing", "taps", -1, 0, 0, 0, 0, "", ""},
};

class CheckTable : public ::testing::TestWithParam<CheckCase> {};

Task<void> collect_lines(Script s, std::shared_ptr<std::vector<kelmoran::text::Text>> out) {
  *out = co_await economy::check_missions(s);
}

TEST_P(CheckTable, LevelsUpAnnouncesAndLists) {
  const CheckCase& c = GetParam();
  const auto& m = mission(c.mission);
  Stage stage;
  auto& p = stage.player();
  if (c.counter != 0) p.stats[std::string(m.counter)] = c.counter;
  if (c.level >= 0) p.missions[std::string(m.id)] = MissionProgress{0, c.level, 9.0};
  p.missionCredits = c.credits;
  auto lines = std::make_shared<std::vector<kelmoran::text::Text>>();
  stage.start([lines](Script s) { return collect_lines(s, lines); });
  ASSERT_TRUE(stage.run());

  // Every mission has its entry after a check; a new one carries the mission's growth.
  ASSERT_EQ(p.missions.size(), economy::kMissions.size());
  for (const auto& other : economy::kMissions) {
    const auto& e = p.missions.at(std::string(other.id));
    if (other.id == m.id && c.level >= 0) continue;
    EXPECT_EQ(e.cost, other.growth) << other.id;
  }
  const auto& entry = p.missions.at(std::string(m.id));
  EXPECT_EQ(entry.level, c.level_after);
  EXPECT_EQ(entry.current, c.counter);
  EXPECT_EQ(p.missionCredits, c.credits_after);
  if (c.level >= 0) EXPECT_EQ(entry.cost, 9.0) << "an existing entry keeps its cost";

  std::vector<std::string> resolved;
  for (const auto& t : *lines) resolved.push_back(t.resolve(stage.ctx->i18n));
  EXPECT_EQ(resolved, *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});

  if (*c.announced) {
    EXPECT_EQ(stage.sounds(), std::vector<std::string>{"missionSound"});
    EXPECT_EQ(stage.said(), std::vector<std::string>{c.announced});
    EXPECT_EQ(*stage.when("sound", "missionSound"), 0.0);
    EXPECT_GE(*stage.when("say", c.announced), economy::kMissionSoundDelay - 1e-9);
    EXPECT_EQ(stage.count_sound("ui/textOpen"), 1u) << "the level is read with the line reader";
  } else {
    EXPECT_TRUE(stage.events.empty());
  }
  // A started mission is saved at its step (later, unstarted entries reach the file with the
  // next save; they are created the same way at every check).
  if (c.counter != 0) {
    ASSERT_TRUE(stage.saved());
    EXPECT_EQ(stage.saved()->missions.at(std::string(m.id)), entry);
    EXPECT_EQ(stage.saved()->missionCredits, p.missionCredits);
  }
}

INSTANTIATE_TEST_SUITE_P(Missions, CheckTable, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A counter hand-edited or imported at 10^18 levels up in the frame of the check.
TEST(Missions, HugeCounterFinishesAtOnce) {
  Stage stage;
  auto& p = stage.player();
  p.stats["totalRuns"] = 1000000000000000000;
  p.stats["totalTaps"] = kMax;
  auto lines = std::make_shared<std::vector<kelmoran::text::Text>>();
  stage.start([lines](Script s) { return collect_lines(s, lines); });
  stage.frame();
  // The levels are set in the first frame; what is left is the announcement.
  const auto& runs = p.missions.at("runs");
  EXPECT_EQ(runs.level, count_upward(mission("runs"), runs.level - 5, 1000000000000000000) + runs.level - 5);
  EXPECT_GT(runs.level, 76923076923076000);
  ASSERT_TRUE(stage.run());
  const auto& taps = p.missions.at("taps");
  EXPECT_EQ(taps.level, count_upward(mission("taps"), taps.level - 5, kMax) + taps.level - 5);
  EXPECT_EQ(p.missionCredits, runs.level + taps.level);
  EXPECT_EQ(stage.sounds(), (std::vector<std::string>{"missionSound", "missionSound"}));
  ASSERT_EQ(lines->size(), 2u);
}

// Several missions in one check: table order, one announcement per mission that went up.
TEST(Missions, CheckWalksTheTableInOrder) {
  Stage stage;
  auto& p = stage.player();
  p.stats = {{"totalTaps", 80}, {"totalRuns", 30}, {"totalWins", 2}, {"totalDownloads", 9}};
  auto lines = std::make_shared<std::vector<kelmoran::text::Text>>();
  stage.start([lines](Script s) { return collect_lines(s, lines); });
  ASSERT_TRUE(stage.run());
  std::vector<std::string> resolved;
  for (const auto& t : *lines) resolved.push_back(t.resolve(stage.ctx->i18n));
  EXPECT_EQ(resolved, (std::vector<std::string>{
                          "Regular: level 2, 30 of 39 game starts",
                          "Champion: level 0, 2 of 6 packs completed",
                          "Tapper: level 1, 80 of 150 keys pressed in time",
                      }));
  EXPECT_EQ(stage.said(), (std::vector<std::string>{
                              "Regular mission reached level 2! You now have 2 mission credits.",
                              "Tapper mission reached level 1! You now have 3 mission credits.",
                          }));
  EXPECT_EQ(p.missionCredits, 3);

  // A second check finds nothing new to announce and gives the same lines.
  stage.start([lines](Script s) { return collect_lines(s, lines); });
  ASSERT_TRUE(stage.run());
  EXPECT_TRUE(stage.events.empty());
  EXPECT_EQ(lines->size(), 3u);
  EXPECT_EQ(p.missionCredits, 3);
}

TEST(Missions, LinesInOtherLanguages) {
  Stage es("es");
  EXPECT_EQ(mission("time").line(1, 800).resolve(es.ctx->i18n),
            "Maratón: nivel 1, 13 minutos, 20 segundos de 22 minutos, 30 segundos jugados");
  Stage pt("pt");
  EXPECT_EQ(mission("runs").line(1, 13).resolve(pt.ctx->i18n), "Frequentador: nível 1, 13 de 26 inícios do jogo");
}

}  // namespace
