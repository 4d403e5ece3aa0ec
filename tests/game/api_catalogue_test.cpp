// The catalogue: its lenient reader as a table of entries, the forms a reply may take, the price
// rule, and list_packs against tools/packserver.
#include "api/catalogue.hpp"
#include "api/rate.hpp"
#include "game/api_packserver.hpp"
#include "game/api_zip_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelmoran::api {
// Lives in RemotePack's namespace so GoogleTest finds it by argument-dependent lookup and prints
// failing values field by field, with none for an empty rating.
void PrintTo(const RemotePack& p, std::ostream* os) {
  *os << "RemotePack{\"" << p.name << "\", bpm \"" << p.bpm << "\", author \"" << p.author << "\", levels " << p.levels
      << ", rating " << (p.rating ? std::to_string(*p.rating) : "none") << ", ratings " << p.number_of_ratings << "}";
}
}  // namespace kelmoran::api

namespace {

using kelmoran::api::RemotePack;
using kelmoran::testing::PackServer;
using test_support::ScopedEnv;

// Arguments come in a different order from the fields: pack(name, levels, rating, ratings, bpm,
// author) builds RemotePack{name, bpm, author, levels, rating, ratings}, so most rows need only a
// name and levels.
RemotePack pack(std::string name, std::uint64_t levels = 0, std::optional<double> rating = std::nullopt,
                std::uint32_t ratings = 0, std::string bpm = "", std::string author = "") {
  return RemotePack{std::move(name), std::move(bpm), std::move(author), levels, rating, ratings};
}

// Counts accept numbers or trimmed numeric text: halves round up ("12.5" gives 13, ratings "2.5"
// give 3), negatives become 0, and values past the range clamp, so 1e12 ratings give UINT32_MAX.
// Non-finite ratings become none, while 7 and -1 are kept as given. A wrong type for any field
// leaves its default.
TEST(ApiRemotePack, EntriesAreReadLenientlyOrDropped) {
  const struct {
    std::string element;
    std::optional<RemotePack> result;
  } cases[] = {
      {R"({"name":"Rock","bpm":"500,500,","author":"Ana","levels":2,"rating":4.5,"numberOfRatings":10})",
       pack("Rock", 2, 4.5, 10, "500,500,", "Ana")},
      {R"({"name":"Jazz","levels":"12.5","rating":"4.25","numberOfRatings":3})", pack("Jazz", 13, 4.25, 3)},
      {R"({"name":"Pop","levels":" 7 ","rating":" 1e0 ","numberOfRatings":"2.5"})", pack("Pop", 7, 1.0, 3)},
      {R"({"name":"Pop","levels":-3})", pack("Pop", 0)},
      {R"({"name":"Pop","levels":2.5})", pack("Pop", 3)},
      {R"({"name":"Pop","levels":-2.5})", pack("Pop", 0)},
      {R"({"name":"Pop","levels":"many"})", pack("Pop", 0)},
      {R"({"name":"Pop","levels":true,"rating":null,"numberOfRatings":[1]})", pack("Pop", 0)},
      {R"({"name":"Pop","levels":1e300})", pack("Pop", UINT64_MAX)},
      {R"({"name":"Pop","levels":18446744073709551615})", pack("Pop", UINT64_MAX)},
      {R"({"name":"Pop","numberOfRatings":1e12})", pack("Pop", 0, std::nullopt, UINT32_MAX)},
      {R"({"name":"Pop","rating":"NaN"})", pack("Pop")},
      {R"({"name":"Pop","rating":"inf"})", pack("Pop")},
      {R"({"name":"Pop","rating":"1e999"})", pack("Pop")},
      {R"({"name":"Pop","rating":7})", pack("Pop", 0, 7.0)},
      {R"({"name":"Pop","rating":-1})", pack("Pop", 0, -1.0)},
      {R"({"name":"Pop","bpm":500,"author":{"a":1}})", pack("Pop")},
      {R"({"name":" ..","levels":1})", pack(" ..", 1)},
      {R"({"name":"End."})", pack("End.")},
      // Dropped: no usable name, or not an object.
      {R"({"levels":3})", std::nullopt},
      {R"({"name":42})", std::nullopt},
      {R"({"name":""})", std::nullopt},
      {R"({"name":"   "})", std::nullopt},
      {R"({"name":"."})", std::nullopt},
      {R"({"name":".."})", std::nullopt},
      {R"({"name":"a/b"})", std::nullopt},
      {R"({"name":"a\\b"})", std::nullopt},
      {R"({"name":"a:b"})", std::nullopt},
      {R"({"name":"a\tb"})", std::nullopt},
      {R"({"name":"save.kelmoran"})", std::nullopt},
      {R"(["Rock"])", std::nullopt},
      {R"("Rock")", std::nullopt},
  };
  // An entry is dropped when its name is missing, not text, blank, "." or "..", holds a slash,
  // backslash, colon or tab, or is the reserved save name; " .." and "End." are kept.
  for (const auto& c : cases) {
    // The element is parsed here with nlohmann::json, so only from_json's leniency is under test.
    const auto result = RemotePack::from_json(nlohmann::json::parse(c.element));
    EXPECT_EQ(result, c.result) << c.element;
  }
}

// packs may be an array or JSON text holding an array, which is parsed again; any other shape
// gives an empty list, not an error. Bad entries inside the array are skipped one by one and the
// rest keep their order.
TEST(ApiReadCatalogue, ThePacksListInEveryFormItMayTake) {
  const struct {
    std::string label;
    std::string body;
    std::vector<std::string> names;  // in order
    std::string error;               // non-empty: fails with this message
  } cases[] = {
      {"an array, bad entries skipped",
       R"({"packs":[{"name":"B"},{"name":".."},7,{"name":"A"},{"name":"C","levels":"x"}]})", {"B", "A", "C"}, ""},
      {"JSON text holding an array", R"({"packs":"[{\"name\":\"Jazz\",\"levels\":4}]"})", {"Jazz"}, ""},
      {"JSON text holding an object", R"({"packs":"{\"name\":\"Jazz\"}"})", {}, ""},
      {"no packs", R"({"other":[{"name":"A"}]})", {}, ""},
      {"packs an object", R"({"packs":{"name":"A"}})", {}, ""},
      {"packs a number", R"({"packs":3})", {}, ""},
      {"an empty object", "{}", {}, ""},
      {"an array", R"([{"name":"A"}])", {}, ""},
      {"JSON text left open", R"({"packs":"[{\"name\":\"Jazz\"}"})", {},
       "syntax error while parsing array - unexpected end of input; expected ']' at line 1 column 17"},
      {"JSON text nested too deep", R"({"packs":")" + std::string(100, '[') + R"("})", {},
       "the JSON nests deeper than 64 levels"},
      {"not JSON", "<html>", {}, "syntax error while parsing value - invalid literal; last read: '<' at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto result = kelmoran::api::read_catalogue(c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value()) << c.label;
      // A failed parse keeps the JSON library's message, or the depth message, with status 0.
      EXPECT_EQ(result.error(), (kelmoran::api::ApiError{c.error, 0})) << c.label;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error().message;
    std::vector<std::string> names;
    for (const auto& p : *result) names.push_back(p.name);
    EXPECT_EQ(names, c.names) << c.label;
  }
  // The one pack held as text keeps its fields.
  const auto jazz = kelmoran::api::read_catalogue(R"({"packs":"[{\"name\":\"Jazz\",\"levels\":4}]"})");
  ASSERT_TRUE(jazz.has_value());
  EXPECT_EQ(jazz->at(0), pack("Jazz", 4));
}

// One value the JSON library cannot represent, or a key given twice, touches only its own member;
// the entry and every other entry stay.
TEST(ApiReadCatalogue, OneBadValueSpoilsOnlyItsOwnMember) {
  // 5000 nines lie far past any integer or double the library can hold.
  const std::string digits(5000, '9');
  const struct {
    std::string entry;
    std::optional<RemotePack> result;
  } cases[] = {
      {R"({"name":"A","rating":1e400,"levels":2})", pack("A", 2)},
      {R"({"name":"A","rating":-1e400,"numberOfRatings":1e400})", pack("A")},
      {R"({"name":"A","levels":)" + digits + R"(,"rating":-)" + digits + "}", pack("A")},
      {R"({"name":"A","levels":123456789012345678901234567890})", pack("A", UINT64_MAX)},
      {R"({"name":"A","levels":18446744073709551616,"numberOfRatings":4294967296})",
       pack("A", UINT64_MAX, std::nullopt, UINT32_MAX)},
      {R"({"name":"A","bpm":"5\ud800","author":"\udc00","levels":1})", pack("A", 1)},
      {R"({"name":"A","\ud800":1,"x":[1e400,"\ud800"],"levels":"1e400"})", pack("A")},
      {R"({"name":"\ud800x"})", std::nullopt},
      {R"({"name":"A","name":"\ud800"})", std::nullopt},
      {R"({"name":"..","name":"B","levels":1,"levels":"x"})", pack("B")},
      {R"({"n\u0061me":"C","r\u0061ting":2})", pack("C", 0, 2.0)},
  };
  for (const auto& c : cases) {
    // The entry under test sits between First and Last, so the test sees whether its neighbours
    // survive.
    const std::string body = R"({"packs":[{"name":"First"},)" + c.entry + R"(,{"name":"Last","levels":1}]})";
    const auto result = kelmoran::api::read_catalogue(body);
    ASSERT_TRUE(result.has_value()) << c.entry.substr(0, 80) << ": " << result.error().message;
    std::vector<RemotePack> expected{pack("First")};
    if (c.result) expected.push_back(*c.result);
    expected.push_back(pack("Last", 1));
    EXPECT_EQ(*result, expected) << c.entry.substr(0, 80);
  }
}

// Values the reader has no use for are still checked: a reply that is not JSON fails whole,
// wherever the fault is, and says where.
TEST(ApiReadCatalogue, MalformedJsonAnywhereFailsTheWholeReply) {
  // Each body has a syntax fault somewhere, even in a member the reader ignores or after the end.
  const char* bodies[] = {
      R"({"packs":[{"name":"A","extra":[1 2]}]})",
      R"({"other":{"a":tru},"packs":[{"name":"A"}]})",
      R"({"other":01,"packs":[]})",
      R"({"other":"\x","packs":[]})",
      R"({"other":1.,"packs":[]})",
      R"({"packs":[{"name":"A"}]} x)",
      R"({"packs":[{"name":"A"}]}])",
      R"({"packs":[{"name":"A",}]})",
      R"({"packs":[{"name":"A"},]})",
      R"({"packs":[{"name":"A" "levels":1}]})",
      R"({"packs":[{"name":"A","levels":-}]})",
      R"([{"name":"A"} {"name":"B"}])",
      R"("text" 1)",
      R"({"packs":"[{\"name\":\"A\"}] x"})",
  };
  for (const char* body : bodies) {
    const auto result = kelmoran::api::read_catalogue(body);
    ASSERT_FALSE(result.has_value()) << body;
    // The message gives the fault's place as line and column.
    EXPECT_NE(result.error().message.find(" at line 1 column "), std::string::npos) << body << ": " << result.error().message;
  }
}

TEST(ApiReadCatalogue, KeepsAtMostItsBoundOfEntriesAndSaysSoOnce) {
  std::string body = R"({"packs":[)";
  // kCatalogueMaxEntries + 2 entries named P, then Z: the first kCatalogueMaxEntries are kept, so
  // the last kept is P and Z is dropped.
  for (std::size_t i = 0; i < kelmoran::api::kCatalogueMaxEntries + 2; ++i) body += R"({"name":"P"},)";
  body += R"({"name":"Z"}]})";
  test_support::LogCapture log("warn");
  const auto result = kelmoran::api::read_catalogue(body);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->size(), kelmoran::api::kCatalogueMaxEntries);
  EXPECT_EQ(result->back().name, "P");
  // Three entries are cut, yet only one warning is logged.
  EXPECT_EQ(log.messages(quorvane::log::Level::Warn).size(), 1u);
}

// 500 per level, clamped at INT64_MAX: INT64_MAX / 500 is 18446744073709551 levels, priced at
// 9223372036854775500; one level more would pass INT64_MAX, so it prices at INT64_MAX instead of
// wrapping.
TEST(ApiPackPrice, FiveHundredALevelNeverWrapping) {
  const struct {
    std::uint64_t levels;
    std::int64_t price;
  } cases[] = {
      {0, 0},
      {1, 500},
      {13, 6500},
      {18446744073709552ull, INT64_MAX},
      {UINT64_MAX, INT64_MAX},
      {static_cast<std::uint64_t>(INT64_MAX / 500), INT64_MAX / 500 * 500},
      {static_cast<std::uint64_t>(INT64_MAX / 500) + 1, INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(kelmoran::api::pack_price(c.levels), c.price) << c.levels;
}

TEST(ApiListPacks, TheServersFoldersWithTheirRatings) {
  // as_text starts the server with --packs-as-text, so the text form of packs is checked end to
  // end too.
  for (const bool as_text : {false, true}) {
    std::vector<std::string> args;
    if (as_text) args.push_back("--packs-as-text");
    PackServer server(args);
    for (const auto& [name, bpm] : std::vector<std::pair<std::string, std::string>>{
             {"Rock", "500,500,"}, {"Jazz Café", "450,\n450,\n420,\n400,\n"}, {".hidden", "500,500,"}}) {
      std::filesystem::create_directories(server.root() / name);
      kelmoran::testing::write_bytes(server.root() / name / "bpm.txt", bpm);
    }
    std::filesystem::create_directories(server.root() / "NotAPack");
    ScopedEnv env("KELMORAN_API", server.url());
    // Ratings 4 and 5 make the expected average 4.5 over 2 ratings; Jazz Café has none.
    ASSERT_TRUE(kelmoran::api::rate("Rock", 4).has_value());
    ASSERT_TRUE(kelmoran::api::rate("Rock", 5).has_value());
    const auto packs = kelmoran::api::list_packs();
    ASSERT_TRUE(packs.has_value()) << packs.error().message;
    EXPECT_EQ(*packs, (std::vector<RemotePack>{pack("Jazz Café", 3, std::nullopt, 0, "450,\n450,\n420,\n400,\n"),
                                               pack("Rock", 1, 4.5, 2, "500,500,")}))
        << as_text;
    // Index 2 is the list request, after the two ratings.
    EXPECT_EQ(server.requests().at(2)["path"], "/packs");
  }
}

TEST(ApiListPacks, FailuresAreErrorsNeverPartialLists) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--status", "503", "--message", "Shop closed"}, "Shop closed"},
      {{"--status", "200", "--body", R"({"packs":[{"name":"A"})"}, ""},
      {{"--cut", "10"}, ""},
  };
  // A refusal with a message, a truncated JSON body and a reply cut by the server all fail; only
  // the server's own message is compared exactly.
  for (const auto& c : cases) {
    PackServer server(c.args);
    ScopedEnv env("KELMORAN_API", server.url());
    const auto packs = kelmoran::api::list_packs();
    ASSERT_FALSE(packs.has_value()) << c.args[0];
    if (!c.error.empty()) EXPECT_EQ(packs.error().message, c.error);
    EXPECT_FALSE(packs.error().message.empty());
  }
}

}  // namespace
