// The state's readers of outside text: numbers and path names.
#include "state/text_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace text = kelmoran::state::text;

// Each case pairs an input with its expected parse: signs, missing digits on one side of the
// point, exponents and spelled infinities are accepted, overflow goes to plus or minus infinity
// and underflow to 0, while empty, hex, comma, leading space, doubled sign and digit separators
// give no value.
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
  // NaN compares unequal to itself, so it is checked with isnan instead of in the table.
  EXPECT_TRUE(std::isnan(*text::parse_f64("NaN")));
}

TEST(StateText, PathNames) {
  EXPECT_EQ(text::last_name("/a/b/"), "b");
  EXPECT_EQ(text::last_name("/a/b"), "b");
  EXPECT_EQ(text::last_name("/"), "");
  EXPECT_EQ(text::last_name("a/.."), "");
  EXPECT_TRUE(text::same_path("/a/b/", "/a/./b"));
  EXPECT_FALSE(text::same_path("/a/b", "/a/c"));
}
