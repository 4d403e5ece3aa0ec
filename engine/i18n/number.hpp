#pragma once
// Numbers as the message formatter sees them, their text, and their plural categories.
// Numbers are written as plain shortest digits in every language: no grouping, "." as the
// decimal point, never an exponent; what a player hears must not hang on a locale table.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvane::i18n {

enum class PluralType { Cardinal, Ordinal };

struct NumberOptions {
  std::optional<int> minimum_integer_digits;
  std::optional<int> minimum_fraction_digits;
  std::optional<int> maximum_fraction_digits;
  PluralType type = PluralType::Cardinal;
};

// A whole number kept digit for digit: a double holds integers exactly only up to 2^53, and a
// count read from a file or a server can be any 64-bit value.
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

struct Number {
  Number(double v = 0, NumberOptions o = {}, std::optional<Integer> e = std::nullopt)
      : value(v), options(o), exact(e) {}

  double value = 0;
  NumberOptions options;
  // Set for a whole number given as an integer: it is written from these digits, and `value`
  // (its nearest double) serves only where a double is asked for.
  std::optional<Integer> exact;

  static Number integer(std::uint64_t v) { return Number{static_cast<double>(v), {}, Integer{false, v}}; }
  static Number integer(std::int64_t v) {
    // The magnitude of INT64_MIN does not fit an int64_t; unsigned arithmetic gives it.
    const auto magnitude = v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    return Number{static_cast<double>(v), {}, Integer{v < 0, magnitude}};
  }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  static Number integer(T v) {
    if constexpr (std::is_signed_v<T>) return integer(static_cast<std::int64_t>(v));
    else return integer(static_cast<std::uint64_t>(v));
  }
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
