/*
 * Formats Number values as plain digit strings without grouping and picks plural categories for
 * en, es and pt from those strings. format_number writes exact integers from their digits and
 * doubles through to_chars fixed notation, then trims or pads the fraction and pads the integer
 * part. plural_category formats the number again and reads its integer and fraction digits from
 * that text, so the category follows the visible digits: 1 with two minimum fraction digits shows
 * "1.00" and is "other" in English.
 */
#include "i18n/number.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace quorvane::i18n {
namespace {

constexpr int kMaxDigitsOption = 100;

// Options are kept within 0..100; a negative one acts as 0.
int clamp_option(int v) { return std::max(0, std::min(v, kMaxDigitsOption)); }

std::string fixed(double v, std::optional<int> precision) {
  // The longest fixed form of a double is a little over 300 digits before the point.
  std::array<char, 512> buf{};
  // Without a precision, to_chars writes the shortest digits that read back as the same double;
  // any failure yields "0".
  const auto res = precision ? std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, *precision)
                             : std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0";
  return std::string(buf.data(), res.ptr);
}

struct Operands {
  std::string integer;   // digits of the absolute integer part, no leading zeros ("0" at least)
  std::string fraction;  // visible fraction digits, trailing zeros kept
};

Operands operands_of(const std::string& text) {
  Operands op;
  std::string_view s = text;
  // The sign is dropped and integer leading zeros are stripped down to a single "0".
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  const auto dot = s.find('.');
  std::string_view ip = s.substr(0, dot);
  while (ip.size() > 1 && ip.front() == '0') ip.remove_prefix(1);
  op.integer = ip.empty() ? "0" : std::string(ip);
  if (dot != std::string_view::npos) op.fraction = std::string(s.substr(dot + 1));
  return op;
}

// Works digit by digit, so an integer part longer than 64 bits still reduces: "1000000" mod
// 1000000 is 0.
unsigned long long mod(const std::string& digits, unsigned long long m) {
  unsigned long long r = 0;
  for (char c : digits) r = (r * 10 + static_cast<unsigned long long>(c - '0')) % m;
  return r;
}

bool fraction_is_zero(const Operands& op) {
  return std::all_of(op.fraction.begin(), op.fraction.end(), [](char c) { return c == '0'; });
}

}  // namespace

Number number_from_literal(std::string_view digits) {
  Number n;
  double v = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Unparsable text becomes 0; the digits after the dot set minimum fraction digits, so "1.50"
  // keeps 2 digits and shows its trailing zero.
  n.value = res.ec == std::errc() ? v : 0.0;
  const auto dot = digits.find('.');
  if (dot != std::string_view::npos) n.options.minimum_fraction_digits = clamp_option(static_cast<int>(digits.size() - dot - 1));
  return n;
}

std::string format_number(const Number& number) {
  const double v = number.value;
  const auto& o = number.options;
  const int min_frac = clamp_option(o.minimum_fraction_digits.value_or(0));
  std::string text;
  // Exact integers ignore maximum fraction digits, and zero never gets a minus sign.
  if (number.exact) {
    // No fraction to round away: the digits as they are, padded below like any other number.
    if (number.exact->negative && number.exact->magnitude != 0) text = "-";
    text += std::to_string(number.exact->magnitude);
  } else if (std::isnan(v)) {
    return "NaN";
  } else if (std::isinf(v)) {
    return v < 0 ? "-\u221e" : "\u221e";
  } else if (o.maximum_fraction_digits) {
    // Maximum is raised to the minimum: max 1 with min 3 rounds to 3 digits.
    const int max_frac = std::max(min_frac, clamp_option(*o.maximum_fraction_digits));
    text = fixed(v, max_frac);
  } else {
    text = fixed(v, std::nullopt);
  }
  // Trim or pad the fraction to at least min_frac digits.
  auto dot = text.find('.');
  if (dot != std::string::npos) {
    std::size_t end = text.size();
    while (end > dot + 1 + static_cast<std::size_t>(min_frac) && text[end - 1] == '0') --end;
    if (end == dot + 1) end = dot;
    text.resize(end);
  }
  dot = text.find('.');
  const std::size_t have = dot == std::string::npos ? 0 : text.size() - dot - 1;
  // Padding: "3" with min 2 becomes "3.00".
  if (have < static_cast<std::size_t>(min_frac)) {
    if (dot == std::string::npos) text += '.';
    text.append(static_cast<std::size_t>(min_frac) - have, '0');
  }
  if (o.minimum_integer_digits) {
    const bool neg = !text.empty() && text.front() == '-';
    const std::size_t int_start = neg ? 1 : 0;
    // The integer part runs to the dot or the end: "-5.2" with 3 minimum integer digits becomes
    // "-005.2".
    const std::size_t int_len = std::min(text.find('.'), text.size()) - int_start;
    const auto want = static_cast<std::size_t>(clamp_option(*o.minimum_integer_digits));
    if (int_len < want) text.insert(int_start, want - int_len, '0');
  }
  return text;
}

std::string_view category_name(PluralCategory category) {
  switch (category) {
    case PluralCategory::Zero: return "zero";
    case PluralCategory::One: return "one";
    case PluralCategory::Two: return "two";
    case PluralCategory::Few: return "few";
    case PluralCategory::Many: return "many";
    case PluralCategory::Other: break;
  }
  return "other";
}

PluralCategory plural_category(std::string_view language, const Number& number) {
  if (!number.exact && !std::isfinite(number.value)) return PluralCategory::Other;
  const Operands op = operands_of(format_number(number));
  const bool v0 = op.fraction.empty();
  const bool i_is_1 = op.integer == "1";
  if (number.options.type == PluralType::Ordinal) {
    // Ordinals are only resolved in English and only for whole numbers: 22 is two, 112 is other
    // since 112 mod 100 is 12.
    if (language != "en" || !v0) return PluralCategory::Other;
    const auto n10 = mod(op.integer, 10);
    const auto n100 = mod(op.integer, 100);
    if (n10 == 1 && n100 != 11) return PluralCategory::One;
    if (n10 == 2 && n100 != 12) return PluralCategory::Two;
    if (n10 == 3 && n100 != 13) return PluralCategory::Few;
    return PluralCategory::Other;
  }
  // many (es, pt): e = 0 and i != 0 and i % 1000000 = 0 and v = 0
  const bool millions = v0 && op.integer != "0" && mod(op.integer, 1000000) == 0;
  // English needs exactly "1" with no visible fraction, so "1.0" is other.
  if (language == "en") return (i_is_1 && v0) ? PluralCategory::One : PluralCategory::Other;
  if (language == "es") {
    // Spanish accepts zero fraction digits, so "1.0" is one.
    if (i_is_1 && fraction_is_zero(op)) return PluralCategory::One;  // n = 1
    return millions ? PluralCategory::Many : PluralCategory::Other;
  }
  if (language == "pt") {
    // Portuguese takes i of 0 or 1 whatever the fraction, so "0.5" and "1.75" are one.
    if (op.integer == "0" || i_is_1) return PluralCategory::One;  // i = 0..1
    return millions ? PluralCategory::Many : PluralCategory::Other;
  }
  // Every other language gets other for every cardinal.
  return PluralCategory::Other;
}

}  // namespace quorvane::i18n
