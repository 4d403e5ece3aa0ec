#include "together/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace text = kelmoran::together::text;

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

const std::string kAcute = "\xCC\x81";  // U+0301, a combining mark

TEST(TogetherText, Tidy) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"  Ana   Rita  ", "Ana Rita"},
      {"Ana\tRita\nand\xC2\x85" "Bo", "Ana Rita and Bo"},             // tab, line feed, NEL become spaces
      {"Ana\xE2\x80\xA8Rita\xE2\x80\xA9X", "Ana Rita X"},             // line and paragraph separators too
      {"Ana\xC2\xA0Rita", "Ana Rita"},                                // no-break space
      {"Ana\xE2\x80\xAERita\xEF\xBB\xBF", "AnaRita"},                 // RLO and BOM removed
      {"A\xE2\x80\x8B\xE2\x81\xA0" "B\x01\x7F", "AB"},                // zero-width, word joiner, controls
      {"e" + kAcute, "\xC3\xA9"},                                     // composed to NFC
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                             // invalid byte becomes U+FFFD
      {std::string("a\0b", 3), "ab"},                                 // NUL dropped
      {" \t\xE2\x80\x8B ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::tidy(c.in), c.out) << c.in;
}

TEST(TogetherText, CleanName) {
  struct Case {
    std::string in;
    std::string result;  // the name, or the refusal key
    bool ok;
  };
  const std::vector<Case> cases = {
      {" \t\xE2\x80\x8B  ", "t-name-empty", false},
      {"x" + repeat(kAcute, 4), "t-name-weird", false},            // x has no composed form with it
      {"x" + repeat(kAcute, 3), "x" + repeat(kAcute, 3), true},    // the marks count as characters
      {"a" + kAcute + kAcute, "\xC3\xA1" + kAcute, true},          // first mark composes
      {"Al", "Al", true},
      {"A", "t-name-short", false},
      {"e" + kAcute, "t-name-short", false},                         // one character once composed
      {repeat("x", 21), "t-name-long", false},
      {repeat("x", 20), repeat("x", 20), true},
      {repeat("\xC3\xA9", 20), repeat("\xC3\xA9", 20), true},       // counted in characters, not bytes
      {"!!", "t-name-weird", false},
      {"--", "t-name-weird", false},
      {"  Ana    Rita ", "Ana Rita", true},
      {"Ana\nRita", "Ana Rita", true},
      {"Ana\xE2\x80\xAE" "Rita", "AnaRita", true},
      {"\xD9\xA3\xD9\xA4", "\xD9\xA3\xD9\xA4", true},                 // Arabic-Indic digits are numbers
  };
  for (const auto& c : cases) {
    const auto got = text::clean_name(c.in);
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *got : got.error(), c.result) << c.in;
  }
}

TEST(TogetherText, CleanChat) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {repeat("a", 300), repeat("a", 200)},
      {repeat("\xC3\xA9", 300), repeat("\xC3\xA9", 200)},   // characters, not bytes
      {"a" + kAcute + repeat("b", 199) + "c", "\xC3\xA1" + repeat("b", 199)},  // counted after NFC
      {repeat(kAcute, 5), ""},                               // marks alone say nothing
      {"\xEE\x80\x80\xEE\x80\x81", ""},                      // private use
      {"?", "?"},
      {"  hi \n there ", "hi there"},
      {"\xE2\x80\xAE\xE2\x80\x8B", ""},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                      // a currency sign is visible
  };
  for (const auto& c : cases) EXPECT_EQ(text::clean_chat(c.in), c.out) << c.in;
}

TEST(TogetherText, PackName) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"..", std::nullopt},
      {".", std::nullopt},
      {" .. ", std::nullopt},
      {"a/b", std::nullopt},
      {"/etc", std::nullopt},
      {"c:x", std::nullopt},
      {"a\\b", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\xE2\x80\xAE" "b", std::nullopt},
      {"a\xFF", std::nullopt},
      {"", std::nullopt},
      {" \xC2\xA0 ", std::nullopt},
      {repeat("a", 201), std::nullopt},
      {repeat("\xC3\xA9", 100), repeat("\xC3\xA9", 100)},    // 200 bytes
      {"  Rock Pack \xE3\x80\x80", "Rock Pack"},               // ideographic space trimmed
      {"e" + kAcute, "e" + kAcute},                           // not normalised: the folder is named as sent
      {"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(text::pack_name(c.in), c.out) << c.in;
}

}  // namespace
