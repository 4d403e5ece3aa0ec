/*
 * Defines the tree a Fluent resource is parsed into. A Resource holds entries that are messages,
 * terms, comments or junk. Messages, terms and attributes carry Patterns of text elements and
 * placeables. An Expression is a variant over literals, references, function calls, select
 * expressions and nested placeables. It is held through unique_ptr where it recurses in a
 * placeable or a selector, and by value in call arguments.
 */
#pragma once
// The syntax tree of a Fluent (FTL) resource. Literal values are kept as written
// (string escapes and number digits unprocessed); the resolver interprets them.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvane::i18n::ast {

struct Identifier {
  std::string name;
};

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;

struct Pattern;

struct TextElement {
  std::string value;
};

struct Placeable {
  ExpressionPtr expression;
};

using PatternElement = std::variant<TextElement, Placeable>;

struct Pattern {
  std::vector<PatternElement> elements;
};

struct StringLiteral {
  std::string value;  // raw, escapes still in place
};

struct NumberLiteral {
  std::string value;  // the digits as written ("-1.50")
};

struct NamedArgument {
  Identifier name;
  std::variant<StringLiteral, NumberLiteral> value;
};

struct CallArguments {
  std::vector<Expression> positional;
  std::vector<NamedArgument> named;
};

struct MessageReference {
  Identifier id;
  std::optional<Identifier> attribute;
};

struct TermReference {
  Identifier id;
  std::optional<Identifier> attribute;
  std::optional<CallArguments> arguments;
};

struct VariableReference {
  Identifier id;
};

struct FunctionReference {
  Identifier id;
  CallArguments arguments;
};

// A key is an identifier, such as a plural category, or a number literal; is_default marks the
// variant taken when no key matches.
struct Variant {
  std::variant<Identifier, NumberLiteral> key;
  Pattern value;
  bool is_default = false;
};

struct SelectExpression {
  ExpressionPtr selector;
  std::vector<Variant> variants;
};

struct Expression {
  std::variant<StringLiteral, NumberLiteral, MessageReference, TermReference, VariableReference,
               FunctionReference, SelectExpression, Placeable>
      value;
};

struct Attribute {
  Identifier id;
  Pattern value;
};

struct Comment {
  enum class Kind { Comment, Group, Resource } kind = Kind::Comment;
  std::string content;
};

struct Message {
  Identifier id;
  // A message may have attributes and no value, so its value is optional; a term's value is not.
  std::optional<Pattern> value;
  std::vector<Attribute> attributes;
  std::optional<Comment> comment;
};

struct Term {
  Identifier id;
  Pattern value;
  std::vector<Attribute> attributes;
  std::optional<Comment> comment;
};

// Source text that did not parse, kept as written.
struct Junk {
  std::string content;
};

using Entry = std::variant<Message, Term, Comment, Junk>;

struct Resource {
  std::vector<Entry> body;
};

}  // namespace quorvane::i18n::ast
