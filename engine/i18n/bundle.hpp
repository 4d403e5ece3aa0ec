#pragma once
// A bundle: the messages and terms of one locale, and the formatter that turns a pattern and
// named arguments into text. Arguments are inserted without Unicode isolation marks, so spoken
// text never contains them.

#include "i18n/ast.hpp"
#include "i18n/langid.hpp"
#include "i18n/number.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::i18n {

// An argument value: a text or a number.
class Value {
public:
  Value() = default;
  Value(std::string text) : v_(std::move(text)) {}
  Value(std::string_view text) : v_(std::string(text)) {}
  Value(const char* text) : v_(std::string(text)) {}
  Value(Number number) : v_(number) {}
  Value(const std::variant<double, std::string>& v) {
    if (const auto* d = std::get_if<double>(&v)) {
      v_ = Number{*d, {}};
    } else {
      v_ = std::get<std::string>(v);
    }
  }
  // An integer keeps its exact digits; a float is taken as it is.
  template <typename T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Value(T number) {
    if constexpr (std::is_integral_v<T>) v_ = Number::integer(number);
    else v_ = Number{static_cast<double>(number), {}};
  }

  bool is_number() const { return std::holds_alternative<Number>(v_); }
  const Number* number() const { return std::get_if<Number>(&v_); }
  const std::string* text() const { return std::get_if<std::string>(&v_); }

private:
  std::variant<std::string, Number> v_;
};

// Named arguments by name.
using ArgMap = std::map<std::string, Value, std::less<>>;

class Bundle {
public:
  explicit Bundle(LanguageId locale);

  const LanguageId& locale() const { return locale_; }

  // Adds the resource's messages and terms. An id defined again keeps its first definition;
  // each such clash comes back as an error text.
  std::vector<std::string> add_resource(std::shared_ptr<const ast::Resource> resource);

  const ast::Message* message(std::string_view id) const;
  const ast::Term* term(std::string_view id) const;
  bool has_message(std::string_view id) const { return message(id) != nullptr; }

  // Formats a pattern of this bundle. Every failure (an unknown variable, message, term or
  // function, a cycle, too many placeables) is appended to `errors` and the failed part is
  // written as "{$name}", "{msg}", "{msg.attr}", "{-term}" or "{FUNC()}" (a reference that
  // closes a cycle is written the same way); when a limit is passed the whole text is "{???}".
  std::string format_pattern(const ast::Pattern& pattern, const ArgMap* args, std::vector<std::string>& errors) const;

private:
  LanguageId locale_;
  std::vector<std::shared_ptr<const ast::Resource>> resources_;
  std::map<std::string, const ast::Message*, std::less<>> messages_;
  std::map<std::string, const ast::Term*, std::less<>> terms_;
};

// At most this many placeables are expanded while formatting one pattern: a file whose
// messages reference each other many times over cannot blow up the text or the stack.
inline constexpr int kMaxPlaceables = 100;
// Expressions (references followed through messages and terms included) nest at most this deep
// while formatting, which keeps the formatter's stack small whatever the file holds.
inline constexpr int kMaxDepth = 200;

// Turns a string literal's escapes (\\, \", \uXXXX, \UXXXXXX) into text; a code point that is
// not a Unicode scalar value becomes U+FFFD.
std::string unescape_string_literal(std::string_view raw);

}  // namespace quorvane::i18n
