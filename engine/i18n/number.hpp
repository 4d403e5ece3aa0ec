#pragma once
// Numbers as the message formatter sees them, their text, and their plural categories.
// Numbers are written as plain shortest digits in every language: no grouping, "." as the
// decimal point, never an exponent; what a player hears must not hang on a locale table.

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::i18n {

enum class PluralType { Cardinal, Ordinal };

struct NumberOptions {
  std::optional<int> minimum_integer_digits;
  std::optional<int> minimum_fraction_digits;
  std::optional<int> maximum_fraction_digits;
  PluralType type = PluralType::Cardinal;
};

struct Number {
  double value = 0;
  NumberOptions options;
};

// A number as written in a message ("1.50" keeps its two fraction digits when formatted).
Number number_from_literal(std::string_view digits);

std::string format_number(const Number& number);

enum class PluralCategory { Zero, One, Two, Few, Many, Other };
std::string_view category_name(PluralCategory category);

// CLDR plural rules of English, Spanish and Portuguese, chosen by the language subtag; any other
// language has only "other". The operands come from the number as formatted, so 1.0 written
// with one fraction digit is not "one" in English.
PluralCategory plural_category(std::string_view language, const Number& number);

}  // namespace quorvane::i18n
