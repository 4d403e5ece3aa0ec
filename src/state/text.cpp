/*
 * Decodes and re-encodes UTF-8 with next_code_point as the only decoder: utf8_lossy, is_valid_utf8
 * and trim all walk the text through it, so they agree on where each code point ends and on what
 * is invalid. The other helpers stand alone: a strict decimal parser, rounding and adding that
 * clamp to the 64-bit range, and path checks that look at path text alone and never touch the
 * disk.
 */
#include "state/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kelmoran::state::text {

// Precondition: pos < s.size(), since the first byte is read unchecked. The lead byte fixes the
// length and the range allowed for the second byte, and each later byte adds six bits: E2 82 AC
// builds 0x02, then 0x82, then 0x20AC, and pos moves by 3.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;  // the range allowed for the second byte
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;
    return 0xFFFD;
  }
  // A bad sequence is replaced by one U+FFFD for its longest valid beginning (the "maximal
  // subpart"), the way lossy conversions commonly do it.
  std::size_t i = 1;
  for (; i < len; ++i) {
    if (pos + i >= s.size()) break;
    const unsigned char b = byte(pos + i);
    const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  // pos moves past every byte that matched, so a cut sequence costs one U+FFFD: E2 82 at the end
  // of the text stops at i = 2 and skips both bytes, while E0 80 stops at i = 1 because 0x80 is
  // below 0xA0.
  pos += i;
  return i == len ? cp : 0xFFFD;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is copied unchanged; otherwise the text is rebuilt code point by code point, and a
  // replacement takes three bytes where it may have consumed one, hence the slack in reserve.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t at = pos;
    // A U+FFFD result is ambiguous: a real U+FFFD in the input is the three bytes EF BF BD and is
    // valid, so only a replacement for other bytes fails the check.
    if (next_code_point(bytes, pos) == 0xFFFD && bytes.substr(at, pos - at) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  // When the text is all spaces, begin reaches the end and the result is empty.
  while (begin < s.size()) {
    std::size_t pos = begin;
    if (!is_space(next_code_point(s, pos))) break;
    begin = pos;
  }
  std::size_t end = begin;
  std::size_t pos = begin;
  // end follows the byte after the last code point that is not a space: "  a b " gives begin 2,
  // end 5 and "a b". Invalid bytes decode to U+FFFD, which is not a space, so they stay.
  while (pos < s.size()) {
    if (!is_space(next_code_point(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_f64(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // The sign is taken off first, so "-inf" and "+Infinity" work; a sign on "nan" is ignored.
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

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
  // A digit is needed on one side of the point: "5." and ".5" pass, while ".", "e5" and a second
  // sign as in "+-1" fail here.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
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

std::int64_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  // Examples: 2.5 gives 3 and -2.5 gives -3; 1e19 is past 2^63 and gives the maximum, and the
  // infinities saturate the same way.
  const double r = std::round(v);  // half away from zero
  // 2^63 is exactly representable; everything at or above it saturates.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Overflow can only happen when a and b share a sign, so the sign of b picks the end to clamp
  // to: INT64_MAX + 1 gives INT64_MAX.
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::string last_name(const std::filesystem::path& p) {
  std::string last;
  // Iterating a path yields the root "/" and, after a trailing separator, an empty name; both are
  // skipped, so "/a/b/" ends with last = "b".
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == "/") continue;
    last = s;
  }
  if (last == "." || last == "..") return {};
  return utf8_lossy(last);
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes are checked, not code points: bytes of 0x80 and up pass, so UTF-8 names are allowed.
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto norm = [](const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty file name ("a/b/"), which
    // parent_path strips; a bare root has no relative path and is kept.
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
  };
  return norm(a) == norm(b);
}

}  // namespace kelmoran::state::text
