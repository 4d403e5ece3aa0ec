/*
 * Checks how settings are declared, loaded from and saved to a Storage "settings" member,
 * re-registered, and applied. with_engine_defaults builds the definitions and values, load copies
 * stored members in by key, register_ replaces a definition in place, and save writes the values
 * back. The tests mostly call load before register_, because re-registration decides whether a
 * loaded value stays by comparing it with the definition it replaces. store_with builds an
 * in-memory store, and recorder turns the callbacks that apply makes through ApplyTargets into
 * lists that the tests can compare.
 */
#include "settings/settings.hpp"
#include "storage/storage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorvane::settings::ApplyTargets;
using quorvane::settings::Json;
using quorvane::settings::SettingDef;
using quorvane::settings::SettingKind;
using quorvane::settings::Settings;
using quorvane::storage::Storage;

namespace {

// A store kept in memory holding the given "settings" member.
Storage store_with(const Json& settings) {
  Storage store;
  // The Json goes in whatever its type, so the tests can hand load an array, a number, a string or
  // null as well as an object.
  store.put("settings", settings);
  return store;
}

}  // namespace

TEST(Settings, EngineDefaultsInOrder) {
  const Settings s = Settings::with_engine_defaults({});
  std::vector<std::string> keys;
  for (const auto& d : s.defs) keys.push_back(d.key);
  // defs keep the order they were registered in, and the values object keeps the same key order,
  // as the dump below shows.
  EXPECT_EQ(keys, (std::vector<std::string>{"volume-master", "volume-sfx", "volume-music", "volume-ui", "volume-voice",
                                            "language"}));
  // The music default is built from a float, so its dump shows 0.8f widened to double
  // (0.800000011920929) and not 0.8. The re-registration test relies on this exact value.
  EXPECT_EQ(s.values.dump(),
            R"({"volume-master":1.0,"volume-sfx":1.0,"volume-music":0.800000011920929,"volume-ui":1.0,)"
            R"("volume-voice":1.0,"language":""})");
  for (const auto& d : s.defs) {
    SCOPED_TRACE(d.key);
    EXPECT_EQ(d.hidden, d.key == "language");
    if (d.key == "language") {
      ASSERT_NE(d.kind.choice(), nullptr);
      // The language choice starts with no options; a later register_ supplies the codes, as the
      // start-up test does.
      EXPECT_TRUE(d.kind.choice()->options.empty());
    } else {
      ASSERT_NE(d.kind.range(), nullptr);
      EXPECT_EQ(*d.kind.range(), (SettingKind::Range{0.0f, 1.0f, 0.1f}));
    }
  }
}

TEST(Settings, LoadKeepsRegisteredMembersWhateverTheirTypeAndDropsTheRest) {
  Settings s = Settings::with_engine_defaults({});
  Storage store = store_with(Json::parse(R"({"volume-music":0.5,"unknown":3,"volume-sfx":"loud"})"));
  store.put("packDirectory", "/p");
  // Members are kept by key alone: "volume-sfx" keeps the text "loud" although it is a range, and
  // "unknown" is dropped because no definition has that key.
  s.load(store);
  EXPECT_EQ(*s.get("volume-music"), Json(0.5));
  EXPECT_EQ(*s.get("volume-sfx"), Json("loud"));
  EXPECT_EQ(s.get("unknown"), nullptr);

  // save writes the values in definition order, so the dump lists all six keys with the two loaded
  // values in their places.
  s.save(store);
  EXPECT_EQ(store.find("settings")->dump(),
            R"({"volume-master":1.0,"volume-sfx":"loud","volume-music":0.5,"volume-ui":1.0,)"
            R"("volume-voice":1.0,"language":""})");
  // "settings" is still the first member of the store, which shows save overwrote it where it was
  // instead of erasing and appending it. The other member is left alone.
  EXPECT_EQ(store.values.begin().key(), "settings") << "replaced in place";
  EXPECT_EQ(store.get("packDirectory"), "/p");

  // A "settings" member that is not an object is ignored as a whole, so every value keeps its
  // default.
  for (const char* not_an_object : {"[]", "3", "\"x\"", "null"}) {
    Settings fresh = Settings::with_engine_defaults({});
    fresh.load(store_with(Json::parse(not_an_object)));
    EXPECT_EQ(fresh.values, Settings::with_engine_defaults({}).values) << not_an_object;
  }
  Settings fresh = Settings::with_engine_defaults({});
  // A store with no "settings" member at all behaves the same way.
  fresh.load(Storage{});
  EXPECT_EQ(fresh.values, Settings::with_engine_defaults({}).values);
}

TEST(Settings, RegisteringAgainKeepsOnlyWhatThePlayerChanged) {
  struct Case {
    const char* name;
    Json loaded;  // null: nothing loaded
    Json expected;
  } cases[] = {
      {"player value survives", 0.5, 0.5},
      {"old default takes the new one", static_cast<double>(0.8f), 0.6},
      {"nothing loaded takes the new one", nullptr, 0.6},
      {"wrong type differs from the default and stays", "x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = Settings::with_engine_defaults({});
    // With a null case nothing is loaded, and the value is still the engine default when register_
    // runs.
    if (!c.loaded.is_null()) s.load(store_with(Json{{"volume-music", c.loaded}}));
    // The stored value is replaced by the new default only when it equals the default of the
    // definition being replaced.
    s.register_(SettingDef::range("volume-music", 0.0f, 1.0f, 0.1f, 0.6));
    EXPECT_EQ(*s.get("volume-music"), c.expected);
    // Replaced in its place, not appended.
    ASSERT_EQ(s.defs.size(), 6u);
    EXPECT_EQ(s.defs[2].key, "volume-music");
    EXPECT_EQ(s.defs[2].default_, Json(0.6));
  }
}

TEST(Settings, StartUpOrderKeepsAStoredLanguage) {
  // Engine defaults, a game setting, the stored values, then the language choice with the codes found.
  Settings s = Settings::with_engine_defaults({});
  s.register_(SettingDef::choice("difficulty", {"easy", "hard"}, "easy"));
  // "language" is loaded while its definition has no options. load goes by key, not by the
  // options, so "es" is kept.
  s.load(store_with(Json::parse(R"({"language":"es","difficulty":"hard"})")));
  SettingDef language = SettingDef::choice("language", {"en", "es", "pt"}, "");
  language.hidden = true;
  // "es" differs from the old default "", so it survives this second registration. The new options
  // and the hidden flag come from the new definition.
  s.register_(language);
  EXPECT_EQ(*s.get("language"), Json("es"));
  EXPECT_EQ(*s.get("difficulty"), Json("hard"));
  EXPECT_EQ(s.def("language")->kind.choice()->options, (std::vector<std::string>{"en", "es", "pt"}));
  EXPECT_FALSE(s.def("difficulty")->hidden);

  // A value set before its definition exists is kept when it is registered.
  Settings early;
  // A default-constructed Settings has no definitions, yet set still stores the value. register_
  // later keeps 7 because it differs from "a", even though 7 is not text.
  early.set("later", 7);
  early.register_(SettingDef::choice("later", {}, "a"));
  EXPECT_EQ(*early.get("later"), Json(7));
}

TEST(Settings, SettingsSurviveARestart) {
  // The directory name is made unique with the process id, and any leftover from an earlier run is
  // removed first.
  const fs::path dir = fs::temp_directory_path() / ("kelmoran-settings-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  {
    Storage store = Storage::open_at(dir / "save.json");
    Settings s = Settings::with_engine_defaults({});
    s.load(store);
    // This value is 0.3f widened to double; it must come back bit for bit after the round trip
    // through the file.
    s.set("volume-sfx", 0.30000001192092896);
    s.set("language", "pt");
    s.save(store);
  }
  // The first store is gone before this one opens the same file, so the values can only come from
  // what save wrote.
  Storage store = Storage::open_at(dir / "save.json");
  Settings s = Settings::with_engine_defaults({});
  s.load(store);
  EXPECT_EQ(*s.get("volume-sfx"), Json(0.30000001192092896));
  EXPECT_EQ(*s.get("language"), Json("pt"));
  fs::remove_all(dir);
}

namespace {

// Each callback call appends one entry, so the order of entries is the order apply made the calls.
struct Recorded {
  std::vector<std::pair<std::string, float>> volumes;
  std::vector<float> fades;
  std::vector<std::string> locales_tried;
  std::vector<std::string> spoken_languages;
};

// The callbacks are, in order: a volume per bus, a locale switch that reports whether it was
// accepted, and the speech language. r is captured by reference, so it must outlive the returned
// targets; known_locales is copied into the lambda.
ApplyTargets recorder(Recorded& r, std::vector<std::string> known_locales) {
  return ApplyTargets{
      [&r](std::string bus, float gain, float fade) {
        r.volumes.emplace_back(std::move(bus), gain);
        r.fades.push_back(fade);
      },
      [&r, known_locales](const std::string& code) {
        r.locales_tried.push_back(code);
        for (const auto& k : known_locales) {
          // A locale counts as accepted only if it is one of known_locales.
          if (k == code) return true;
        }
        return false;
      },
      [&r](std::string code) { r.spoken_languages.push_back(std::move(code)); },
  };
}

}  // namespace

TEST(ApplySettings, VolumesGoToTheirBusesAndNonNumbersSilenceThem) {
  Settings s = Settings::with_engine_defaults({});
  s.set("volume-ui", 7);                    // clamped later by the volume operation
  s.set("volume-sfx", "0.5");               // a text is not a number
  s.set("volume-voice", nullptr);           // null neither
  s.set("volume-master", -1);               // negative integers pass through as they are
  s.set("volume-music", 1e300);             // beyond the 32-bit range
  // A game's own range whose key starts with "volume-" is applied too, with the prefix removed to
  // give the bus name "extra".
  s.register_(SettingDef::range("volume-extra", 0, 1, 0.1f, 0.25));  // a game's own bus
  Recorded r;
  // apply is called unqualified and is found through argument-dependent lookup on Settings.
  apply(s, recorder(r, {"en"}));
  // These are in definition order. 1e300 overflows float and becomes infinity, a text or null
  // gives 0, and 7 and -1 are passed on as they are.
  const std::vector<std::pair<std::string, float>> expected{
      {"master", -1.0f}, {"sfx", 0.0f}, {"music", std::numeric_limits<float>::infinity()},
      {"ui", 7.0f},      {"voice", 0.0f}, {"extra", 0.25f}};
  EXPECT_EQ(r.volumes, expected);
  // Every bus gets the same fade.
  for (float f : r.fades) EXPECT_EQ(f, 0.05f);
}

TEST(ApplySettings, LanguageSwitchesLocalisationThenSpeechOnlyWhenAccepted) {
  struct Case {
    Json language;
    std::vector<std::string> tried;
    std::vector<std::string> spoken;
  } cases[] = {
      {"es", {"es"}, {"es"}},
      {"fr", {"fr"}, {}},  // refused: no fall-back to the system language here
      {"", {}, {}},
      {3, {}, {}},
      {nullptr, {}, {}},
  };
  // Only a non-empty string is tried as a locale, and speech gets the language only when the
  // locale was accepted. An empty string, a number or null reaches neither callback.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language.dump());
    Settings s = Settings::with_engine_defaults({});
    s.set("language", c.language);
    Recorded r;
    apply(s, recorder(r, {"en", "es"}));
    EXPECT_EQ(r.locales_tried, c.tried);
    EXPECT_EQ(r.spoken_languages, c.spoken);
  }
}
