// Formatting FTL messages: selectors, plural categories, numbers, references, and the text
// written in place of whatever fails.
#include "i18n/bundle.hpp"
#include "i18n/parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

using namespace quorvane::i18n;

namespace {

// The formatted text together with every error reported while formatting it, so tests can check
// both.
struct Formatted {
  std::string text;
  std::vector<std::string> errors;
};

// The parse errors are dropped here. Whatever add_resource returns, such as clashes with earlier
// definitions, is copied out only when a vector is passed.
Bundle bundle_of(std::string_view lang, std::string_view source, std::vector<std::string>* clashes = nullptr) {
  // The result of LanguageId::parse is dereferenced directly, so every code passed in must parse.
  Bundle b(*LanguageId::parse(lang));
  auto parsed = parse(source);
  auto errs = b.add_resource(std::make_shared<const ast::Resource>(std::move(parsed.resource)));
  if (clashes) *clashes = errs;
  return b;
}

// Looks a message up and formats its value with args.
Formatted format_in(const Bundle& b, std::string_view id, const ArgMap& args = {}) {
  Formatted out;
  const ast::Message* m = b.message(id);
  // A missing message, or one with only attributes, gives the marker "<no message>" and no errors.
  if (!m || !m->value) return {"<no message>", {}};
  // format_pattern appends each error to out.errors as it goes and returns the text.
  out.text = b.format_pattern(*m->value, &args, out.errors);
  return out;
}

}  // namespace

TEST(FluentResolve, MessagesTermsAndReferences) {
  const Bundle b = bundle_of("en", R"(
-brand = Kelmoran
    .gender = masculine
-thing = { $case ->
    [genitive] thing's
   *[nominative] thing
}
hello = Hello, { $name }!
ref = { hello } and { -brand }
attr-ref = { menu.title }
menu =
    .title = Main menu
term-args = { -thing(case: "genitive") } / { -thing }
term-attr-select = { -brand.gender ->
    [masculine] his
   *[other] its
}
multiline =
    First line
      indented
    last
strings = { "a\"b\\c" }{ "\u0041\U01F600" }{ "\uD800" }
nested = { { "deep" } }
)");
  struct Case {
    const char* id;
    ArgMap args;
    const char* text;
  } cases[] = {
      {"hello", {{"name", Value("Ana")}}, "Hello, Ana!"},
      {"ref", {{"name", Value("Ana")}}, "Hello, Ana! and Kelmoran"},
      {"attr-ref", {}, "Main menu"},
      {"term-args", {}, "thing's / thing"},
      {"term-attr-select", {}, "his"},
      {"multiline", {}, "First line\n  indented\nlast"},
      {"strings", {}, "a\"b\\cA\U0001F600\uFFFD"},
      {"nested", {}, "deep"},
  };
  for (const auto& c : cases) {
    const auto f = format_in(b, c.id, c.args);
    EXPECT_EQ(f.text, c.text) << c.id;
    // The first error is printed so a failing row shows why.
    EXPECT_TRUE(f.errors.empty()) << c.id << ": " << (f.errors.empty() ? "" : f.errors.front());
  }
  // A message that is only attributes has no value to format.
  EXPECT_FALSE(b.message("menu")->value);
}

// A failed placeable is written in braces the way its reference reads, and an error is reported. A
// bad NUMBER option is reported and dropped, and the number is still written. An unknown term
// attribute used as a selector falls to the default variant.
TEST(FluentResolve, FailedPlaceablesAreWrittenAsTheReferenceDoes) {
  const Bundle b = bundle_of("en", R"(
-term = Term
no-value =
    .attr = x
var = a { $missing } b
msg = { nowhere }
term = { -nowhere }
attr = { no-value.nope }
novalue = { no-value }
term-attr = { -term.nope ->
   *[x] fallback
}
func = { SHOUT($x) }
number-of-none = { NUMBER($missing) }
number-of-text = { NUMBER("x") }
attr-of-nothing = { nowhere.attr }
bad-type = { NUMBER(1, type: "plural") }
type-as-number = { NUMBER(1, type: 1) }
half-digit = { NUMBER(1.25, maximumFractionDigits: 1.5) }
no-integer-digits = { NUMBER(7, minimumIntegerDigits: 0) }
too-many-digits = { NUMBER(7, minimumFractionDigits: 101) }
digits-as-text = { NUMBER(7, minimumFractionDigits: "2") }
self = before { self } after
ping = { pong }
pong = { ping }
loop-attr = { loop-attr.a }
    .a = { loop-attr.a }
-loop = { via-term }
via-term = { -loop }
)");
  struct Case {
    const char* id;
    const char* text;
    const char* error;
  } cases[] = {
      {"var", "a {$missing} b", "Unknown variable: $missing"},
      {"msg", "{nowhere}", "Unknown message: nowhere"},
      {"term", "{-nowhere}", "Unknown term: -nowhere"},
      {"attr", "{no-value.nope}", "Unknown attribute: nope"},
      {"novalue", "{no-value}", "No value: no-value"},
      {"term-attr", "fallback", "Unknown attribute: nope"},
      {"func", "{SHOUT()}", "Unknown function: SHOUT()"},
      {"number-of-none", "{NUMBER($missing)}", "Unknown variable: $missing"},
      {"number-of-text", "{NUMBER()}", "Invalid argument to NUMBER"},
      {"attr-of-nothing", "{nowhere.attr}", "Unknown message: nowhere"},
      // An option the number cannot take is reported and left out.
      {"bad-type", "1", "Invalid option to NUMBER: type"},
      {"type-as-number", "1", "Invalid option to NUMBER: type"},
      {"half-digit", "1.25", "Invalid option to NUMBER: maximumFractionDigits"},
      {"no-integer-digits", "7", "Invalid option to NUMBER: minimumIntegerDigits"},
      {"too-many-digits", "7", "Invalid option to NUMBER: minimumFractionDigits"},
      {"digits-as-text", "7", "Invalid option to NUMBER: minimumFractionDigits"},
      {"self", "before {self} after", "Cyclic reference"},
      {"ping", "{ping}", "Cyclic reference"},
      {"loop-attr", "{loop-attr.a}", "Cyclic reference"},
      {"via-term", "{via-term}", "Cyclic reference"},
  };
  for (const auto& c : cases) {
    const auto f = format_in(b, c.id);
    EXPECT_EQ(f.text, c.text) << c.id;
    // ASSERT stops the test on a row with no errors, before front() would be called on an empty
    // vector.
    ASSERT_FALSE(f.errors.empty()) << c.id;
    EXPECT_EQ(f.errors.front(), c.error) << c.id;
  }
}

// The rows show: en is "one" only for 1. es and pt give "many" for 1000000 and 2000000 but not for
// 1000001. pt treats 0, 1.5 and -1 as "one". fr has no rules, so everything is "other".
TEST(FluentResolve, PluralCategoriesOfEachLanguage) {
  constexpr std::string_view kSource = R"(
n = { $n ->
    [zero] zero
    [one] one
    [many] many
   *[other] other
}
exact = { $n ->
    [0] exactly zero
    [1] exactly one
   *[other] { $n }
}
)";
  struct Case {
    const char* lang;
    double n;
    const char* category;
  } cases[] = {
      {"en", 0, "other"}, {"en", 1, "one"}, {"en", 2, "other"}, {"en", 1.5, "other"}, {"en", 1000000, "other"},
      {"es", 0, "other"}, {"es", 1, "one"}, {"es", 2, "other"}, {"es", 1.5, "other"}, {"es", 1000000, "many"},
      {"pt", 0, "one"},   {"pt", 1, "one"}, {"pt", 2, "other"}, {"pt", 1.5, "one"},   {"pt", 1000000, "many"},
      {"pt-BR", 0, "one"}, {"es", 2000000, "many"}, {"es", 1000001, "other"}, {"pt", -1, "one"},
      {"fr", 1, "other"},  // no rules of its own: everything is "other"
  };
  for (const auto& c : cases) {
    // A fresh bundle per row, so the category comes only from that row's language.
    const Bundle b = bundle_of(c.lang, kSource);
    EXPECT_EQ(format_in(b, "n", {{"n", Value(c.n)}}).text, c.category) << c.lang << " " << c.n;
  }
  // A numeric key wins over the category when it comes first; text never matches a number key.
  const Bundle en = bundle_of("en", kSource);
  // The "exact" message has no category keys. The text "1" matches neither numeric key, so the
  // default variant writes $n itself.
  EXPECT_EQ(format_in(en, "exact", {{"n", Value(1)}}).text, "exactly one");
  EXPECT_EQ(format_in(en, "exact", {{"n", Value("1")}}).text, "1");
  // A text selector matches an identifier key by its name.
  EXPECT_EQ(format_in(en, "n", {{"n", Value("many")}}).text, "many");
}

// Numbers are written in plain digits with no grouping and no exponent, whatever the language.
// 1e21 is spelled out in full, and a number literal keeps its source digits, such as "1.50".
// maximumFractionDigits rounds 2.46 to 2.5 and adds no zeros to 2.0. With a visible fraction
// digit, "1.0" is "other" in en but "one" in es. Ordinals follow en rules (22 nd, 23 rd, 113 th),
// and es has none, so it gives "th".
TEST(FluentResolve, NumbersArePlainShortestDigitsInEveryLanguage) {
  constexpr std::string_view kSource = R"(
plain = { $n }
literal = { 1.50 } { -3 }
fixed = { NUMBER($n, minimumFractionDigits: 2) }
rounded = { NUMBER($n, maximumFractionDigits: 1) }
padded = { NUMBER($n, minimumIntegerDigits: 3) }
one-point-oh = { NUMBER($n, minimumFractionDigits: 1) ->
    [one] one
   *[other] other
}
ordinal = { NUMBER($n, type: "ordinal") ->
    [one] st
    [two] nd
    [few] rd
   *[other] th
}
)";
  struct Case {
    const char* lang;
    const char* id;
    double n;
    const char* text;
  } cases[] = {
      {"en", "plain", 1234567, "1234567"},
      {"es", "plain", 1234567.25, "1234567.25"},
      {"pt", "plain", 0.1, "0.1"},
      {"en", "plain", 1e21, "1000000000000000000000"},
      {"en", "plain", -2.5, "-2.5"},
      {"en", "literal", 0, "1.50 -3"},
      {"es", "fixed", 3, "3.00"},
      {"en", "rounded", 2.46, "2.5"},
      {"en", "rounded", 2.0, "2"},
      {"en", "padded", 7, "007"},
      {"en", "one-point-oh", 1, "other"},
      {"es", "one-point-oh", 1, "one"},
      {"en", "ordinal", 1, "st"},
      {"en", "ordinal", 22, "nd"},
      {"en", "ordinal", 113, "th"},
      {"en", "ordinal", 23, "rd"},
      {"es", "ordinal", 1, "th"},
  };
  for (const auto& c : cases) {
    const Bundle b = bundle_of(c.lang, kSource);
    const auto f = format_in(b, c.id, {{"n", Value(c.n)}});
    EXPECT_EQ(f.text, c.text) << c.lang << " " << c.id << " " << c.n;
    EXPECT_TRUE(f.errors.empty()) << c.id;
  }
  // format_number is called directly with an empty option set. NaN is written as "NaN".
  EXPECT_EQ(format_number(Number{std::numeric_limits<double>::quiet_NaN(), {}}), "NaN");
}

// A double holds integers exactly only up to 2^53: a count given as an integer is written digit
// for digit, and its plural category and the number options still apply to it.
TEST(FluentResolve, IntegersKeepEveryDigit) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so getting it back unchanged shows
  // the integer path. Categories also come from the exact integer: in es, 18446744073709000000
  // ends in six zeros and is "many", while the uint64 maximum is "other".
  constexpr std::string_view kSource = R"(
plain = { $n }
fixed = { NUMBER($n, minimumFractionDigits: 2) }
padded = { NUMBER($n, minimumIntegerDigits: 3) }
n = { $n ->
    [one] one
    [many] many
   *[other] other
}
exact = { $n ->
    [1] exactly one
   *[other] { $n }
}
)";
  struct Case {
    const char* lang;
    const char* id;
    Value n;
    const char* text;
  } cases[] = {
      {"en", "plain", Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"en", "plain", Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"en", "plain", Value(std::int64_t{9007199254740993}), "9007199254740993"},
      {"en", "plain", Value(0u), "0"},
      {"es", "fixed", Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615.00"},
      {"en", "padded", Value(7), "007"},
      {"en", "n", Value(1u), "one"},
      {"en", "n", Value(std::numeric_limits<std::uint64_t>::max()), "other"},
      {"es", "n", Value(std::uint64_t{18446744073709000000u}), "many"},
      {"es", "n", Value(std::numeric_limits<std::uint64_t>::max()), "other"},
      {"pt", "n", Value(0), "one"},
      {"en", "exact", Value(1), "exactly one"},
  };
  for (const auto& c : cases) {
    const Bundle b = bundle_of(c.lang, kSource);
    // Each Value is passed unchanged as $n, so signed, unsigned and plain int arguments all go
    // through.
    const auto f = format_in(b, c.id, {{"n", c.n}});
    EXPECT_EQ(f.text, c.text) << c.lang << " " << c.id << " " << c.text;
    EXPECT_TRUE(f.errors.empty()) << c.id;
  }
}

// broken and bad-select give the only two parse errors, and each becomes junk that is skipped. Of
// the duplicate definitions, the first one stays and the rest are reported as clashes, in source
// order.
TEST(FluentResolve, JunkIsSkippedAndTheFirstDefinitionStays) {
  std::vector<std::string> clashes;
  const char* source = R"(ok-before = one
broken = { $x
  still broken
dup = first
-term = term
dup = second
-term = again
ok-after = two
bad-select = { $n ->
    [one] no default
}
quoted = "{ "{" }"
)";
  const auto parsed = parse(source);
  ASSERT_EQ(parsed.errors.size(), 2u);
  EXPECT_EQ(parsed.errors[0].line, 3u);  // where "}" was expected
  EXPECT_EQ(parsed.errors[1].code, "E0010");
  // The error code appears in the debug string, not only in the code field.
  EXPECT_NE(debug_string(parsed.errors[0]).find("E0003"), std::string::npos);
  const Bundle b = bundle_of("en", source, &clashes);
  EXPECT_EQ(format_in(b, "ok-before").text, "one");
  EXPECT_EQ(format_in(b, "ok-after").text, "two");
  EXPECT_EQ(format_in(b, "dup").text, "first");
  // The quotes outside the placeable are plain text. The string literal supplies the brace, which
  // plain text could not hold.
  EXPECT_EQ(format_in(b, "quoted").text, "\"{\"");
  EXPECT_EQ(b.message("broken"), nullptr);
  EXPECT_EQ(clashes, (std::vector<std::string>{"Attempt to override an existing message: \"dup\"",
                                               "Attempt to override an existing term: \"term\""}));
}

TEST(FluentResolve, DeepNestingAndExpansionAreBounded) {
  // Nesting beyond the limit is a parse error (junk), never a stack overflow.
  const std::string deep = "deep = " + std::string(100000, '{') + "x" + std::string(100000, '}') + "\nafter = ok\n";
  // 100000 opening braces exceed the nesting limit and give one E0030 error instead of a deep
  // recursion.
  const auto parsed = parse(deep);
  ASSERT_EQ(parsed.errors.size(), 1u);
  EXPECT_EQ(parsed.errors[0].code, "E0030");
  // 50000 function names and 50000 open parentheses with no closings still give a single error.
  const std::string calls = "calls = { " + std::string(50000, 'F') + "(" + std::string(50000, '(') + " }\n";
  EXPECT_EQ(parse(calls).errors.size(), 1u);
  // 5000 select expressions, each opening the next inside its default variant, none of them
  // closed.
  const std::string selects = [] {
    std::string s = "sel = ";
    for (int i = 0; i < 5000; ++i) s += "{ $a ->\n *[x] ";
    return s + "\n";
  }();
  EXPECT_EQ(parse(selects).errors.size(), 1u);
  // The junk is skipped, and the message after it still loads.
  const Bundle ok = bundle_of("en", deep);
  EXPECT_EQ(format_in(ok, "after").text, "ok");

  // Just inside the limit still parses and formats; one more level does not.
  auto nested = [](int depth) {
    return "m = " + std::string(static_cast<std::size_t>(depth), '{') + "\"x\"" +
           std::string(static_cast<std::size_t>(depth), '}') + "\n";
  };
  // Exactly kMaxNesting braces around a string literal parse and format to x.
  EXPECT_EQ(format_in(bundle_of("en", nested(kMaxNesting)), "m").text, "x");
  EXPECT_EQ(parse(nested(kMaxNesting + 1)).errors.size(), 1u);

  // A chain of messages, each nested as deep as allowed, stops at the formatter's depth limit.
  std::string chain;
  for (int i = 0; i < 90; ++i) {
    chain += "c" + std::to_string(i) + " = " + std::string(kMaxNesting, '{') + " c" + std::to_string(i + 1) + " " +
             std::string(kMaxNesting, '}') + "\n";
  }
  chain += "c90 = end\n";
  const auto deep_chain = format_in(bundle_of("en", chain), "c0");
  EXPECT_EQ(deep_chain.text, "{???}");
  ASSERT_EQ(deep_chain.errors.size(), 1u);
  EXPECT_EQ(deep_chain.errors[0], "Expressions nested too deeply: more than 200");

  // Ten messages each using the next one ten times would expand to 10^10 placeables.
  std::string laughs;
  // Each of ten messages refers to the next ten times, which would expand to 10^10 placeables.
  for (int i = 0; i < 10; ++i) {
    laughs += "lol" + std::to_string(i) + " =";
    for (int k = 0; k < 10; ++k) laughs += " { lol" + std::to_string(i + 1) + " }";
    laughs += "\n";
  }
  laughs += "lol10 = LOL\n";
  const auto f = format_in(bundle_of("en", laughs), "lol0");
  EXPECT_EQ(f.text, "{???}");
  ASSERT_FALSE(f.errors.empty());
  // The formatter stops at the 101st placeable, and this is the last error reported.
  EXPECT_EQ(f.errors.back(), "Too many placeables expanded: 101, max allowed is 100");
}

TEST(FluentResolve, NoIsolationMarksAroundArguments) {
  const Bundle b = bundle_of("en", "m = { $a } and { $b }\n");
  const auto f = format_in(b, "m", {{"a", Value("x")}, {"b", Value(2)}});
  EXPECT_EQ(f.text, "x and 2");
  // Arguments are written without Unicode isolation marks such as U+2068.
  EXPECT_EQ(f.text.find("\u2068"), std::string::npos);
}
