#include "state/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace kelmoran::state::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::string encode(std::string_view bytes) {
  // Written in place: a save of tens of megabytes is encoded at memory speed.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = kAlphabet[(n >> 6) & 63];
    *o++ = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left gives two characters and "==", two give three and "=" (already in place).
    const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    if (rest == 2) *o++ = kAlphabet[(n >> 6) & 63];
  }
  return out;
}

tl::expected<std::string, std::string> decode(std::string_view text) {
  // Split off the padding: it must be complete ("xx==", "xxx=") or absent.
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  const std::size_t pad = text.size() - data_len;
  const std::size_t rest = data_len % 4;
  if (rest == 1) return tl::make_unexpected(fmt::format("invalid length {}", data_len));
  if (pad != 0) {
    const std::size_t want = rest == 0 ? 0 : 4 - rest;
    if (pad != want) return tl::make_unexpected(fmt::format("invalid padding at offset {}", data_len));
  }

  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = kTable[c];
    if (v < 0) return tl::make_unexpected(fmt::format("invalid symbol {} at offset {}", static_cast<int>(c), i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over after the last whole byte must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return tl::make_unexpected(fmt::format("invalid last symbol {} at offset {}",
                                           static_cast<int>(static_cast<unsigned char>(text[data_len - 1])), data_len - 1));
  }
  return out;
}

}  // namespace kelmoran::state::base64
