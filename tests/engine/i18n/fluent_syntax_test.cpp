// The parser against Fluent's own syntax conformance fixtures: each .ftl beside the JSON of the
// tree it must produce (without spans or annotations).
#include "i18n/parser.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ast = quorvane::i18n::ast;
using nlohmann::json;

namespace {

// Expressions and patterns contain each other (variants hold patterns, placeables hold
// expressions), so both converters are declared before either is defined.
json to_json(const ast::Expression& e);
json to_json(const ast::Pattern& p);

json to_json(const ast::Identifier& id) { return {{"type", "Identifier"}, {"name", id.name}}; }
// An absent identifier becomes JSON null, which is how the fixtures write an empty attribute.
json opt_id(const std::optional<ast::Identifier>& id) { return id ? to_json(*id) : json(nullptr); }

// Named argument values can only be string or number literals, so only those two forms are
// converted.
json literal(const std::variant<ast::StringLiteral, ast::NumberLiteral>& v) {
  if (const auto* s = std::get_if<ast::StringLiteral>(&v)) return {{"type", "StringLiteral"}, {"value", s->value}};
  return {{"type", "NumberLiteral"}, {"value", std::get<ast::NumberLiteral>(v).value}};
}

json to_json(const ast::CallArguments& a) {
  json pos = json::array();
  for (const auto& e : a.positional) pos.push_back(to_json(e));
  json named = json::array();
  for (const auto& n : a.named) named.push_back({{"type", "NamedArgument"}, {"name", to_json(n.name)}, {"value", literal(n.value)}});
  return {{"type", "CallArguments"}, {"positional", pos}, {"named", named}};
}

// Each expression alternative maps to the node type used in the fixtures. Any alternative not
// matched by an earlier branch is written as a Placeable that wraps its inner expression.
json to_json(const ast::Expression& e) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ast::StringLiteral>) {
          return {{"type", "StringLiteral"}, {"value", v.value}};
        } else if constexpr (std::is_same_v<T, ast::NumberLiteral>) {
          return {{"type", "NumberLiteral"}, {"value", v.value}};
        } else if constexpr (std::is_same_v<T, ast::MessageReference>) {
          return {{"type", "MessageReference"}, {"id", to_json(v.id)}, {"attribute", opt_id(v.attribute)}};
        } else if constexpr (std::is_same_v<T, ast::TermReference>) {
          return {{"type", "TermReference"},
                  {"id", to_json(v.id)},
                  {"attribute", opt_id(v.attribute)},
                  {"arguments", v.arguments ? to_json(*v.arguments) : json(nullptr)}};
        } else if constexpr (std::is_same_v<T, ast::VariableReference>) {
          return {{"type", "VariableReference"}, {"id", to_json(v.id)}};
        } else if constexpr (std::is_same_v<T, ast::FunctionReference>) {
          return {{"type", "FunctionReference"}, {"id", to_json(v.id)}, {"arguments", to_json(v.arguments)}};
        } else if constexpr (std::is_same_v<T, ast::SelectExpression>) {
          json variants = json::array();
          for (const auto& var : v.variants) {
            // A variant key is either an identifier or a number literal, and the number form is
            // written as a NumberLiteral node.
            json key = std::holds_alternative<ast::Identifier>(var.key)
                           ? to_json(std::get<ast::Identifier>(var.key))
                           : json{{"type", "NumberLiteral"}, {"value", std::get<ast::NumberLiteral>(var.key).value}};
            variants.push_back({{"type", "Variant"}, {"key", key}, {"value", to_json(var.value)}, {"default", var.is_default}});
          }
          return {{"type", "SelectExpression"}, {"selector", to_json(*v.selector)}, {"variants", variants}};
        } else {
          return {{"type", "Placeable"}, {"expression", to_json(*v.expression)}};
        }
      },
      e.value);
}

json to_json(const ast::Pattern& p) {
  json els = json::array();
  for (const auto& el : p.elements) {
    if (const auto* t = std::get_if<ast::TextElement>(&el)) {
      els.push_back({{"type", "TextElement"}, {"value", t->value}});
    } else {
      // Any element that is not text is a placeable, so std::get here cannot pick the wrong
      // alternative.
      els.push_back({{"type", "Placeable"}, {"expression", to_json(*std::get<ast::Placeable>(el).expression)}});
    }
  }
  return {{"type", "Pattern"}, {"elements", els}};
}

json comment_json(const ast::Comment& c) {
  // Kind::Comment maps to "Comment", Group to "GroupComment", and any other kind to
  // "ResourceComment".
  const char* type = c.kind == ast::Comment::Kind::Comment ? "Comment"
                     : c.kind == ast::Comment::Kind::Group ? "GroupComment"
                                                            : "ResourceComment";
  return {{"type", type}, {"content", c.content}};
}

json attrs_json(const std::vector<ast::Attribute>& attrs) {
  json out = json::array();
  for (const auto& a : attrs) out.push_back({{"type", "Attribute"}, {"id", to_json(a.id)}, {"value", to_json(a.value)}});
  return out;
}

json to_json(const ast::Resource& r) {
  json body = json::array();
  for (const auto& entry : r.body) {
    body.push_back(std::visit(
        [](const auto& v) -> json {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, ast::Message>) {
            // A message's value may be absent (attributes only) and is then null. A term's value
            // is always converted.
            return {{"type", "Message"},
                    {"id", to_json(v.id)},
                    {"value", v.value ? to_json(*v.value) : json(nullptr)},
                    {"attributes", attrs_json(v.attributes)},
                    {"comment", v.comment ? comment_json(*v.comment) : json(nullptr)}};
          } else if constexpr (std::is_same_v<T, ast::Term>) {
            return {{"type", "Term"},
                    {"id", to_json(v.id)},
                    {"value", to_json(v.value)},
                    {"attributes", attrs_json(v.attributes)},
                    {"comment", v.comment ? comment_json(*v.comment) : json(nullptr)}};
          } else if constexpr (std::is_same_v<T, ast::Comment>) {
            return comment_json(v);
          } else {
            // Junk carries an empty annotations array, so it is compared only by its raw content.
            return {{"type", "Junk"}, {"annotations", json::array()}, {"content", v.content}};
          }
        },
        entry));
  }
  return {{"type", "Resource"}, {"body", body}};
}

std::string read_all(const std::filesystem::path& p) {
  // Opened in binary mode so the fixture bytes, line endings included, reach the parser unchanged.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Fluent's own fixtures (Apache-2.0, see LICENSE and NOTICE there), kept in the repository so
// that a clone alone passes.
const std::filesystem::path kFixtures = std::filesystem::path(KELMORAN_SOURCE_DIR) / "tests" / "fixtures" / "fluent" / "syntax";

}  // namespace

TEST(FluentSyntax, EveryConformanceFixtureParsesToItsExpectedTree) {
  ASSERT_TRUE(std::filesystem::is_directory(kFixtures)) << kFixtures;
  int checked = 0;
  // directory_iterator gives no fixed order, but each fixture is checked on its own, so order does
  // not matter.
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    if (entry.path().extension() != ".ftl") continue;
    auto expected_path = entry.path();
    // The expected tree lives beside each .ftl file under the same name with a .json extension.
    expected_path.replace_extension(".json");
    const json expected = json::parse(read_all(expected_path));
    const auto result = quorvane::i18n::parse(read_all(entry.path()));
    const json got = to_json(result.resource);
    // The produced tree is dumped with two-space indents so it can be compared by eye with the
    // fixture.
    EXPECT_EQ(got, expected) << entry.path().filename() << "\n got: " << got.dump(2);
    ++checked;
  }
  // Guards against a directory with no .ftl files passing without checking anything.
  EXPECT_GT(checked, 0);
}
