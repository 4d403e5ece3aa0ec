// The player record: its exact JSON form and the tolerant reading of hand-edited saves.
#include "state/player.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

using kelmoran::player::Json;
using kelmoran::player::MissionProgress;
using kelmoran::player::Player;
using kelmoran::player::to_json_text;

namespace {

// In the default record every optional field (lang, lastLost, speechRate, togetherName and the
// like) is absent, average is written as 0.0 with its decimal point, and "unlocks" already holds a
// "default" entry.
constexpr const char* kDefaultJson =
    R"({"kelmcoins":0,"pack":"default","allowSave":false,"save":{},"unlocks":{"default":{"level":0,"fails":0,"win":false,"average":0.0}},"actionLimit":0,"sayScore":false,"interrupt":false,"musicVolume":1.0,"safeguards":0,"stats":{},"minis":{},"ach":{},"missions":{},"missionCredits":0,"freeplayUsed":{},"togetherPromo":0})";

// read goes through the library's parsed tree, as save loading does. write unwraps the result, so
// a failed write throws and fails the test.
Player read(const char* json) { return Player::from_json(Json::parse(json)); }
std::string write(const Player& p) { return to_json_text(p).value(); }

}  // namespace

// An empty object must read as the default record, so every missing key falls back on its own, and
// the default text must survive a read and a write unchanged.
TEST(PlayerJson, DefaultIsWrittenByteForByte) {
  EXPECT_EQ(write(Player::default_()), kDefaultJson);
  EXPECT_EQ(read("{}"), Player::default_());
  EXPECT_EQ(write(read(kDefaultJson)), kDefaultJson);
}

// The expected text shows that keys follow the record's field order, not the alphabet (lang sits
// between unlocks and actionLimit), and optional fields appear only once set. stats comes out in
// key order, while ach keeps its insertion order (zeta before alpha). The top-level extra keys
// come after togetherPromo, and an unlock's extra keys come after its own fields.
TEST(PlayerJson, EveryFieldWrittenInOrderWithPresenceRules) {
  Player p;
  p.kelmcoins = 250;
  p.save.pack = "rock";
  p.save.level = 3;
  auto& u = p.unlock_mut("rock");
  u.level = 4;
  u.userRating = 5;
  u.ratedOnFail = true;
  u.extra["note"] = "kept";
  p.lang = 2;
  p.musicVolume = 0.35;
  p.stats["totalRuns"] = 7;
  p.stats["numberOfSounds"] = 1;
  p.minis["slots"] = true;
  p.ach["zeta"] = "zeta";
  p.ach["alpha"] = "alpha";
  p.missions["m1"] = MissionProgress{3, 2, 1.5};
  p.lastLost = "2026-12-10T11:37:56.123Z";
  p.awarded = true;
  p.speechRate = 0.5;
  p.togetherName = "Zoë";
  p.extra["future"] = Json::array({1, 2});
  EXPECT_EQ(write(p),
            R"({"kelmcoins":250,"pack":"default","allowSave":false,"save":{"pack":"rock","level":3},)"
            R"("unlocks":{"default":{"level":0,"fails":0,"win":false,"average":0.0},)"
            R"("rock":{"level":4,"fails":0,"win":false,"average":0.0,"userRating":5,"ratedOnFail":true,"note":"kept"}},)"
            R"("lang":2,"actionLimit":0,"sayScore":false,"interrupt":false,"musicVolume":0.35,"safeguards":0,)"
            R"("stats":{"numberOfSounds":1,"totalRuns":7},"minis":{"slots":true},"ach":{"zeta":"zeta","alpha":"alpha"},)"
            R"("missions":{"m1":{"current":3,"level":2,"cost":1.5}},"missionCredits":0,"freeplayUsed":{},)"
            R"("lastLost":"2026-12-10T11:37:56.123Z","awarded":true,"speechRate":0.5,"togetherName":"Zoë",)"
            R"("togetherPromo":0,"future":[1,2]})");
  EXPECT_EQ(read(write(p).c_str()), p);
}

// kelmcoins accepts numeric strings with surrounding spaces and exponents, and rounds halves away
// from zero (2.5 to 3, -2.5 to -3). true counts as 1. Null, arrays, hex and non-finite text give
// 0.
TEST(PlayerJson, ScalarsFallBackFieldByField) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* json;
    std::int64_t kelmcoins;
  } cases[] = {
      {R"({"kelmcoins":"250"})", 250},
      {R"({"kelmcoins":" 250 "})", 250},
      {R"({"kelmcoins":2.5})", 3},
      {R"({"kelmcoins":-2.5})", -3},
      {R"({"kelmcoins":"abc"})", 0},
      {R"({"kelmcoins":true})", 1},
      {R"({"kelmcoins":null})", 0},
      {R"({"kelmcoins":[1]})", 0},
      {R"({"kelmcoins":"1e3"})", 1000},
      {R"({"kelmcoins":"inf"})", 0},
      {R"({"kelmcoins":"NaN"})", 0},
      {R"({"kelmcoins":"0x10"})", 0},
      // Hand-edited huge numbers saturate instead of wrapping around.
      {R"({"kelmcoins":1e300})", kMax},
      {R"({"kelmcoins":-1e300})", kMin},
      {R"({"kelmcoins":99999999999999999999})", kMax},
      {R"({"kelmcoins":"-1e30"})", kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json).kelmcoins, c.kelmcoins) << c.json;

  // Volume is clamped to 0..1 (7 to 1.0, -3 to 0.0), false reads as 0.0, and anything unreadable
  // keeps the default of 1.0.
  struct Volume {
    const char* json;
    double volume;
  } volumes[] = {
      {R"({"musicVolume":7})", 1.0},     {R"({"musicVolume":"abc"})", 1.0}, {R"({"musicVolume":false})", 0.0},
      {R"({"musicVolume":-3})", 0.0},    {R"({"musicVolume":"0.25"})", 0.25}, {R"({"musicVolume":null})", 1.0},
  };
  for (const auto& c : volumes) EXPECT_EQ(read(c.json).musicVolume, c.volume) << c.json;

  // An empty pack name is treated as unreadable and falls back to "default".
  EXPECT_EQ(read(R"({"pack":""})").pack, "default");
  EXPECT_EQ(read(R"({"pack":5})").pack, "default");
  EXPECT_EQ(read(R"({"pack":"rock"})").pack, "rock");
  EXPECT_TRUE(read(R"({"sayScore":1})").sayScore);
  // Only the exact lowercase string "true" counts as true; the number 1 does too.
  EXPECT_FALSE(read(R"({"sayScore":"True"})").sayScore);
  EXPECT_TRUE(read(R"({"sayScore":"true"})").sayScore);
  // Optional fields stay unset when their value is unreadable instead of taking a zero.
  EXPECT_FALSE(read(R"({"lang":"x"})").lang.has_value());
  EXPECT_EQ(read(R"({"lang":"2"})").lang, 2);
  EXPECT_FALSE(read(R"({"speechRate":"nan"})").speechRate.has_value());
  EXPECT_FALSE(read(R"({"voiceName":3})").voiceName.has_value());

  // One bad field leaves its neighbours alone.
  const Player p = read(R"({"kelmcoins":"x","safeguards":4,"pack":[],"musicVolume":0.5})");
  // Each field falls back alone, so the bad kelmcoins and pack do not reset safeguards or
  // musicVolume.
  EXPECT_EQ(p.kelmcoins, 0);
  EXPECT_EQ(p.safeguards, 4);
  EXPECT_EQ(p.pack, "default");
  EXPECT_EQ(p.musicVolume, 0.5);
}

// Map entries are checked one by one. minis keeps only real booleans, unlike sayScore, which also
// takes 1 and "true". stats entries are read like kelmcoins (2.5 to 3, false to 0). A two-element
// array gives a mission's current and level with cost 0, while the four-element array and the bare
// string are dropped.
TEST(PlayerJson, MapsDropUnreadableEntriesOneByOne) {
  Player p = read(R"({"minis":{"a":true,"b":"true","c":1},"stats":{"x":"12","y":[1],"z":2.5,"w":false},)"
                  R"("missions":{"m":[3,2],"n":[1,2,3,4],"o":{"current":"5","extra":1},"p":"x"},)"
                  R"("ach":{"a1":"a1","a2":2},"freeplayUsed":3})");
  EXPECT_EQ(p.minis, (std::map<std::string, bool>{{"a", true}}));
  EXPECT_EQ(p.stats, (std::map<std::string, std::int64_t>{{"w", 0}, {"x", 12}, {"z", 3}}));
  EXPECT_EQ(p.missions.size(), 2u);
  EXPECT_EQ(p.missions["m"], (MissionProgress{3, 2, 0.0}));
  EXPECT_EQ(p.missions["o"], (MissionProgress{5, 0, 0.0}));
  EXPECT_EQ(p.ach, Json::parse(R"({"a1":"a1"})"));
  EXPECT_TRUE(p.freeplayUsed.empty());

  // A non-object "unlocks" gives an empty map: the default entry is not added back.
  EXPECT_TRUE(read(R"({"unlocks":4})").unlocks.empty());
  // win:1 becomes true, and the unknown "mystery" is carried as written after the known unlock
  // fields. The non-object "bad" entry is dropped, leaving one unlock.
  const Player u = read(R"({"unlocks":{"rock":{"win":1,"mystery":{"a":[null]}},"bad":3}})");
  ASSERT_EQ(u.unlocks.size(), 1u);
  EXPECT_NE(write(u).find(R"("unlocks":{"rock":{"level":0,"fails":0,"win":true,"average":0.0,"mystery":{"a":[null]}}})"),
            std::string::npos)
      << write(u);
}

// In the object form a pack that is not a string drops the level too, but a null pack drops only
// the pack. The array form takes one or two items; three items or a bare string give nothing.
TEST(PlayerJson, SavedRunForms) {
  struct Case {
    const char* json;
    std::optional<std::string> pack;
    std::optional<std::int64_t> level;
  } cases[] = {
      {R"({"save":{"pack":"rock","level":"4"}})", "rock", 4},
      {R"({"save":{"pack":3,"level":4}})", std::nullopt, std::nullopt},
      {R"({"save":{"pack":null,"level":4}})", std::nullopt, 4},
      {R"({"save":["rock","4"]})", "rock", 4},
      {R"({"save":["rock"]})", "rock", std::nullopt},
      {R"({"save":["rock",1,2]})", std::nullopt, std::nullopt},
      {R"({"save":"rock"})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Player p = read(c.json);
    EXPECT_EQ(p.save.pack, c.pack) << c.json;
    EXPECT_EQ(p.save.level, c.level) << c.json;
  }
}

// The repeated kelmcoins keeps its last value. Unknown keys are written after togetherPromo in the
// order they first appeared, so zzz stays ahead of aaa.
TEST(PlayerJson, UnknownKeysSurviveInPlaceAndDuplicatesKeepTheLast) {
  const char* json = R"({"zzz":{"deep":[1,"two",null]},"kelmcoins":5,"aaa":true,"kelmcoins":6})";
  const Player p = read(json);
  EXPECT_EQ(p.kelmcoins, 6);
  const std::string out = write(p);
  EXPECT_NE(out.find(R"("togetherPromo":0,"zzz":{"deep":[1,"two",null]},"aaa":true})"), std::string::npos) << out;
}

// wins counts only unlocks with win set, so the bare "b" entry adds nothing.
TEST(PlayerJson, SmallOperations) {
  Player p;
  p.unlock_mut("a").win = true;
  p.unlock_mut("b");
  EXPECT_EQ(p.wins(), 1);
  // increase saturates at the int64 maximum instead of wrapping past it.
  p.increase("totalCash", std::numeric_limits<std::int64_t>::max());
  p.increase("totalCash", 10);
  EXPECT_EQ(p.stats["totalCash"], std::numeric_limits<std::int64_t>::max());
}

// A byte that is not valid UTF-8 is replaced by U+FFFD's three bytes, and the write still
// succeeds.
TEST(PlayerJson, InvalidUtf8InAStringIsReplacedNotFatal) {
  Player p;
  p.pack = std::string("ro\xff" "ck");
  const auto out = to_json_text(p);
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("\"pack\":\"ro\xEF\xBF\xBD" "ck\""), std::string::npos);
}

// The record is written straight from its fields, not through the JSON library's tree: the text
// must be the one the library writes from `to_json()`, for every kind of string, number and
// carried value a record can hold.
TEST(PlayerJson, WrittenAsTheLibraryWritesItsTree) {
  // The dump is compact (indent -1), leaves non-ASCII unescaped (ensure_ascii false) and replaces
  // bad UTF-8, the settings the record writer must match.
  const auto dump = [](const Player& p) { return p.to_json().dump(-1, ' ', false, Json::error_handler_t::replace); };
  std::vector<std::pair<const char*, Player>> cases;
  cases.emplace_back("default", Player{});
  {
    Player p;
    // Escapes, control characters, DEL, Latin-1, beyond the BMP, and bad sequences of each kind
    // (a lone continuation, a cut sequence, an overlong form, a surrogate, past U+10FFFF).
    p.pack = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f" "caf\xC3\xA9 5\xE2\x82\xAC \xF0\x9F\x8E\xB5");
    p.togetherName = std::string("\x80" "a\xE2\x82" "b\xC0\xAF" "c\xED\xA0\x80" "d\xF4\x90\x80\x80" "e\xFF");
    p.voiceName = std::string("\xE2\x82");
    p.lastLost = "";
    p.unlocks[std::string("r\xFF" "ck")].level = 2;
    p.stats[std::string("\xC3")] = -1;
    cases.emplace_back("strings", std::move(p));
  }
  {
    Player p;
    // Negative zero, the smallest subnormal, the largest finite double, a 17-digit sum and values
    // around where number formats change test that both writers produce identical digits.
    const double values[] = {0.1, -0.0, 1e21, 1e-7, 123456789012345680.0, 5e-324, 1.7976931348623157e308,
                             2.5, 1e15, 1e16, 0.30000000000000004, -1234.5678};
    int i = 0;
    for (const double v : values) {
      auto& u = p.unlock_mut("p" + std::to_string(i++));
      u.average = v;
      // i was already incremented in the call above, so entry p0 gets userRating -1 and mission
      // key m1, p1 gets -2 and m2, and so on.
      u.userRating = -i;
      u.playsSinceRating = std::numeric_limits<std::int64_t>::min();
      p.missions["m" + std::to_string(i)] = MissionProgress{i, -i, v};
    }
    // NaN and infinity have no JSON number form; the record's writer must emit whatever the
    // library's dump emits for them.
    p.musicVolume = std::numeric_limits<double>::quiet_NaN();
    p.speechRate = std::numeric_limits<double>::infinity();
    p.kelmcoins = std::numeric_limits<std::int64_t>::max();
    p.safeguards = std::numeric_limits<std::int64_t>::min();
    cases.emplace_back("numbers", std::move(p));
  }
  {
    // The unsigned 64-bit maximum and the nested empty containers are carried values that never
    // pass through the record's own number fields.
    Player p = read(R"({"ach":{"a":"a","b":"b"},"unlocks":{"x":{"zz":[1,-2,3.5,18446744073709551615,null,true,)"
                    R"({"q":{}}],"level":1,"more":"é"}},"later":{"deep":[[[]],{}]},"huge":18446744073709551615})");
    // Carried keys a flow put beside the record's own: the record's own win, in every object.
    p.extra["kelmcoins"] = "not written";
    p.extra["lang"] = "written: the record holds no language";
    p.unlocks["x"].extra["level"] = "not written";
    p.unlocks["x"].extra["userRating"] = "written: the pack holds no rating";
    cases.emplace_back("carried", std::move(p));
  }
  {
    Player p;
    // Carried places holding a non-object must still be written exactly as the library writes them
    // from to_json().
    p.ach = Json::array({"not", "an", "object"});
    p.extra = Json(3);
    p.unlocks["y"].extra = Json::array({1});
    cases.emplace_back("carried of the wrong kind", std::move(p));
  }
  for (const auto& [what, p] : cases) {
    SCOPED_TRACE(what);
    // Each case's text is compared with the library's dump of the same record's to_json() tree.
    EXPECT_EQ(write(p), dump(p));
  }
}
