/*
 * Tests start-up behaviour: how the interface language is chosen from the environment, the stored
 * settings and the system locale, which choices the language setting offers, how sounds are
 * registered and logged, and the order in which asset folders are searched. StartupFiles builds a
 * temporary assets folder with English and Spanish locale files and an optional save file. Its
 * start method points QUORVANE_ASSETS at that folder only while the app is built. Environment
 * variables are overridden through scoped guards, so each case sees only its own values.
 */
#include "app_fixture.hpp"

#include "assets/assets.hpp"
#include "log/log.hpp"
#include "support/scoped_env.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

namespace {

namespace fs = std::filesystem;

using EnvVar = test_support::ScopedEnv;

// Parent folders are created first so nested paths such as sounds/ui work, and the temporary
// stream closes at the end of the statement, so the file is complete before any app reads it.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// An assets folder with English and Spanish texts, and a store whose language is `stored`.
struct StartupFiles {
  testing_app::TempFolder tmp;
  fs::path assets = tmp.path / "assets";
  fs::path data = tmp.path / "data";
  explicit StartupFiles(const char* stored) {
    write(assets / "locales" / "en.ftl", "window-title = Game\n");
    write(assets / "locales" / "es.ftl", "window-title = Juego\n");
    // A null `stored` writes no save file at all, while "" writes a language that is present but
    // empty; the two cases are expected to behave differently.
    if (stored != nullptr) write(data / "save.json", std::string(R"({"settings": {"language": ")") + stored + "\"}}");
  }
  // The checkout's own assets lie beside the test program, so the folder is named explicitly.
  quorvane::App start(const std::function<void(quorvane::AppConfig&)>& configure = {}) {
    // The guard lives only for this call, so make_app must read the variable while it builds the
    // app.
    EnvVar env("QUORVANE_ASSETS", assets.c_str());
    return testing_app::make_app(data, configure);
  }
};

TEST(StartupLanguage, ChoiceOfTheInterfaceLanguage) {
  struct Case {
    const char* label;
    const char* env;     // QUORVANE_LANG (nullptr = unset)
    const char* stored;  // stored "language" (nullptr = no store)
    const char* system;  // LANG
    std::string active;
    std::string setting;  // "language" afterwards
  };
  // For example, in the "stored unknown" row "de" is not among the loaded locales, so en_GB gives
  // "en" while the setting keeps "de".
  const std::vector<Case> cases = {
      {"env picks", "es", "en", "en_US.UTF-8", "es", "es"},
      {"empty env counts as unset", "", "es", "en_US.UTF-8", "es", "es"},
      {"unknown env falls to the system locale, which is stored", "fr", "en", "es_ES.UTF-8", "es", "es"},
      {"stored language without env", nullptr, "es", "en_US.UTF-8", "es", "es"},
      {"stored empty selects the system locale and stores nothing", nullptr, "", "es_MX.UTF-8", "es", ""},
      {"stored unknown falls to the system locale", nullptr, "de", "en_GB.UTF-8", "en", "de"},
      {"nothing stored", nullptr, nullptr, "es_ES.UTF-8", "es", ""},
  };
  for (const auto& c : cases) {
    EnvVar lang("QUORVANE_LANG", c.env);
    // LC_ALL and LC_MESSAGES are cleared, which leaves LANG as the only locale variable set for
    // each case.
    EnvVar all("LC_ALL", nullptr);
    EnvVar messages("LC_MESSAGES", nullptr);
    EnvVar system("LANG", c.system);
    StartupFiles files(c.stored);
    auto app = files.start();
    EXPECT_EQ(app.ctx().i18n.current(), c.active) << c.label;
    const auto* setting = app.ctx().settings.get("language");
    // ASSERT ends the whole test at the first case that fails, not just that case.
    ASSERT_NE(setting, nullptr) << c.label;
    EXPECT_EQ(setting->get<std::string>(), c.setting) << c.label;
  }
}

TEST(StartupLanguage, LanguageSettingOffersTheLoadedLocales) {
  StartupFiles files(nullptr);
  auto app = files.start();
  const auto* def = app.ctx().settings.def("language");
  ASSERT_NE(def, nullptr);
  EXPECT_TRUE(def->hidden);
  ASSERT_NE(def->kind.choice(), nullptr);
  // The options match the two .ftl files written by StartupFiles, in that order.
  EXPECT_EQ(def->kind.choice()->options, (std::vector<std::string>{"en", "es"}));
}

TEST(StartupSounds, LazySoundsAreRegisteredAndAMissingFolderIsAWarning) {
  std::vector<quorvane::log::Record> records;
  std::mutex records_mutex;  // the speech thread logs too
  quorvane::log::install(quorvane::log::Filter::parse("debug"), quorvane::log::Style::Never);
  quorvane::log::set_filter(quorvane::log::Filter::parse("debug"));
  // Each record is copied under the mutex, because appends may come from more than one thread.
  quorvane::log::set_sink([&](const quorvane::log::Record& r) {
    std::lock_guard lock(records_mutex);
    records.push_back(r);
  });

  StartupFiles files(nullptr);
  {
    // This first start has no sounds folder, which should produce the Warn record checked below.
    auto app = files.start();  // no sounds folder
  }
  write(files.assets / "sounds" / "ui" / "a.ogg", "not really sound");
  write(files.assets / "sounds" / "b.wav", "not really sound");
  {
    auto app = files.start([](quorvane::AppConfig& c) { c.lazy_sounds = true; });
    // The sound's name drops the extension and keeps its subfolder, and with lazy loading it is
    // registered but not decoded.
    EXPECT_TRUE(app.ctx().audio.library.has("ui/a"));
    EXPECT_FALSE(app.ctx().audio.library.is_decoded("ui/a"));
  }
  // The sink is removed before the records are read, so no more appends arrive while they are
  // inspected.
  quorvane::log::set_sink(nullptr);
  std::lock_guard lock(records_mutex);
  auto has = [&](quorvane::log::Level level, const std::string& target, const std::string& message) {
    return std::any_of(records.begin(), records.end(), [&](const auto& r) {
      return r.level == level && r.target == target && r.message == message;
    });
  };
  using quorvane::log::Level;
  EXPECT_TRUE(has(Level::Warn, "quorvane::app", "no sounds directory at " + (files.assets / "sounds").string()));
  // The count is 2: ui/a.ogg and b.wav.
  EXPECT_TRUE(has(Level::Info, "quorvane::app",
                  "audio: registered 2 sounds from " + (files.assets / "sounds").string()));
  EXPECT_TRUE(has(Level::Info, "quorvane::app", "quorvane-test 0.1.0: assets at " + files.assets.string()));
}

TEST(AssetsLocate, SearchOrder) {
  testing_app::TempFolder tmp;
  const fs::path exe = tmp.path / "bin";
  const fs::path dev = tmp.path / "dev";
  fs::create_directories(exe);
  fs::create_directories(dev);
  // This points at a folder that is never created, to show that it is skipped.
  EnvVar env("QUORVANE_ASSETS", (tmp.path / "missing").c_str());

  // A missing QUORVANE_ASSETS is ignored; nothing beside the program: the development folder.
  EXPECT_EQ(quorvane::assets::locate_from(exe, dev), dev);
  // Nothing at all: the relative "assets".
  EXPECT_EQ(quorvane::assets::locate_from(std::nullopt, std::nullopt), fs::path("assets"));
  // A development folder that does not exist also falls back to the relative "assets".
  EXPECT_EQ(quorvane::assets::locate_from(exe, tmp.path / "no-dev"), fs::path("assets"));

  // "../assets" holding only "locales" is taken; "assets" beside the program comes first.
  fs::create_directories(tmp.path / "assets" / "locales");
  // The expected path keeps "..", so it is compared as written.
  EXPECT_EQ(quorvane::assets::locate_from(exe, dev), exe / "../assets");
  fs::create_directories(exe / "assets" / "sounds");
  EXPECT_EQ(quorvane::assets::locate_from(exe, dev), exe / "assets");
  // A folder without "sounds" or "locales" is passed over.
  fs::create_directories(exe / "Resources-less");

  // This later guard overrides the earlier one, and an existing folder named this way is returned.
  EnvVar set("QUORVANE_ASSETS", dev.c_str());
  EXPECT_EQ(quorvane::assets::locate_from(exe, std::nullopt), dev);
}

}  // namespace
