#include "api/json.hpp"

#include "api/client.hpp"
#include "base/utf8.hpp"
#include "state/text_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace kelmoran::api {
namespace {

using Json = nlohmann::json;

// The library's own tree builder (or nothing, to only check), with a depth count in front of it:
// parsing stops at the first container that would go deeper than the bound, before the tree
// holds it.
struct BoundedReader {
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // root null: check only.
  BoundedReader(Json* root, std::size_t max) : max_depth(max) {
    if (root != nullptr) dom.emplace(*root, false);
  }

  std::optional<nlohmann::detail::json_sax_dom_parser<Json>> dom;
  std::size_t max_depth;
  std::size_t depth = 0;
  bool too_deep = false;
  std::optional<std::string> problem;

  bool null() { return !dom || dom->null(); }
  bool boolean(bool v) { return !dom || dom->boolean(v); }
  bool number_integer(number_integer_t v) { return !dom || dom->number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return !dom || dom->number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return !dom || dom->number_float(v, s); }
  bool string(string_t& v) { return !dom || dom->string(v); }
  bool binary(binary_t& v) { return !dom || dom->binary(v); }
  bool start_object(std::size_t n) { return enter() && (!dom || dom->start_object(n)); }
  bool key(string_t& v) { return !dom || dom->key(v); }
  bool end_object() {
    --depth;
    return !dom || dom->end_object();
  }
  bool start_array(std::size_t n) { return enter() && (!dom || dom->start_array(n)); }
  bool end_array() {
    --depth;
    return !dom || dom->end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    problem = describe(e.what());
    return false;
  }

  bool enter() {
    if (++depth > max_depth) {
      too_deep = true;
      return false;
    }
    return true;
  }

  // The library writes "[json.exception.parse_error.N] parse error at line L, column C: what";
  // the message keeps the description and states the place in the program's own words. The
  // description quotes the text it stopped at, which may be megabytes of anything: it is cleaned
  // and cut like every text from a server, and the place stays whole after it.
  static std::string describe(std::string_view what) {
    constexpr std::string_view kHead = "parse error";
    const auto head = what.find(kHead);
    if (head == std::string_view::npos) return server_text(what, kMessageMaxChars);
    std::string_view rest = what.substr(head + kHead.size());
    const auto colon = rest.find(": ");
    const std::string_view description = colon == std::string_view::npos ? rest : rest.substr(colon + 2);
    const std::string_view place = colon == std::string_view::npos ? std::string_view{} : rest.substr(0, colon);
    std::string text = server_text(description, kMessageMaxChars);
    constexpr std::string_view kLine = " at line ";
    constexpr std::string_view kColumn = ", column ";
    if (place.starts_with(kLine)) {
      const auto comma = place.find(kColumn);
      if (comma != std::string_view::npos) {
        const std::string_view line = place.substr(kLine.size(), comma - kLine.size());
        const std::string_view column = place.substr(comma + kColumn.size());
        return fmt::format("{} at line {} column {}", text, line, column);
      }
    }
    return text;
  }
};

tl::expected<void, ApiError> parse_bounded(std::string_view text, Json* root, std::size_t max_bytes,
                                           std::size_t max_depth) {
  if (text.size() > max_bytes) return tl::unexpected(ApiError{fmt::format("the reply is larger than {} bytes", max_bytes), 0, ErrorKind::Other, Transport::TooLarge});
  // The library takes a NUL byte for the end of the text, so "1\0 anything" would pass for JSON;
  // JSON never holds one (not even inside a string, where it must be escaped).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const std::size_t line_start = before.find_last_of('\n') + 1;  // npos + 1 is 0: the first line
    return tl::unexpected(
        ApiError{fmt::format("the JSON holds a NUL byte at line {} column {}", line, nul - line_start + 1), 0});
  }
  std::string storage;
  const std::string_view holdable = holdable_json(text, storage);
  BoundedReader reader(root, max_depth);
  const bool ok = Json::sax_parse(holdable, &reader, Json::input_format_t::json, true, false);
  if (reader.too_deep) {
    return tl::unexpected(ApiError{fmt::format("the JSON nests deeper than {} levels", max_depth), 0});
  }
  if (!ok || (reader.dom && reader.dom->is_errored())) {
    return tl::unexpected(ApiError{reader.problem.value_or("the JSON could not be read"), 0});
  }
  return {};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" starting at `at` (the backslash), or -1 when it is not one.
long escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int h = hex_value(text[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

struct StringScan {
  std::size_t end = 0;  // one past the closing quote (or the text's end when it has none)
  std::vector<std::size_t> lone;  // where each lone surrogate escape starts
};

StringScan scan_string(std::string_view text, std::size_t open) {
  StringScan scan;
  std::size_t i = open + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      scan.end = i + 1;
      return scan;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    const long unit = escaped_unit(text, i);
    if (unit < 0) {
      i += 2;
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
      i += 12;
    } else {
      if (is_high_surrogate(unit) || is_low_surrogate(unit)) scan.lone.push_back(i);
      i += 6;
    }
  }
  scan.end = text.size();
  return scan;
}

bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// A well-formed number token whose value a double cannot hold (so the library refuses it).
bool beyond_double(std::string_view token) {
  // A plain integer needs over 308 digits to pass a double's range; only exponents and long
  // tokens are worth parsing.
  if (token.size() <= 300 && token.find_first_of("eE") == std::string_view::npos) return false;
  if (!is_json_number(token)) return false;
  const auto value = state::text::parse_f64(token);
  return value && !std::isfinite(*value);
}

// A string whose only fault is a lone surrogate escape: blanking one that also holds bytes that
// are not UTF-8, a raw control character or a bad escape would hide that the reply is not JSON
// at all, which the other readers still see.
bool otherwise_json(std::string_view quoted) {
  return is_json_string(quoted) && quorvane::base::is_valid_utf8(quoted);
}

void blank_out(std::string& out, std::size_t from, std::size_t to) {
  out.replace(from, to - from, std::string(to - from, ' '));
  out.replace(from, 4, "null");
}

}  // namespace

bool is_json_number(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !is_digit(t[i])) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (i >= t.size() || !is_digit(t[i])) return false;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !is_digit(t[i])) return false;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  return i == t.size();
}

bool is_json_string(std::string_view t) {
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"' || c < 0x20) return false;
    if (c != '\\') continue;
    if (i + 2 >= t.size()) return false;
    const char e = t[i + 1];
    if (e == 'u') {
      if (escaped_unit(t.substr(0, t.size() - 1), i) < 0) return false;
      i += 5;
    } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

std::string_view holdable_json(std::string_view text, std::string& storage) {
  bool changed = false;
  const auto edit = [&]() -> std::string& {
    if (!changed) {
      storage.assign(text);
      changed = true;
    }
    return storage;
  };
  // Which containers are open, to tell a key from a value; beyond the readers' depth bound the
  // parse fails anyway, so deeper nesting is not followed.
  std::string open;
  constexpr std::size_t kFollowedDepth = 1024;
  bool expect_key = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      if (open.size() >= kFollowedDepth) break;
      open.push_back(c);
      expect_key = c == '{';
      ++i;
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
      expect_key = false;
      ++i;
    } else if (c == ',') {
      expect_key = !open.empty() && open.back() == '{';
      ++i;
    } else if (c == '"') {
      const StringScan scan = scan_string(text, i);
      if (!scan.lone.empty()) {
        if (expect_key) {
          for (const std::size_t at : scan.lone) edit().replace(at, 6, "\\ufffd");
        } else if (scan.end - i >= 4 && text[scan.end - 1] == '"' && otherwise_json(text.substr(i, scan.end - i))) {
          blank_out(edit(), i, scan.end);
        }
      }
      expect_key = false;
      i = scan.end;
    } else if (c == '-' || is_digit(c)) {
      std::size_t end = i;
      while (end < text.size() && is_number_char(text[end])) ++end;
      if (beyond_double(text.substr(i, end - i))) blank_out(edit(), i, end);
      expect_key = false;
      i = end;
    } else {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ':') expect_key = false;
      ++i;
    }
  }
  return changed ? std::string_view(storage) : text;
}

tl::expected<nlohmann::json, ApiError> read_json(std::string_view text, std::size_t max_bytes,
                                                 std::size_t max_depth) {
  Json root;
  auto parsed = parse_bounded(text, &root, max_bytes, max_depth);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  return root;
}

tl::expected<void, ApiError> check_json(std::string_view text, std::size_t max_bytes, std::size_t max_depth) {
  return parse_bounded(text, nullptr, max_bytes, max_depth);
}

}  // namespace kelmoran::api
