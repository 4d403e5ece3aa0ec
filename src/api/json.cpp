#include "api/json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string>
#include <utility>

namespace kelmoran::api {
namespace {

using Json = nlohmann::json;

// The library's own tree builder, with a depth count in front of it: parsing stops at the first
// container that would go deeper than the bound, before the tree holds it.
struct BoundedBuilder {
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  BoundedBuilder(Json& root, std::size_t max) : dom(root, false), max_depth(max) {}

  nlohmann::detail::json_sax_dom_parser<Json> dom;
  std::size_t max_depth;
  std::size_t depth = 0;
  bool too_deep = false;
  std::optional<std::string> problem;

  bool null() { return dom.null(); }
  bool boolean(bool v) { return dom.boolean(v); }
  bool number_integer(number_integer_t v) { return dom.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom.number_float(v, s); }
  bool string(string_t& v) { return dom.string(v); }
  bool binary(binary_t& v) { return dom.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom.start_object(n); }
  bool key(string_t& v) { return dom.key(v); }
  bool end_object() {
    --depth;
    return dom.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom.start_array(n); }
  bool end_array() {
    --depth;
    return dom.end_array();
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
  // the message keeps the description and states the place in the program's own words.
  static std::string describe(std::string_view what) {
    constexpr std::string_view kHead = "parse error";
    const auto head = what.find(kHead);
    if (head == std::string_view::npos) return std::string(what);
    std::string_view rest = what.substr(head + kHead.size());
    const auto colon = rest.find(": ");
    const std::string_view description = colon == std::string_view::npos ? rest : rest.substr(colon + 2);
    const std::string_view place = colon == std::string_view::npos ? std::string_view{} : rest.substr(0, colon);
    constexpr std::string_view kLine = " at line ";
    constexpr std::string_view kColumn = ", column ";
    if (place.starts_with(kLine)) {
      const auto comma = place.find(kColumn);
      if (comma != std::string_view::npos) {
        const std::string_view line = place.substr(kLine.size(), comma - kLine.size());
        const std::string_view column = place.substr(comma + kColumn.size());
        return fmt::format("{} at line {} column {}", description, line, column);
      }
    }
    return std::string(description);
  }
};

}  // namespace

tl::expected<nlohmann::json, ApiError> read_json(std::string_view text, std::size_t max_bytes,
                                                 std::size_t max_depth) {
  if (text.size() > max_bytes) return tl::unexpected(ApiError{fmt::format("the reply is larger than {} bytes", max_bytes), 0});
  Json root;
  BoundedBuilder builder(root, max_depth);
  const bool ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
  if (builder.too_deep) {
    return tl::unexpected(ApiError{fmt::format("the JSON nests deeper than {} levels", max_depth), 0});
  }
  if (!ok || builder.dom.is_errored()) {
    return tl::unexpected(ApiError{builder.problem.value_or("the JSON could not be read"), 0});
  }
  return root;
}

}  // namespace kelmoran::api
