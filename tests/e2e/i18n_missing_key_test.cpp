// Every text the game speaks must exist in the locale files: a lookup of an unknown key during
// an end-to-end run fails that test.
#include "e2e/driver.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

TEST(GameLocalisation, AMissingKeyFailsTheRun) {
  EXPECT_NONFATAL_FAILURE(
      {
        e2e::Driver game;
        game.frames(1);
        EXPECT_EQ(game.ctx().i18n.t("no-such-key"), "no-such-key");
      },
      "i18n: missing key \"no-such-key\"");
}

TEST(GameLocalisation, StartsInEachLanguageWithItsOwnTexts) {
  struct Case {
    const char* lang;
    const char* role_button;
  } cases[] = {{"en", "button"}, {"es", "botón"}, {"pt", "botão"}};
  for (const auto& c : cases) {
    e2e::Driver::Options options;
    options.lang = c.lang;
    e2e::Driver game(options);
    game.frames(1);
    EXPECT_EQ(game.ctx().i18n.current(), c.lang);
    EXPECT_EQ(game.ctx().i18n.t("role-button"), c.role_button);
    EXPECT_EQ(game.ctx().i18n.t("window-title"), "Kelmoran");
    EXPECT_FALSE(game.logged("i18n:")) << c.lang;  // the locales load without a warning
  }
}
