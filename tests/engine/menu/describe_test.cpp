// The spoken sentence of a menu item: label, role word, value, position.
#include "menu/describe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

using quorvane::menu::describe;

// describe joins label, role word, value and a one-based position "index+1 of total" with ", ". An
// unknown role number (7, 255) adds no role word, and an empty value still leaves its empty slot.
// The largest int64 index prints as 9223372036854775808 without overflowing. The directory has no
// files, yet the English words still resolve.
TEST(MenuDescribe, LabelRoleValuePosition) {
  const auto i18n = quorvane::i18n::I18n::load("/nonexistent", "en");
  using Pos = std::pair<std::int64_t, std::int64_t>;
  struct Case {
    const char* label;
    std::uint8_t role;
    std::optional<std::string_view> value;
    std::optional<Pos> position;
    const char* text;
  } cases[] = {
      {"Volume", quorvane::menu::kSlider, "0.8", Pos{1, 4}, "Volume, slider, 0.8, 2 of 4"},
      {"Back", quorvane::menu::kButton, std::nullopt, std::nullopt, "Back, button"},
      {"Score: 12", 7, std::nullopt, Pos{0, 3}, "Score: 12, 1 of 3"},
      {"Name", quorvane::menu::kEdit, "", Pos{0, 2}, "Name, edit field, , 1 of 2"},
      {"", 255, std::nullopt, std::nullopt, ""},
      {"Music", quorvane::menu::kCheckbox, "checked", std::nullopt, "Music, check box, checked"},
      {"Big", 7, std::nullopt, Pos{std::numeric_limits<std::int64_t>::max(), 1},
       "Big, 9223372036854775808 of 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(i18n, c.label, c.role, c.value, c.position), c.text) << c.text;
  }
}

TEST(MenuDescribe, GameLocaleRedefinesWordsForItsLanguageOnly) {
  const auto dir = std::filesystem::temp_directory_path() / "kelmoran-describe-test";
  std::filesystem::create_directories(dir);
  // The pattern receives $index already one-based: index 0 is spoken as "item 1 of 2".
  std::ofstream(dir / "en.ftl") << "role-slider = fader\nmenu-position = item { $index } of { $total }\n";
  std::ofstream(dir / "es.ftl") << "x = y\n";
  auto i18n = quorvane::i18n::I18n::load(dir, "en");
  EXPECT_EQ(describe(i18n, "Volume", quorvane::menu::kSlider, "1", std::pair<std::int64_t, std::int64_t>{0, 2}),
            "Volume, fader, 1, item 1 of 2");
  ASSERT_TRUE(i18n.set_locale("es"));
  EXPECT_EQ(describe(i18n, "Volumen", quorvane::menu::kSlider, "1", std::pair<std::int64_t, std::int64_t>{0, 2}),
            "Volumen, control deslizante, 1, 1 de 2");
  std::filesystem::remove_all(dir);
}
