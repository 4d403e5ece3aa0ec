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
      {"a NUL byte, which the library would take for the end", std::string("[1,\n 2]\0 x", 10), 1000,
       "the JSON holds a NUL byte at line 2 column 4"},
      {"a problem after an unholdable number keeps its place", "[1e400, x]", 1000,
       "syntax error while parsing value - invalid literal; last read: '[null , x' at line 1 column 9"},
  };
  for (const auto& c : cases) {
    const auto result = kelmoran::api::read_json(c.text, c.max_bytes);
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error().message, *c.error) << c.label;
    }
    // The check without a tree judges alike.
    EXPECT_EQ(kelmoran::api::check_json(c.text, c.max_bytes).has_value(), result.has_value()) << c.label;
  }
}

// A value the library cannot hold spoils only its own member: it reads as null, which every
// lenient reader takes as the wrong type.
TEST(ApiReadJson, ValuesTheLibraryCannotHoldReadAsNull) {
  const std::string digits5000(5000, '7');
  const struct {
    std::string text;
    std::string read;  // as dumped
  } cases[] = {
      {R"({"a":1e400,"b":2})", R"({"a":null,"b":2})"},
      {R"([-1e400,1E+999,1e-400,2e308])", "[null,null,0.0,null]"},
      {"[" + digits5000 + ",-" + digits5000 + ",3]", "[null,null,3]"},
      {R"({"s":"x\ud800y","t":"ok"})", R"({"s":null,"t":"ok"})"},
      {R"(["\udc00","\ud800\ud800","\ud800x"])", "[null,null,null]"},
      {R"(["\ud83d\ude00"])", "[\"\xF0\x9F\x98\x80\"]"},
      {R"({"k\ud800":1,"n":2})", "{\"k\xEF\xBF\xBD\":1,\"n\":2}"},
      // An escaped backslash before "ud800" is no escape of a surrogate.
      {R"(["a\\ud800"])", R"(["a\\ud800"])"},
      {R"({"a":[{"b":1e400}],"c":"\ud800","d":{"e":"\udfff"}})", R"({"a":[{"b":null}],"c":null,"d":{"e":null}})"},
  };
  for (const auto& c : cases) {
    const auto result = kelmoran::api::read_json(c.text);
    ASSERT_TRUE(result.has_value()) << c.text.substr(0, 80) << ": " << result.error().message;
    EXPECT_EQ(result->dump(), c.read) << c.text.substr(0, 80);
  }
  // A long integer within a double's range is still a number.
  const auto long_integer = kelmoran::api::read_json(std::string(300, '9'));
  ASSERT_TRUE(long_integer.has_value());
  EXPECT_TRUE(long_integer->is_number_float());
}

// A lone surrogate spoils only its member, but a string that is not JSON for another reason too
// still makes the whole reply not JSON, for the tree reader and the check alike.
TEST(ApiReadJson, ALoneSurrogateHidesNoOtherFaultOfItsString) {
  const std::string cases[] = {
      "[\"\\ud800\x99\"]",       // a byte that is not UTF-8
      "[\"\\ud800\x01\"]",       // a raw control character
      R"(["\ud800\x"])",           // an escape JSON does not have
      "{\"a\":\"\\ud800\xC0\x80\"}",  // an overlong encoding
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(kelmoran::api::read_json(text).has_value()) << text;
    EXPECT_FALSE(kelmoran::api::check_json(text, 1000).has_value()) << text;
  }
}

// The reader's description quotes what it stopped at: from a hostile reply that is megabytes of
// raw bytes. The player and the log get a short clean text, the place kept whole.
TEST(ApiReadJson, AProblemsTextIsCleanedAndCut) {
  const std::string text = "[\"" + std::string(4 << 20, 'a') + "\x01\xff" + std::string(1 << 20, 'b') + "\"]";
  const auto result = kelmoran::api::read_json(text);
  ASSERT_FALSE(result.has_value());
  const std::string& message = result.error().message;
  EXPECT_LE(message.size(), 300u) << message.substr(0, 300);
  EXPECT_TRUE(message.ends_with(" at line 1 column 4194307")) << message;
  for (const char c : message) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << message;
}

}  // namespace
