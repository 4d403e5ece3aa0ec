// Loading the game's locales, layering them over the engine's texts, and choosing a language.
#include "i18n/i18n.hpp"

#include "i18n/builtin.hpp"
#include "i18n/parser.hpp"
#include "log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;
using quorvane::i18n::I18n;
using quorvane::log::Level;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

struct TempDir : test_support::TempDir {
  // The prefix names the temporary folder, and test_support::TempDir owns the directory's
  // lifetime.
  TempDir() : test_support::TempDir("kelmoran-i18n") {}
  // Writes a file (creating its folders); a name ending in "/" makes a folder only.
  void put(const std::string& name, const std::string& text = "") const {
    const fs::path p = path() / name;
    // A trailing "/" marks a folder with no files, for layouts that need an empty or file-less
    // directory.
    if (!name.empty() && name.back() == '/') {
      fs::create_directories(p);
      return;
    }
    // Parent folders are created first, so names like "pt/a.ftl" work in a single call.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
};

// Codes in the order available() lists them, duplicates included.
std::vector<std::string> codes_of(const I18n& i) {
  std::vector<std::string> out;
  for (const auto& [code, name] : i.available()) out.push_back(code);
  return out;
}

}  // namespace

// In "folder and file of one code", en is listed twice, once for each source. In "ignored
// entries", only a lowercase .ftl extension counts. x.ftl is the only entry that warns, and .ftl,
// de.FTL and the folder without .ftl files drop silently. When the fallback is absent, the only
// locale found becomes both current and fallback. A parse error keeps the locale, while bytes that
// are not UTF-8 drop it entirely.
TEST(I18nLoad, FolderLayouts) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* fallback;
    std::vector<std::string> codes;
    std::string current;
    std::vector<std::string> warnings;  // each a substring of one warning, in order
  } cases[] = {
      {"files and a folder",
       {{"en.ftl", "x = en\n"}, {"es.ftl", "x = es\n"}, {"pt/a.ftl", "x = a\n"}, {"pt/b.ftl", "x = b\ny = b\n"}},
       "en", {"en", "es", "pt"}, "en",
       {"i18n: pt: Attempt to override an existing message: \"x\""}},
      {"folder and file of one code", {{"en/m.ftl", "x = folder\n"}, {"en.ftl", "x = file\n"}}, "en", {"en", "en"}, "en",
       {"replaces the locale loaded from"}},
      {"ignored entries",
       {{"en.ftl", "x = en\n"}, {"notes.txt", "x = y\n"}, {"de.FTL", "x = y\n"}, {"fr/readme.txt", "x\n"}, {"x.ftl", "x = y\n"},
        {".ftl", "x = y\n"}},
       "en", {"en"}, "en", {"i18n: \"x\" is not a language id"}},
      {"nothing usable", {{"readme.md", "hi"}}, "en", {"en"}, "en", {"i18n: no locales found in"}},
      {"fallback not present", {{"es.ftl", "x = es\n"}}, "en", {"es"}, "es", {}},
      {"folder with a suffix", {{"en/a.ftl", "x = en\n"}, {"en.old/a.ftl", "x = old\n"}}, "en", {"en", "en"}, "en",
       {"en.old replaces the locale loaded from"}},
      {"parse errors keep the rest", {{"en.ftl", "x = { \ny = ok\n"}}, "en", {"en"}, "en", {"i18n: en: parse error ParseError {"}},
      {"not UTF-8", {{"en.ftl", "x = ok\n"}, {"es.ftl", "x = \xff\xfe\n"}}, "en", {"en"}, "en", {"es.ftl: not UTF-8 text"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, text] : c.files) dir.put(name, text);
    i18n_test::LogCapture log;
    const I18n i = I18n::load(dir.path(), c.fallback);
    EXPECT_EQ(codes_of(i), c.codes);
    EXPECT_EQ(i.current(), c.current);
    // Right after loading, the fallback is also the current locale in every row.
    EXPECT_EQ(i.fallback(), c.current);
    const auto warnings = log.messages(Level::Warn);
    // The count is checked first, so the index loop below never runs past either list.
    ASSERT_EQ(warnings.size(), c.warnings.size()) << (warnings.empty() ? "" : warnings.front());
    for (std::size_t k = 0; k < warnings.size(); ++k) EXPECT_THAT(warnings[k], HasSubstr(c.warnings[k]));
  }
}

TEST(I18nLoad, LayeringAndOverrides) {
  TempDir dir;
  // Both pt files define x. The first file loaded keeps it, and b.ftl only adds y.
  dir.put("pt/a.ftl", "x = a\n");
  dir.put("pt/b.ftl", "x = b\ny = b\n");
  dir.put("en/m.ftl", "z = folder\n");
  dir.put("en.ftl", "z = file\n");
  dir.put("es.ftl", "role-button = botón del juego\n");
  I18n i = I18n::load(dir.path(), "en");
  EXPECT_EQ(i.t("z"), "file");  // the file, sorted after the folder, replaced it
  ASSERT_TRUE(i.set_locale("pt"));
  EXPECT_EQ(i.t("x"), "a");
  EXPECT_EQ(i.t("y"), "b");
  // The game gives pt no role-button, so the engine's pt text fills it in.
  EXPECT_EQ(i.t("role-button"), "botão");
  ASSERT_TRUE(i.set_locale("es"));
  // The game's es text shadows the engine's for the same key, while menu-position still comes from
  // the engine's es.
  EXPECT_EQ(i.t("role-button"), "botón del juego");
  EXPECT_EQ(i.t_args("menu-position", {{"index", 2}, {"total", 5}}), "2 de 5");
  ASSERT_TRUE(i.set_locale("en"));
  EXPECT_EQ(i.t("role-button"), "button");
}

TEST(I18nLookup, FallbackChain) {
  TempDir dir;
  dir.put("en.ftl", "only-en = game en\nrole-button = game en button\n");
  dir.put("es.ftl", "both = game es\n");
  dir.put("fr.ftl", "locale-name = Français\n");
  struct Case {
    const char* fallback;
    const char* current;
    const char* key;
    const char* text;
  } cases[] = {
      {"en", "es", "both", "game es"},              // the game's bundle for the current locale
      {"en", "es", "role-button", "botón"},         // then the engine's, before the game's fallback
      {"en", "es", "only-en", "game en"},           // then the game's fallback
      {"en", "fr", "role-button", "game en button"},// no engine texts for fr: the game's fallback
      {"es", "fr", "role-tab", "pestaña"},          // then the engine's fallback
      {"fr", "fr", "role-tab", "tab"},              // and last the engine's English
      {"en", "es", "nowhere", "nowhere"},           // the key itself
  };
  for (const auto& c : cases) {
    // Loaded again for each row because the fallback is fixed at load time.
    I18n i = I18n::load(dir.path(), c.fallback);
    ASSERT_EQ(i.fallback(), c.fallback);
    ASSERT_TRUE(i.set_locale(c.current));
    EXPECT_EQ(i.t(c.key), c.text) << c.current << "/" << c.fallback << " " << c.key;
  }
}

TEST(I18nLookup, AttributesErrorsAndMissingKeys) {
  TempDir dir;
  // Attributes are looked up as "message.attribute".
  dir.put("en.ftl", "locale-name = English\ngreet = Hi { $name }\n    .short = Hi\nbare =\n    .attr = only\n");
  dir.put("es.ftl", "greet = Hola\n");
  i18n_test::LogCapture log;
  I18n i = I18n::load(dir.path(), "en");
  EXPECT_EQ(i.t("greet.short"), "Hi");
  EXPECT_EQ(i.t("bare.attr"), "only");
  // A formatting error still returns text, with the failed placeable written as its reference. The
  // error goes to the debug log prefixed with the key.
  EXPECT_EQ(i.t("greet"), "Hi {$name}");
  EXPECT_EQ(i.t("bare"), "bare");  // a message without a value is missing
  EXPECT_EQ(i.t("greet.nope"), "greet.nope");
  EXPECT_THAT(log.messages(Level::Debug),
              ElementsAre("i18n: greet: Unknown variable: $name", "i18n: missing key \"bare\"",
                          "i18n: missing key \"greet.nope\""));
  // set_locale accepts only codes among the game's locales, compared case-sensitively, so "EN"
  // fails too.
  EXPECT_FALSE(i.set_locale("pt"));  // only the engine knows Portuguese
  EXPECT_FALSE(i.set_locale("EN"));
  EXPECT_EQ(i.current(), "en");
  // A locale's display name comes from its locale-name message. es has none and is listed by its
  // code.
  EXPECT_THAT(i.available(), ElementsAre(std::pair<std::string, std::string>{"en", "English"},
                                         std::pair<std::string, std::string>{"es", "es"}));
}

TEST(I18nLookup, MissingFolderFallsThroughToEngineEnglish) {
  i18n_test::LogCapture log;
  // With no locale folder, en is still available, and every lookup goes to the engine's English.
  const I18n i = I18n::load("/nonexistent/kelmoran/locales", "en");
  EXPECT_THAT(codes_of(i), ElementsAre("en"));
  EXPECT_EQ(i.t_args("menu-position", {{"index", 3}, {"total", 7}}), "3 of 7");
  EXPECT_EQ(i.t("no-such-key"), "no-such-key");
}

TEST(I18nSystemLocale, BestGameLocaleForThePreferredLanguage) {
  TempDir a;
  for (const char* f : {"en.ftl", "es.ftl", "pt.ftl", "pt-br.ftl"}) a.put(f, "x = y\n");
  TempDir b;
  for (const char* f : {"en.ftl", "pt-BR.ftl", "es.ftl"}) b.put(f, "x = y\n");
  const I18n ia = I18n::load(a.path(), "en");
  const I18n ib = I18n::load(b.path(), "es");
  struct Case {
    const I18n* i;
    std::optional<std::string_view> os;
    const char* code;
  } cases[] = {
      {&ia, "pt-BR", "pt-br"}, {&ia, "pt_PT", "pt"}, {&ia, "PT", "pt"},  {&ia, "es-419", "es"},
      {&ia, "de-DE", "en"},    {&ia, std::nullopt, "en"}, {&ib, "pt-BR", "es"},  // pt-BR.ftl is never chosen this way
      {&ib, "en-US", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.i->system_locale_for(c.os), c.code) << c.os.value_or("none");
}

TEST(I18nSystemLocale, PreferredLanguageFromTheEnvironment) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lang;
    std::optional<std::string> expected;
  } cases[] = {
      {"pt_BR:en", nullptr, "en_US.UTF-8", "pt-BR"},
      {nullptr, nullptr, "es_ES.UTF-8@euro", "es-ES"},
      {"", "fr_FR.UTF-8", "en_US.UTF-8", "fr-FR"},
      {nullptr, nullptr, "C.UTF-8", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::optional<std::string>> saved;
  // The four variables are saved before any are changed and restored at the end. The checks are
  // EXPECTs rather than ASSERTs, so restoring always runs.
  for (const char* n : names) saved[n] = std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt;
  for (const auto& c : cases) {
    // Every variable is cleared first so no row inherits another row's settings.
    for (const char* n : names) unsetenv(n);
    if (c.language) setenv("LANGUAGE", c.language, 1);
    if (c.lc_all) setenv("LC_ALL", c.lc_all, 1);
    if (c.lang) setenv("LANG", c.lang, 1);
    EXPECT_EQ(quorvane::i18n::preferred_system_locale(), c.expected) << (c.lang ? c.lang : "-");
  }
  for (const auto& [n, v] : saved) {
    if (v) {
      setenv(n.c_str(), v->c_str(), 1);
    } else {
      unsetenv(n.c_str());
    }
  }
}

// Each built-in locale must parse without errors and hold 50 messages with distinct ids.
TEST(I18nBuiltin, ThreeLanguagesWithTheSameFiftyKeys) {
  std::vector<std::vector<std::string>> ids;
  for (const auto code : quorvane::i18n::kBuiltinLocales) {
    const auto parsed = quorvane::i18n::parse(quorvane::i18n::builtin_source(code));
    EXPECT_TRUE(parsed.errors.empty()) << code;
    std::vector<std::string> keys;
    for (const auto& e : parsed.resource.body)
      if (const auto* m = std::get_if<quorvane::i18n::ast::Message>(&e)) keys.push_back(m->id.name);
    EXPECT_EQ(keys.size(), 50u) << code;
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << code;
    ids.push_back(keys);
  }
  // Comparing the vectors checks that the locales list the same ids in the same order. The indexes
  // assume exactly three locales.
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[0], ids[2]);
  const I18n none = I18n::load("/nonexistent", "en");
  // locale-name is not among the engine's 50 keys, so the key itself comes back.
  EXPECT_EQ(none.t("locale-name"), "locale-name");  // the engine does not name languages
}
