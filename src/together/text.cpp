#include "together/text.hpp"

#include "base/utf8.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <vector>

namespace kelmoran::together::text {
namespace {

using quorvane::base::append_utf8;
using quorvane::base::next_code_point;

bool is_space(char32_t c) { return quorvane::base::is_white_space(c); }

constexpr std::size_t kChatChars = 200;
constexpr std::size_t kNameMin = 2;
constexpr std::size_t kNameMax = 20;
constexpr std::size_t kMarksInARow = 3;
constexpr std::size_t kPackNameBytes = 200;

bool is_invisible(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

utf8proc_category_t category(char32_t c) {
  return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(c)));
}

bool is_letter_or_number(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_visible(char32_t c) {
  if (is_letter_or_number(c)) return true;
  switch (category(c)) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool is_combining_mark(char32_t c) {
  const auto cat = category(c);
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME;
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(next_code_point(s, pos));
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

// NFC of valid UTF-8 (embedded NULs included, since the length is given).
std::string nfc(const std::string& valid) {
  utf8proc_uint8_t* mapped = nullptr;
  const auto len = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                static_cast<utf8proc_ssize_t>(valid.size()), &mapped,
                                static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (len < 0 || mapped == nullptr) {
    std::free(mapped);
    return valid;
  }
  std::string out(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(len));
  std::free(mapped);
  return out;
}

std::u32string tidy_points(std::string_view text) {
  const std::u32string normal = code_points(nfc(quorvane::base::utf8_lossy(text)));
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : normal) {
    // White space first, so line breaks and tabs (also invisible) survive as word breaks.
    if (is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (is_invisible(c)) continue;
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string tidy(std::string_view text) { return to_utf8(tidy_points(text)); }

tl::expected<std::string, std::string> clean_name(std::string_view text) {
  const std::u32string t = tidy_points(text);
  if (t.empty()) return tl::unexpected(std::string("t-name-empty"));
  std::size_t run = 0;
  for (char32_t c : t) {
    run = is_combining_mark(c) ? run + 1 : 0;
    if (run > kMarksInARow) return tl::unexpected(std::string("t-name-weird"));
  }
  if (t.size() < kNameMin) return tl::unexpected(std::string("t-name-short"));
  if (t.size() > kNameMax) return tl::unexpected(std::string("t-name-long"));
  bool any = false;
  for (char32_t c : t) any = any || is_letter_or_number(c);
  if (!any) return tl::unexpected(std::string("t-name-weird"));
  return to_utf8(t);
}

std::string clean_chat(std::string_view text) {
  std::u32string t = tidy_points(text);
  if (t.size() > kChatChars) t.resize(kChatChars);
  for (char32_t c : t) {
    if (is_visible(c)) return to_utf8(t);
  }
  return {};
}

std::optional<std::string> pack_name(std::string_view text) {
  if (!quorvane::base::is_valid_utf8(text)) return std::nullopt;
  const std::u32string all = code_points(text);
  std::size_t first = 0;
  std::size_t last = all.size();
  while (first < last && is_space(all[first])) ++first;
  while (last > first && is_space(all[last - 1])) --last;
  const std::u32string t = all.substr(first, last - first);
  std::string out = to_utf8(t);
  if (out.empty() || out.size() > kPackNameBytes || out == "." || out == "..") return std::nullopt;
  for (char32_t c : t) {
    if (c == U'/' || c == U':' || c == U'\\' || is_invisible(c)) return std::nullopt;
  }
  return out;
}

}  // namespace kelmoran::together::text
