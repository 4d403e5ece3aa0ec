/*
 * Tests the audio cue messages that are exchanged as JSON. Each cue kind is written as an object
 * tagged by "k", with its members in field order, and finite values must read back equal. The
 * reader takes both the object form and a positional array form, with strict checks on member
 * types, id range and member count. Numbers are rounded to the nearest float, and pack source
 * names are checked before they are turned into file paths.
 */
#include "game/cue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using kelmoran::game::stage::Cue;
using kelmoran::game::stage::CueGain;
using kelmoran::game::stage::CuePause;
using kelmoran::game::stage::CuePlay;
using kelmoran::game::stage::CueRate;
using kelmoran::game::stage::CueStop;
using nlohmann::ordered_json;

TEST(Cue, WrittenTaggedByKInFieldOrder) {
  struct Case {
    Cue cue;
    const char* json;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Floats are widened to double when written, so 0.02f prints as 0.019999999552965164, while
  // infinity and NaN have no JSON number form and come out as null.
  const std::vector<Case> cases = {
      {Cue{CuePlay{3, "fail", 1.0f, 1.0f, false}},
       R"({"k":"play","id":3,"src":"fail","rate":1.0,"gain":1.0,"looping":false})"},
      {Cue{CueStop{3, 0.5f}}, R"({"k":"stop","id":3,"fade":0.5})"},
      {Cue{CueStop{7, 0.02f}}, R"({"k":"stop","id":7,"fade":0.019999999552965164})"},
      {Cue{CueRate{4294967295u, 1.3f, 0.5f}}, R"({"k":"rate","id":4294967295,"rate":1.2999999523162842,"ramp":0.5})"},
      {Cue{CueGain{1, inf, std::nanf("")}}, R"({"k":"gain","id":1,"gain":null,"ramp":null})"},
      {Cue{CuePause{9, true}}, R"({"k":"pause","id":9,"paused":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cue.serialize().dump(), c.json);
    // Everything finite reads back as it was written.
    if (std::string(c.json).find("null") == std::string::npos) {
      const auto back = Cue::deserialize(ordered_json::parse(c.json));
      ASSERT_TRUE(back) << c.json << ": " << back.error();
      EXPECT_EQ(*back, c.cue) << c.json;
    }
  }
}

TEST(Cue, ReaderAcceptsAndRejects) {
  struct Case {
    const char* json;
    bool ok;
  };
  // The cases show that an id must be a plain non-negative integer that fits in 32 bits, since
  // 4294967295 passes but 4294967296, -1, 1.0 and 1e0 fail. Float members accept integers, other
  // members need their exact JSON type, and an array must hold the tag and then exactly the kind's
  // members.
  const std::vector<Case> cases = {
      {R"({"k":"gain","id":1,"gain":1,"ramp":0})", true},        // integers for floats
      {R"({"k":"gain","id":1.0,"gain":1,"ramp":0})", false},     // id with a fraction
      {R"({"k":"gain","id":1e0,"gain":1,"ramp":0})", false},     // id with an exponent
      {R"({"k":"gain","id":1,"gain":1})", false},                // ramp missing
      {R"({"k":"stop","id":1,"fade":0,"x":5})", true},           // unknown member ignored
      {R"({"k":"Stop","id":1,"fade":0})", false},                // tag is case-sensitive
      {R"({"k":5,"id":1,"fade":0})", false},
      {R"({"id":1,"fade":0})", false},
      {R"({"k":"stop","id":-1,"fade":0})", false},
      {R"({"k":"stop","id":4294967296,"fade":0})", false},
      {R"({"k":"stop","id":4294967295,"fade":0})", true},
      {R"({"k":"stop","id":1,"fade":null})", false},
      {R"({"k":"stop","id":1,"fade":"0"})", false},
      {R"({"k":"pause","id":1,"paused":1})", false},
      {R"({"k":"pause","id":1,"paused":false})", true},
      {R"({"k":"play","id":1,"src":5,"rate":1,"gain":1,"looping":false})", false},
      {R"({"k":"play","id":1,"src":"a2","rate":1,"gain":1,"looping":false})", true},
      {R"({"k":"play","id":1,"src":"a2","rate":1e300,"gain":-1e300,"looping":true})", true},
      {R"(["stop",1,0.5])", true},                                // array form
      {R"(["stop",1])", false},                                   // too few
      {R"(["stop",1,0.5,2])", false},                             // too many
      {R"([])", false},
      {R"("stop")", false},
      {R"(null)", false},
      {R"(3)", false},
  };
  for (const auto& c : cases) {
    const auto j = ordered_json::parse(c.json);
    EXPECT_EQ(Cue::deserialize(j).has_value(), c.ok) << c.json;
    // Each case is read both as ordered_json and as plain json, and both must give the same
    // verdict.
    EXPECT_EQ(Cue::deserialize(nlohmann::json::parse(c.json)).has_value(), c.ok) << c.json;
  }
}

TEST(Cue, NumbersRoundToTheNearestFloat) {
  const auto gain = [](const char* json) {
    const auto c = Cue::deserialize(ordered_json::parse(json));
    EXPECT_TRUE(c) << json;
    return std::get<CueGain>(c->value).gain;
  };
  EXPECT_EQ(gain(R"({"k":"gain","id":1,"gain":1.3,"ramp":0})"), 1.3f);
  EXPECT_EQ(gain(R"({"k":"gain","id":1,"gain":1e300,"ramp":0})"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(gain(R"({"k":"gain","id":1,"gain":-1e300,"ramp":0})"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(gain(R"({"k":"gain","id":1,"gain":3.4028235e38,"ramp":0})"), std::numeric_limits<float>::max());
  EXPECT_EQ(gain(R"({"k":"gain","id":1,"gain":18446744073709551615,"ramp":0})"), 18446744073709551615.0f);
  EXPECT_EQ(gain(R"({"k":"gain","id":1,"gain":-7,"ramp":0})"), -7.0f);
}

TEST(Cue, PartnerPackSourceNames) {
  struct Case {
    const char* src;
    bool ok;
  };
  // Accepted names use letters, digits and underscores, with single slashes between non-empty
  // parts and at most 31 bytes. An empty name, a leading or trailing slash, a doubled slash, dots,
  // spaces, backslashes, non-ASCII bytes and 32 bytes are all refused.
  const std::vector<Case> cases = {
      {"nlevel", true},
      {"a2", true},
      {"sub/dir_1/x", true},
      {"", false},
      {"/etc/passwd", false},       // would replace the pack folder
      {"/x", false},
      {"x/", false},
      {"a//b", false},
      {"../x", false},
      {"..", false},
      {"a.b", false},
      {"a b", false},
      {"\xc3\xa9t\xc3\xa9", false},  // non-ASCII letters
      {"abcdefghijklmnopqrstuvwxyz01234", true},    // 31 bytes
      {"abcdefghijklmnopqrstuvwxyz012345", false},  // 32 bytes
      {"a\\b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelmoran::game::stage::valid_pack_source(c.src), c.ok) << c.src;
  }
  // A valid source is joined under the pack folder and given a .ogg extension, while an invalid
  // one yields an empty result instead of a path.
  EXPECT_EQ(*kelmoran::game::stage::pack_source_file("/packs/p", "sub/x"), "/packs/p/sub/x.ogg");
  EXPECT_FALSE(kelmoran::game::stage::pack_source_file("/packs/p", "/etc/passwd"));
}

}  // namespace
