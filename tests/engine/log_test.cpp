/*
 * Tests the log module's filter, output style and record writing. Filter::parse reads a
 * comma-separated spec in which a bare level sets the default and target=level sets a target's
 * level. level_for picks the level for a target, and enabled compares a record's level with it.
 * parse_style maps exact words to Style. write hands each record to the sink installed by
 * set_sink, with control characters escaped in its message.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <vector>

using quorvane::log::Filter;
using quorvane::log::Level;

// The longest matching prefix wins only where it ends at a "::" boundary or the whole target. So
// "webrtcx" and "quorvane::audiox" fall back to the default Info, and "quorvane::audio::decode"
// inherits Warn from "quorvane::audio".
TEST(LogFilter, LongestPrefixWinsAndOnlyAtPathBoundaries) {
  const Filter f = Filter::parse("info,webrtc=error,quorvane::audio=warn,quorvane::audio::engine=debug");
  struct Case {
    const char* target;
    Level level;
  } cases[] = {
      {"kelmoran::flow", Level::Info},
      {"webrtc", Level::Error},
      {"webrtc::ice", Level::Error},
      {"webrtcx", Level::Info},
      {"quorvane::audio", Level::Warn},
      {"quorvane::audio::decode", Level::Warn},
      {"quorvane::audio::engine", Level::Debug},
      {"quorvane::audio::engine::x", Level::Debug},
      {"quorvane::audiox", Level::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(f.level_for(c.target), c.level) << c.target;
}

// An unknown level word such as "loud" drops only that entry, leaving the default debug. "off"
// disables even errors, and an empty spec means Info.
TEST(LogFilter, BadWordsAreSkippedAndEmptyMeansInfo) {
  EXPECT_EQ(Filter::parse("").level_for("x"), Level::Info);
  EXPECT_EQ(Filter::parse("debug,x=loud").level_for("x"), Level::Debug);
  EXPECT_FALSE(Filter::parse("off").enabled(Level::Error, "x"));
  EXPECT_TRUE(Filter::parse("warn").enabled(Level::Error, "x"));
  EXPECT_FALSE(Filter::parse("warn").enabled(Level::Info, "x"));
}

TEST(LogStyle, ExactWordsOnly) {
  EXPECT_EQ(quorvane::log::parse_style("never"), quorvane::log::Style::Never);
  EXPECT_EQ(quorvane::log::parse_style("always"), quorvane::log::Style::Always);
  EXPECT_EQ(quorvane::log::parse_style("NEVER"), quorvane::log::Style::Auto);
  // Matching is case-sensitive, and any other word, or nullptr, gives Auto.
  EXPECT_EQ(quorvane::log::parse_style(nullptr), quorvane::log::Style::Auto);
}

// The sink is reset to nullptr before the checks. Newline, CR and 0x01 are written as the escapes
// \n, \r and \x01, so one write stays one record.
TEST(LogWrite, ControlCharactersCannotSplitARecord) {
  std::vector<quorvane::log::Record> seen;
  quorvane::log::set_sink([&](const quorvane::log::Record& r) { seen.push_back(r); });
  quorvane::log::write(Level::Warn, "kelmoran::api", "bad\nINFO forged: line\r\x01");
  quorvane::log::set_sink(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "bad\\nINFO forged: line\\r\\x01");
}
