/*
 * Decodes, checks, re-encodes and trims UTF-8 around one decoder, decode_utf8, which every other
 * function here calls, so that they agree on validity and on how many U+FFFD a bad sequence
 * becomes. is_valid_utf8 and utf8_lossy walk the text with it, and append_utf8 writes code points
 * back. utf8_lossy replaces each maximal subpart of a bad sequence with one U+FFFD.
 * trim_white_space uses the same decoder to find where the spaces stop at each end.
 */
#include "base/utf8.hpp"

namespace quorvane::base {

std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // Only the second byte has a narrower range, and only after E0, ED, F0 and F4; every later
  // continuation byte takes 80 to BF.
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
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;  // C0, C1, F5 to FF and a stray continuation byte never begin a sequence
    return std::nullopt;
  }
  std::size_t i = 1;
  // Stops at the first byte out of range or at the end of the text, so a cut-off sequence uses up
  // only its valid beginning: for E2, 82, "b", pos moves by 2 and "b" is left for the next call.
  for (; i < len && pos + i < s.size(); ++i) {
    const unsigned char b = byte(pos + i);
    const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += i;
  // i reaches len only when every continuation byte was accepted.
  if (i != len) return std::nullopt;
  return cp;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) { return decode_utf8(s, pos).value_or(kReplacement); }

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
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

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (!decode_utf8(bytes, pos)) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid text is copied whole, without being decoded and re-encoded.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    const auto cp = decode_utf8(s, pos);
    if (!cp || !is_white_space(*cp)) break;
    begin = pos;
  }
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < s.size()) {
    const auto cp = decode_utf8(s, pos);
    // end moves only past characters that are not space, and past bad sequences, so trailing
    // spaces are dropped and inner ones stay.
    if (!cp || !is_white_space(*cp)) end = pos;
  }
  return s.substr(begin, end - begin);
}

}  // namespace quorvane::base
