// The main menu's items from what the game state holds, the version comparison behind its update
// notice, and the language rule of the start-up.
#include "flow/boot.hpp"
#include "flow/main_menu.hpp"
#include "flow/latest_version.hpp"
#include "menu/describe.hpp"

#include "game/ui_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kelmoran::flow::MenuSnapshot;

// A part missing at the end counts as zero, so "2026.10" is not newer than "2026.10.0" but
// "2026.10.0.1" is newer than "2026.10". Whitespace around a version does not stop it comparing
// ("2026.11" with a space and newline). Parts compare as numbers, so "10" beats "9". "beta" is not
// newer than "0", and neither is a number too long to hold newer than "1".
TEST(FlowVersion, NewerComparesNumberedPartsWithMissingAsZero) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"2026.10.8", "2026.10.7", true},   {"2026.10", "2026.10.0", false},   {"2026.10.0.1", "2026.10", true},
      {" 2026.11 \n", "2026.10.7", true}, {"beta", "0", false},              {"2026.10.7", "2026.10.7", false},
      {"2026.10.7", "2026.10.8", false},  {"+3", "2", true},                 {"1.x.2", "1.0.1", true},
      {"99999999999999999999", "1", false}, {"", "", false},                {"10", "9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(kelmoran::flow::is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// Precedence as the cases show: a nonzero explicit choice wins outright. Otherwise the environment
// value counts if it names a known language, whatever its case or region ("es_ES" gives 2, "PT-br"
// gives 3), while "fr", an empty or unreadable value falls through. Next comes a saved value from
// 1 to 3 (0 and 7 fall through). Last is the active locale, where "fr" falls back to 1.
TEST(FlowLanguage, ExplicitThenEnvironmentThenSaveThenActiveLocale) {
  struct Case {
    std::uint8_t explicit_lang;
    const char* env;
    std::optional<std::int64_t> saved;
    const char* active;
    std::uint8_t lang;
  } cases[] = {
      {2, "pt", 3, "pt", 2},         {0, "es_ES", 3, "en", 2},     {0, "fr", 3, "en", 3},
      {0, "", std::nullopt, "pt", 3}, {0, nullptr, std::nullopt, "fr", 1}, {0, nullptr, std::nullopt, "en", 1},
      {0, nullptr, 0, "es", 2},       {0, nullptr, 7, "en", 1},     {0, "PT-br", 1, "en", 3},
      {0, "\xff", 2, "en", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelmoran::flow::boot::choose_language(c.explicit_lang, c.env, c.saved, c.active), c.lang)
        << int(c.explicit_lang) << " " << (c.env ? c.env : "(unset)") << " " << c.saved.value_or(-1) << " " << c.active;
  }
}

// Keeps the ids in menu order, so the comparisons below check position as well as presence.
std::vector<std::string> ids(const kelmoran::ui::menu::Menu& m) {
  std::vector<std::string> out;
  for (const auto& item : m.items) out.push_back(item.id);
  return out;
}

// "update" goes right after "readme" only when the latest version is newer than the running
// "2026.10.7"; an equal, older or absent latest adds nothing. "rate" sits just before "settings"
// only while unrated.
TEST(FlowMainMenu, OffersUpdateOnlyForANewerVersionAndRateOnlyUnrated) {
  struct Case {
    std::optional<std::string> latest;
    bool rated;
    std::vector<std::string> ids;
  } cases[] = {
      {std::nullopt, false, {"start", "together", "readme", "reverse", "safeguards", "learn", "achievements", "stats", "missions", "editor", "minigames", "shop", "unlocked", "listen", "rate", "settings", "changes"}},
      {"2026.10.8", true, {"start", "together", "readme", "update", "reverse", "safeguards", "learn", "achievements", "stats", "missions", "editor", "minigames", "shop", "unlocked", "listen", "settings", "changes"}},
      {"2026.10.7", false, {"start", "together", "readme", "reverse", "safeguards", "learn", "achievements", "stats", "missions", "editor", "minigames", "shop", "unlocked", "listen", "rate", "settings", "changes"}},
      {"2026.9", true, {"start", "together", "readme", "reverse", "safeguards", "learn", "achievements", "stats", "missions", "editor", "minigames", "shop", "unlocked", "listen", "settings", "changes"}},
  };
  for (const auto& c : cases) {
    MenuSnapshot snap;
    snap.latest_version = c.latest;
    snap.rated = c.rated;
    EXPECT_EQ(ids(kelmoran::flow::build_main_menu(snap, "2026.10.7")), c.ids) << c.latest.value_or("none");
  }
}

// The pack folder need not exist: the menu only builds paths from it and never reads it.
TEST(FlowMainMenu, LabelsAndMusicComeFromTheSnapshot) {
  quorvane::Ctx ctx = ui_test::make_ctx();
  MenuSnapshot snap;
  snap.pack_dir = "/no/such/pack";
  snap.latest_version = "2026.11";
  const auto m = kelmoran::flow::build_main_menu(snap, "2026.10.7");
  // A version ends the line: no full stop after its own dots, nor before the role word.
  const struct {
    const char* lang;
    const char* spoken;
  } updates[] = {
      {"en", "Update available: version 2026.11, you have 2026.10.7, button"},
      {"es", "Actualización disponible: versión 2026.11, tienes la 2026.10.7, botón"},
      {"pt", "Atualização disponível: versão 2026.11, você tem a 2026.10.7, botão"},
  };
  // Item 3 is "update" because "2026.11" is newer, so it follows start, together and readme; its
  // spoken form is checked in each locale.
  for (const auto& u : updates) {
    ctx.i18n.set_locale(u.lang);
    EXPECT_EQ(quorvane::menu::describe(ctx.i18n, m.items.at(3).label.resolve(ctx.i18n), quorvane::menu::kButton,
                                       std::nullopt, std::nullopt),
              u.spoken);
  }
  ctx.i18n.set_locale("en");
  ASSERT_TRUE(m.music.has_value());
  // The music path is "loop.ogg" joined onto pack_dir.
  EXPECT_EQ(std::get<kelmoran::sound::MusicSource::File>(m.music->value()).path, "/no/such/pack/loop.ogg");
  EXPECT_FALSE(m.choose_sound.has_value());  // no "select.ogg": the standard choice sound
  EXPECT_TRUE(m.unannounced);

  // With zero games the label stays bare; otherwise it carries the count, singular at 1.
  const std::pair<std::uint32_t, const char*> counts[] = {
      {0, "Play together"}, {1, "Play together, 1 game open"}, {5, "Play together, 5 games open"}};
  for (const auto& [n, label] : counts) EXPECT_EQ(kelmoran::flow::together_label(n).resolve(ctx.i18n), label);
}

}  // namespace
