// The shared readers of outside text: lossy UTF-8, white space, numbers and path names.
#include "state/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace text = kelmoran::state::text;

TEST(StateText, LossyUtf8ReplacesEachMaximalBadSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"\xEF\xBF\xBD", r, true},               // a real replacement character stays valid
      {"caf\xE9", "caf" + r, false},           // Latin-1
      {"\xE2\x82" "A", r + "A", false},         // truncated three-byte sequence: one replacement
      {"\xF0\x9F\x8E", r, false},              // truncated four-byte sequence at the end
      {"\xC0\xAF", r + r, false},              // overlong lead byte
      {"\xED\xA0\x80", r + r + r, false},      // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, false},  // above U+10FFFF
      {"\x80", r, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(text::is_valid_utf8(c.in), c.valid) << c.in;
  }
}

TEST(StateText, NumbersAsPeopleWriteThem) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    std::optional<double> out;
  } cases[] = {
      {"12", 12.0},  {"+12", 12.0},     {"-1.5", -1.5},  {"1.", 1.0},     {".5", 0.5},      {"1e3", 1000.0},
      {"2.5E-1", 0.25}, {"inf", inf},   {"-Infinity", -inf}, {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0},
      {"", {}},      {".", {}},         {"1e", {}},      {"0x10", {}},    {"1,5", {}},      {" 1", {}},
      {"++1", {}},   {"nan(1)", {}},    {"1_000", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::parse_f64(c.in), c.out) << c.in;
  EXPECT_TRUE(std::isnan(*text::parse_f64("NaN")));
  EXPECT_EQ(text::trim("\xC2\xA0\t x y \xE3\x80\x80\n"), "x y");
  EXPECT_EQ(text::round_saturating(-2.5), -3);
  EXPECT_EQ(text::round_saturating(std::nan("")), 0);
  EXPECT_EQ(text::round_saturating(9.3e18), std::numeric_limits<std::int64_t>::max());
}

TEST(StateText, PathNames) {
  EXPECT_EQ(text::last_name("/a/b/"), "b");
  EXPECT_EQ(text::last_name("/a/b"), "b");
  EXPECT_EQ(text::last_name("/"), "");
  EXPECT_EQ(text::last_name("a/.."), "");
  EXPECT_TRUE(text::same_path("/a/b/", "/a/./b"));
  EXPECT_FALSE(text::same_path("/a/b", "/a/c"));
}
