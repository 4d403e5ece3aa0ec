// The bounded JSON reader every reply from outside goes through.
#include "api/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ApiReadJson, BoundsSizeAndDepthAndPlacesProblems) {
  const struct {
    std::string label;
    std::string text;
    std::size_t max_bytes;
    std::optional<std::string> error;  // nullopt: reads
  } cases[] = {
      {"an object", R"( {"a": [1, 2.5, "x", null, true]} )", 1000, std::nullopt},
      {"exactly the size bound", "[1]", 3, std::nullopt},
      {"over the size bound", "[1] ", 3, "the reply is larger than 3 bytes"},
      {"at the depth bound", nested(64), 1000, std::nullopt},
      {"past the depth bound", nested(65), 1000, "the JSON nests deeper than 64 levels"},
      {"far past it, unterminated", std::string(200000, '['), 1 << 20, "the JSON nests deeper than 64 levels"},
      {"objects count too", std::string(65 * 6, ' ').replace(0, 0, [] {
         std::string s;
         for (int i = 0; i < 65; ++i) s += "{\"a\":";
         return s;
       }()),
       1 << 20, "the JSON nests deeper than 64 levels"},
      {"left open on line 2", "[1,\n 2", 1000,
       "syntax error while parsing array - unexpected end of input; expected ']' at line 2 column 3"},
      {"trailing text", "{} x", 1000,
       "syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input at line 1 column 4"},
      {"empty", "", 1000,
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto result = kelmoran::api::read_json(c.text, c.max_bytes);
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error(), (kelmoran::api::ApiError{*c.error, 0})) << c.label;
    }
  }
}

}  // namespace
