/*
 * Holds the save and pack readers' number parsers and path checks. parse_u64 and parse_f64 accept
 * only plain decimal text and return no value for anything else. last_name, is_plain_name and
 * same_path work on path text alone and never touch the disk.
 */
#include "state/text_checks.hpp"

#include "base/case.hpp"
#include "base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kelmoran::state::text {

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // Only one "+" is dropped: "+" alone, "++1" and "-1" give no value.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying so nothing wraps: after 1844674407370955161 a final 5 passes,
    // because (2^64 - 1 - 5) / 10 is that same number, and gives 2^64 - 1, while a final 6 is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_f64(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // "infinity" is the longest word, so longer bodies are never lowercased.
  const std::string word = body.size() <= 8 ? quorvane::base::ascii_lower(body) : std::string();
  if (word == "inf" || word == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();

  // Check the shape ourselves: from_chars alone would also take hexadecimal forms and
  // "nan(...)", and stops early instead of failing on trailing text.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Examples: "1e" and "0x1A" are refused at or above this point, while "1.5e-3" reaches the end.
  if (i != body.size()) return std::nullopt;

  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // strtod tells overflow (infinity) from underflow (zero or a subnormal).
    const std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string last_name(const std::filesystem::path& p) {
  std::string last;
  for (const auto& part : p) {
    const std::string s = part.string();
    // "/" is the root, and an empty part follows a trailing separator; both are skipped.
    if (s.empty() || s == "/") continue;
    last = s;
  }
  if (last == "." || last == "..") return {};
  return quorvane::base::utf8_lossy(last);
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto norm = [](const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    // Drops the empty file name that lexically_normal keeps after a trailing separator, so "a/b/"
    // and "a/./b" compare equal.
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
  };
  return norm(a) == norm(b);
}

}  // namespace kelmoran::state::text
