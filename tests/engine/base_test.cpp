// The engine's base: the one UTF-8 checker and lossy decoder, saturating arithmetic and
// lower-casing that the engine and the game share.
#include "base/case.hpp"
#include "base/saturating.hpp"
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace base = quorvane::base;

// Each row pairs an input with its lossy output and its validity. A lead byte followed by
// continuations that are still valid for it collapses into a single U+FFFD, as in the cut
// three-byte row. A byte that cannot begin a sequence, or cannot continue the one begun, is
// replaced on its own. That is why the overlong, surrogate and above-range rows get one
// replacement per byte.
TEST(BaseUtf8, LossyDecodingReplacesEachMaximalBadSubpartOnce) {
  // r holds the encoded replacement character, so expected outputs can be built by concatenation,
  // such as "a" + r + "b" for a sequence cut after two bytes.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"", "", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5", true},  // outside the BMP
      {"\xEF\xBF\xBD", r, true},                      // a real replacement character stays valid
      {"a\xE2\x82" "b", "a" + r + "b", false},        // truncated three-byte sequence: one, not two
      {"caf\xE9", "caf" + r, false},                  // Latin-1
      {"\xF0\x9F\x8E", r, false},                     // truncated four-byte sequence at the end
      {"\xC0\xAF", r + r, false},                     // overlong: C0 never begins a sequence
      {"\xE0\x80\xAF", r + r + r, false},             // overlong three-byte form
      {"\xED\xA0\x80", r + r + r, false},             // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, false},     // above U+10FFFF
      {"\x80\xBF", r + r, false},                     // stray continuation bytes, one each
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC", false},  // a cut sequence before a whole one
  };
  for (const auto& c : cases) {
    // The decoder and the checker are run on the same row, so they cannot disagree about what
    // counts as valid. The streamed input names the failing row.
    EXPECT_EQ(base::utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(base::is_valid_utf8(c.in), c.valid) << c.in;
  }
}

TEST(BaseUtf8, DecoderStepsOverWhatItReplaced) {
  // Bytes: 'a' at 0, a lead and one continuation at 1–2, 'b' at 3, and a two-byte sequence at 4–5,
  // six bytes in all.
  const std::string s = "a\xE2\x82" "b\xC3\xA9";
  std::size_t pos = 0;
  // Each step records the decoded code point and the position the decoder left pos at afterwards.
  std::vector<std::pair<char32_t, std::size_t>> steps;
  while (pos < s.size()) {
    // next_code_point reads at pos and moves pos past everything it consumed. The loop ends only
    // because pos grows on every call.
    const char32_t cp = base::next_code_point(s, pos);
    steps.emplace_back(cp, pos);
  }
  // Trace: 'a' ends at 1. The cut sequence at bytes 1–2 is one replacement ending at 3, not two.
  // 'b' ends at 4. The two-byte sequence decodes to 0xE9 and ends at 6, the string's length.
  const std::vector<std::pair<char32_t, std::size_t>> expected{{U'a', 1}, {0xFFFD, 3}, {U'b', 4}, {0xE9, 6}};
  EXPECT_EQ(steps, expected);

  std::string out;
  // append_utf8 encodes 0x41 as one byte and 0x20AC as three. It writes the replacement encoding
  // for the surrogate 0xD800 and for 0x110000, one past the last code point.
  for (const char32_t cp : {char32_t{0x41}, char32_t{0x20AC}, char32_t{0xD800}, char32_t{0x110000}}) base::append_utf8(out, cp);
  EXPECT_EQ(out, "A\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(BaseUtf8, TrimmingRemovesOnlyWellFormedWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Play \t\n", "Play"},
      {"\xC2\xA0\xE3\x80\x80Shop\xE2\x80\xA9", "Shop"},
      {"\xE2\x80\x8BZero", "\xE2\x80\x8BZero"},  // a zero-width space is not white space
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // an overlong space is not a space
      {" \xFF ", "\xFF"},
      {" \t ", ""},
  };
  // Only well-formed white-space code points are stripped, at both ends. An invalid byte stays
  // even when the spaces around it go, and input made only of white space trims to an empty
  // string.
  for (const auto& c : cases) EXPECT_EQ(base::trim_white_space(c.in), c.out) << c.in;
}

TEST(BaseSaturating, ConversionsStopAtTheEnds) {
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  // NaN has no integer counterpart and converts to 0.
  EXPECT_EQ(base::saturating_cast<std::int64_t>(std::nan("")), 0);
  // 9.3e18 is above the int64 maximum of about 9.22e18, so it clamps instead of being undefined.
  EXPECT_EQ(base::saturating_cast<std::int64_t>(9.3e18), i64max);
  EXPECT_EQ(base::saturating_cast<std::int64_t>(-1e300), i64min);
  EXPECT_EQ(base::saturating_cast<std::int64_t>(-2.9), -2);  // truncates toward zero
  EXPECT_EQ(base::saturating_cast<std::uint64_t>(1e300), std::numeric_limits<std::uint64_t>::max());
  // A negative value converted to an unsigned type stops at 0.
  EXPECT_EQ(base::saturating_cast<std::uint64_t>(-5.0), 0u);
  EXPECT_EQ(base::saturating_cast<std::int32_t>(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::int32_t>::max());
  // saturating_round rounds halves away from zero: -2.5 gives -3 and 2.5 gives 3, not the even
  // neighbour.
  EXPECT_EQ(base::saturating_round<std::int64_t>(-2.5), -3);
  EXPECT_EQ(base::saturating_round<std::int64_t>(2.5), 3);
  // saturating_from converts between integer types: the size_t maximum exceeds the int64 maximum
  // and clamps to it.
  EXPECT_EQ(base::saturating_from<std::int64_t>(std::numeric_limits<std::size_t>::max()), i64max);
  EXPECT_EQ(base::saturating_from<std::uint8_t>(-1), 0u);
  // 300 does not fit in uint8 and clamps to 255. The -1 above clamps to 0.
  EXPECT_EQ(base::saturating_from<std::uint8_t>(300), 255u);
}

TEST(BaseSaturating, ArithmeticStopsAtTheEnds) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto umax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(base::saturating_add<std::int64_t>(max, 1), max);
  EXPECT_EQ(base::saturating_add<std::int64_t>(min, -1), min);
  EXPECT_EQ(base::saturating_add<std::int64_t>(5, -7), -2);
  EXPECT_EQ(base::saturating_add<std::uint64_t>(umax, 1), umax);
  // The same rules hold for the narrower int32.
  EXPECT_EQ(base::saturating_add<std::int32_t>(std::numeric_limits<std::int32_t>::min(), -1),
            std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(base::saturating_sub<std::int64_t>(min, 1), min);
  EXPECT_EQ(base::saturating_sub<std::int64_t>(max, -1), max);
  // Unsigned subtraction below zero stops at 0 and does not wrap to the maximum.
  EXPECT_EQ(base::saturating_sub<std::uint64_t>(1, 2), 0u);
  EXPECT_EQ(base::saturating_mul<std::int64_t>(max, 2), max);
  // max × -2 is about -1.8e19, below min, so the result is min.
  EXPECT_EQ(base::saturating_mul<std::int64_t>(max, -2), min);
  // min × -1 would be 2^63, one above max, so it clamps to max.
  EXPECT_EQ(base::saturating_mul<std::int64_t>(min, -1), max);
  EXPECT_EQ(base::saturating_mul<std::int64_t>(-4, 3), -12);
}

TEST(BaseCase, LowerCasing) {
  // ascii_lower changes only the bytes A–Z and leaves every other byte as it is.
  EXPECT_EQ(base::ascii_lower("OGG.Flac-PT_br"), "ogg.flac-pt_br");
  EXPECT_EQ(base::ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // ASCII only: É stays
  // lower maps one code point beyond ASCII, such as Latin and Greek capitals. Characters without
  // case, like digits, come back unchanged.
  EXPECT_EQ(base::lower(U'\u00C9'), U'\u00E9');
  EXPECT_EQ(base::lower(U'\u03A3'), U'\u03C3');
  EXPECT_EQ(base::lower(U'7'), U'7');
}
