// Localisable texts: keyed texts with arguments, raw texts, joined lists, spoken durations in
// each language, and the game language of a locale code.
#include "text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <filesystem>
#include <unistd.h>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kelmoran::text::Lang;
using kelmoran::text::Text;
using kelmoran::text::duration;
using kelmoran::text::tr;

// The game's own locale files under the source tree, used by the tests that check the real wording
// in each language.
const fs::path kLocales = fs::path(KELMORAN_SOURCE_DIR) / "assets" / "locales";

// A small localisation of our own, so the cases do not hang on the game's wording.
class TextFixture : public ::testing::Test {
protected:
  // Writes a one-file English catalogue and loads it: a plain argument, a plural selector and a
  // selector on the exact number 1. The process id in the directory name keeps separate test
  // processes from sharing it.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelmoran-text-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "en");
    std::ofstream(dir_ / "en" / "t.ftl") << "locale-name = English\n"
                                          << "greet = Hello { $a }\n"
                                          << "apples = { $n ->\n    [one] one apple\n   *[other] { $n } apples\n}\n"
                                          << "kind = { $n ->\n    [1] number\n   *[other] other\n}\n";
    i18n_ = quorvane::i18n::I18n::load(dir_, "en");
    i18n_.set_locale("en");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  // Loaded from the game's locales when the fixture is built, then replaced by the temporary
  // catalogue in SetUp.
  quorvane::i18n::I18n i18n_ = quorvane::i18n::I18n::load(KELMORAN_SOURCE_DIR "/assets/locales", "en");
};

TEST_F(TextFixture, KeyedRawAndNestedTextsResolve) {
  EXPECT_EQ(tr("greet").arg("a", "x").resolve(i18n_), "Hello x");
  EXPECT_EQ(tr("greet").arg("a", std::string("y")).resolve(i18n_), "Hello y");
  // The value added last wins.
  EXPECT_EQ(tr("greet").arg("a", "x").arg("a", "z").resolve(i18n_), "Hello z");
  // Only keyed texts carry arguments.
  EXPECT_EQ(Text::raw("plain").arg("a", "x").resolve(i18n_), "plain");
  // A nested text whose key is missing passes the key on as the string.
  EXPECT_EQ(tr("greet").arg("a", tr("no-such-key")).resolve(i18n_), "Hello no-such-key");
  // The nested keyed text is resolved with its own arguments before it is put into the outer one:
  // apples with n = 3 takes the other branch, giving "3 apples".
  EXPECT_EQ(tr("greet").arg("a", tr("apples").arg("n", 3u)).resolve(i18n_), "Hello 3 apples");
  EXPECT_EQ(tr("missing").resolve(i18n_), "missing");
}

TEST_F(TextFixture, NumbersReachPluralAndNumberSelectorsAsNumbers) {
  EXPECT_EQ(tr("apples").arg("n", 1u).resolve(i18n_), "one apple");
  EXPECT_EQ(tr("apples").arg("n", 2u).resolve(i18n_), "2 apples");
  // The [1] variant matches only a numeric argument equal to 1, as the string case below shows.
  EXPECT_EQ(tr("kind").arg("n", 1u).resolve(i18n_), "number");
  // The same digits as a string do not select.
  EXPECT_EQ(tr("kind").arg("n", "1").resolve(i18n_), "other");
  // Integers are spoken exactly, however large; floats as they are.
  EXPECT_EQ(tr("apples").arg("n", std::numeric_limits<std::uint64_t>::max()).resolve(i18n_),
            "18446744073709551615 apples");
  EXPECT_EQ(tr("apples").arg("n", std::numeric_limits<std::int64_t>::min()).resolve(i18n_),
            "-9223372036854775808 apples");
  // An explicit Arg::number of 1 selects the same plural branch as a plain unsigned 1.
  EXPECT_EQ(tr("apples").arg("n", kelmoran::text::Arg::number(std::uint64_t{1})).resolve(i18n_), "one apple");
  EXPECT_EQ(tr("apples").arg("n", 2.5).resolve(i18n_), "2.5 apples");
}

TEST_F(TextFixture, ListsLeaveOutEmptyParts) {
  const auto sep = ", ";
  // Empty parts are dropped before joining, so no separator is left over: "", "a", "" gives just
  // "a".
  EXPECT_EQ(Text::list({Text::raw(""), Text::raw("a"), Text::raw("")}, sep).resolve(i18n_), "a");
  EXPECT_EQ(Text::list({Text::raw(""), Text::raw("")}, sep).resolve(i18n_), "");
  EXPECT_EQ(Text::list({}, sep).resolve(i18n_), "");
  // Raw and keyed parts are each resolved, and the given separator goes only between them.
  EXPECT_EQ(Text::list({Text::raw("a"), tr("greet").arg("a", "b"), Text::raw("c")}, ". ").resolve(i18n_),
            "a. Hello b. c");
}

TEST_F(TextFixture, CopiesAreDeep) {
  Text inner = tr("greet").arg("a", "x");
  Text outer = tr("greet").arg("a", inner);
  // Reassigning outer after the copy leaves copy unchanged, so the nested inner text belongs to
  // each copy and is not shared.
  Text copy = outer;
  outer = Text::raw("gone");
  EXPECT_EQ(copy.resolve(i18n_), "Hello Hello x");
}

// The parts of a duration as (key, n).
std::vector<std::pair<std::string, double>> parts(const Text& t) {
  // Expects the duration to be a list whose every item is a keyed text with exactly one numeric
  // argument; std::get throws on any other shape, which fails the test.
  std::vector<std::pair<std::string, double>> out;
  for (const auto& item : std::get<Text::List>(t.value()).items) {
    const auto& k = std::get<Text::Key>(item.value());
    EXPECT_EQ(k.args.size(), 1u);
    out.emplace_back(k.key, std::get<kelmoran::text::Arg::Number>(k.args.at(0).second.value()).value);
  }
  return out;
}

TEST(Duration, PartsByUnit) {
  using P = std::vector<std::pair<std::string, double>>;
  // Negative, NaN and sub-half-second inputs give a single zero-seconds part, and 59.5 rounds to a
  // whole minute. Units that come out as zero are left out: 3661 is 3600 + 60 + 1, and 90061 adds
  // one day of 86400. The last case uses the lengths these expectations imply: 31557600 s a year
  // (365.25 days), 2629800 s a month (a twelfth of that), 604800 s a week.
  const struct {
    double seconds;
    P expected;
  } cases[] = {
      {0, {{"duration-seconds", 0}}},
      {-3, {{"duration-seconds", 0}}},
      {0.4, {{"duration-seconds", 0}}},
      {std::nan(""), {{"duration-seconds", 0}}},
      {59.5, {{"duration-minutes", 1}}},
      {86400, {{"duration-days", 1}}},
      {3661, {{"duration-hours", 1}, {"duration-minutes", 1}, {"duration-seconds", 1}}},
      {90061,
       {{"duration-days", 1}, {"duration-hours", 1}, {"duration-minutes", 1}, {"duration-seconds", 1}}},
      {31557600 + 2629800 + 604800 * 2,
       {{"duration-years", 1}, {"duration-months", 1}, {"duration-weeks", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const Text t = duration(c.seconds);
    // The parts are joined with a comma and a space in every case.
    EXPECT_EQ(std::get<Text::List>(t.value()).sep, ", ");
    EXPECT_EQ(parts(t), c.expected);
  }
  // Far past any real length: no wrap, no lost unit.
  EXPECT_FALSE(parts(duration(1e300)).empty());
}

// A count read from the catalogue can be any 64-bit value: spoken exactly, with its plural.
TEST(GameTexts, LevelCountsAreSpokenExactly) {
  // The uint64 maximum has more digits than a double holds exactly; each language must print every
  // digit and the plural form, while 1 takes the singular.
  auto i18n = quorvane::i18n::I18n::load(kLocales, "en");
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* lang;
    std::uint64_t count;
    const char* expected;
  } cases[] = {
      {"en", kMax, "18446744073709551615 levels."}, {"en", 1, "1 level."},
      {"es", kMax, "18446744073709551615 niveles."}, {"es", 1, "1 nivel."},
      {"pt", kMax, "18446744073709551615 níveis."}, {"pt", 1, "1 nível."},
  };
  for (const auto& c : cases) {
    i18n.set_locale(c.lang);
    EXPECT_EQ(tr("pack-levels").arg("count", c.count).resolve(i18n), c.expected) << c.lang;
  }
}

TEST(Duration, SpokenInEachLanguage) {
  auto i18n = quorvane::i18n::I18n::load(kLocales, "en");
  // In the Spanish case, 2 * 2629800 + 7 * 86400 + 7200 splits into 2 months, 1 week and 2 hours;
  // 2 * 86400 + 120 in English has no hours, so that unit is left out.
  const struct {
    const char* lang;
    double seconds;
    const char* expected;
  } cases[] = {
      {"en", 0, "0 seconds"},
      {"en", 1, "1 second"},
      {"en", 3661, "1 hour, 1 minute, 1 second"},
      {"en", 2 * 86400 + 120, "2 days, 2 minutes"},
      {"en", 31557600 * 3.0 + 2629800 + 1209600, "3 years, 1 month, 2 weeks"},
      {"es", 0, "0 segundos"},
      {"es", 3661, "1 hora, 1 minuto, 1 segundo"},
      {"es", 2 * 2629800 + 7 * 86400 + 7200, "2 meses, 1 semana, 2 horas"},
      {"es", 31557600, "1 año"},
      {"pt", 0, "0 segundos"},
      {"pt", 3661, "1 hora, 1 minuto, 1 segundo"},
      {"pt", 2 * 86400 + 5 * 60 + 30, "2 dias, 5 minutos, 30 segundos"},
      {"pt", 2629800, "1 mês"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.seconds));
    // A failed locale switch stops the case here, before any wording is compared.
    ASSERT_TRUE(i18n.set_locale(c.lang));
    EXPECT_EQ(duration(c.seconds).resolve(i18n), c.expected);
  }
}

TEST(Lang, FromCode) {
  // A code matches when its first two letters, in either case, name a supported language and are
  // followed by nothing, an underscore or a hyphen; "eng", "-en", "e", "fr" and the empty code
  // give Other.
  const struct {
    const char* code;
    Lang expected;
  } cases[] = {
      {"en", Lang::En}, {"pt_BR", Lang::Pt}, {"EN-us", Lang::En}, {"es", Lang::Es}, {"Es_MX", Lang::Es},
      {"", Lang::Other}, {"-en", Lang::Other}, {"eng", Lang::Other}, {"fr", Lang::Other}, {"e", Lang::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Lang::from_code(c.code), c.expected);
  }
  // Pt has the number 3 and a default-constructed Lang has 0.
  EXPECT_EQ(Lang(Lang::Pt).number(), 3);
  EXPECT_EQ(Lang().number(), 0);
}

}  // namespace
