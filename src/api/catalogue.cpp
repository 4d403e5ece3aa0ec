#include "api/catalogue.hpp"

#include "api/client.hpp"
#include "api/json.hpp"
#include "api/pack_name.hpp"
#include "base/utf8.hpp"
#include "log/log.hpp"
#include "state/text_checks.hpp"

#include <simdjson.h>

#include <cmath>
#include <limits>

namespace kelmoran::api {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

constexpr std::string_view kTarget = "kelmoran::api";

// The reader walks the reply once, straight into rows, with the on-demand parser: it builds no
// tree, so a catalogue of any shape costs little more than its own size, and it reports a number
// or string it cannot represent per value, so one such value spoils only its member. On-demand
// parsing checks only what it is asked for, so every value the catalogue does not use is still
// walked and checked: a reply that is not JSON fails as a whole. When the walk fails, the error's
// words and place come from check_json, the judge of every other reply.

// A JSON key as the text it stands for, or none when it cannot be (a lone surrogate escape: then
// no key the catalogue reads can match it).
struct Key {
  std::string_view text;
  bool usable = true;
};

std::string_view trimmed(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r')) {
    token.remove_suffix(1);
  }
  return token;
}

error_code read_key(od::field& field, Key& key) {
  // The raw key runs from just after its opening quote to the first quote no backslash escapes;
  // the tokenizer has already matched the quotes.
  const char* raw = field.key().raw();
  std::size_t n = 0;
  bool escaped = false;
  while (raw[n] != '"') {
    if (raw[n] == '\\') {
      escaped = true;
      ++n;
    }
    ++n;
  }
  if (!escaped) {
    key = {std::string_view(raw, n), true};
    return SUCCESS;
  }
  std::string_view text;
  if (field.unescaped_key().get(text) == SUCCESS) {
    key = {text, true};
    return SUCCESS;
  }
  if (!is_json_string(std::string_view(raw - 1, n + 2))) return simdjson::STRING_ERROR;
  key = {{}, false};
  return SUCCESS;
}

error_code skip_value(od::value value, std::size_t depth);

error_code skip_fields(od::object object, std::size_t depth) {
  for (auto member : object) {
    od::field field;
    if (auto error = std::move(member).get(field)) return error;
    Key key;
    if (auto error = read_key(field, key)) return error;
    if (auto error = skip_value(field.value(), depth)) return error;
  }
  return SUCCESS;
}

// A string value; an unrepresentable one (a lone surrogate escape) gives none.
error_code read_string(od::value& value, std::optional<std::string_view>& out) {
  std::string_view text;
  if (value.get_string().get(text) == SUCCESS) {
    out = text;
    return SUCCESS;
  }
  if (!is_json_string(trimmed(value.raw_json_token()))) return simdjson::STRING_ERROR;
  out.reset();
  return SUCCESS;
}

// A number value; one beyond a double's finite range gives none.
error_code read_double(od::value& value, std::optional<double>& out) {
  double number = 0.0;
  if (value.get_double().get(number) == SUCCESS) {
    out = number;
    return SUCCESS;
  }
  if (!is_json_number(trimmed(value.raw_json_token()))) return simdjson::NUMBER_ERROR;
  out.reset();
  return SUCCESS;
}

// Walks any value to its end, checking it is JSON; depth counts the containers it is inside.
error_code skip_value(od::value value, std::size_t depth) {
  od::json_type type;
  if (auto error = value.type().get(type)) return error;
  switch (type) {
    case od::json_type::object: {
      if (depth >= kJsonMaxDepth) return simdjson::DEPTH_ERROR;
      od::object object;
      if (auto error = value.get_object().get(object)) return error;
      return skip_fields(object, depth + 1);
    }
    case od::json_type::array: {
      if (depth >= kJsonMaxDepth) return simdjson::DEPTH_ERROR;
      od::array array;
      if (auto error = value.get_array().get(array)) return error;
      for (auto element : array) {
        od::value item;
        if (auto error = std::move(element).get(item)) return error;
        if (auto error = skip_value(item, depth + 1)) return error;
      }
      return SUCCESS;
    }
    case od::json_type::string: {
      std::optional<std::string_view> text;
      return read_string(value, text);
    }
    case od::json_type::number: {
      std::optional<double> number;
      return read_double(value, number);
    }
    case od::json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag);
    }
    case od::json_type::null: {
      bool null = false;
      if (auto error = value.is_null().get(null)) return error;
      return null ? SUCCESS : simdjson::INCORRECT_TYPE;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

// Text only from a JSON string; any other value counts as missing.
error_code read_text(od::value& value, std::size_t depth, std::string& out) {
  out.clear();
  od::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type != od::json_type::string) return skip_value(value, depth);
  std::optional<std::string_view> text;
  if (auto error = read_string(value, text)) return error;
  if (text) out.assign(*text);
  return SUCCESS;
}

// A number as a JSON number or as decimal text; none for anything else and for NaN or infinity.
error_code read_lenient_number(od::value& value, std::size_t depth, std::optional<double>& out) {
  out.reset();
  od::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type == od::json_type::number) {
    if (auto error = read_double(value, out)) return error;
  } else if (type == od::json_type::string) {
    std::optional<std::string_view> text;
    if (auto error = read_string(value, text)) return error;
    if (text) out = state::text::parse_f64(quorvane::base::trim_white_space(*text));
  } else {
    return skip_value(value, depth);
  }
  if (out && !std::isfinite(*out)) out.reset();
  return SUCCESS;
}

// Negative values count as 0; then rounded half away from zero and saturated to `max`.
std::uint64_t count_of(std::optional<double> value, std::uint64_t max) {
  if (!value || *value <= 0.0) return 0;
  const double rounded = std::round(*value);
  // 2^64 is the first double past the unsigned 64-bit range.
  if (rounded >= 18446744073709551616.0) return max;
  const auto n = static_cast<std::uint64_t>(rounded);
  return n > max ? max : n;
}

// One element of the list; `out` stays empty when it must be dropped. A key given twice counts
// as its last value.
error_code read_entry(od::value element, std::size_t depth, std::optional<RemotePack>& out) {
  out.reset();
  od::json_type type;
  if (auto error = element.type().get(type)) return error;
  if (type != od::json_type::object) return skip_value(element, depth);
  if (depth >= kJsonMaxDepth) return simdjson::DEPTH_ERROR;
  od::object object;
  if (auto error = element.get_object().get(object)) return error;
  RemotePack pack;
  std::optional<double> levels;
  std::optional<double> ratings;
  for (auto member : object) {
    od::field field;
    if (auto error = std::move(member).get(field)) return error;
    Key key;
    if (auto error = read_key(field, key)) return error;
    od::value& value = field.value();
    error_code error = SUCCESS;
    if (!key.usable) {
      error = skip_value(value, depth + 1);
    } else if (key.text == "name") {
      error = read_text(value, depth + 1, pack.name);
    } else if (key.text == "bpm") {
      error = read_text(value, depth + 1, pack.bpm);
    } else if (key.text == "author") {
      error = read_text(value, depth + 1, pack.author);
    } else if (key.text == "levels") {
      error = read_lenient_number(value, depth + 1, levels);
    } else if (key.text == "rating") {
      error = read_lenient_number(value, depth + 1, pack.rating);
    } else if (key.text == "numberOfRatings") {
      error = read_lenient_number(value, depth + 1, ratings);
    } else {
      error = skip_value(value, depth + 1);
    }
    if (error) return error;
  }
  if (!safe_pack_name(pack.name)) return SUCCESS;
  pack.levels = count_of(levels, std::numeric_limits<std::uint64_t>::max());
  pack.number_of_ratings =
      static_cast<std::uint32_t>(count_of(ratings, std::numeric_limits<std::uint32_t>::max()));
  out = std::move(pack);
  return SUCCESS;
}

struct Rows {
  std::vector<RemotePack> packs;
  std::size_t dropped = 0;
};

error_code read_entries(od::array array, std::size_t depth, Rows& rows) {
  for (auto element : array) {
    od::value item;
    if (auto error = std::move(element).get(item)) return error;
    std::optional<RemotePack> pack;
    if (auto error = read_entry(item, depth, pack)) return error;
    if (!pack) continue;
    if (rows.packs.size() < kCatalogueMaxEntries) {
      rows.packs.push_back(std::move(*pack));
    } else {
      ++rows.dropped;
    }
  }
  return SUCCESS;
}

// Whatever follows the one value is not JSON.
error_code at_end(od::document& document) {
  const char* rest = nullptr;
  return document.current_location().get(rest) == SUCCESS ? simdjson::TRAILING_CONTENT : SUCCESS;
}

// The walk failed: check_json names the problem and its place. Should it find none, the
// on-demand parser's own words stand.
ApiError malformed(std::string_view text, error_code error) {
  if (auto checked = check_json(text, std::numeric_limits<std::size_t>::max()); !checked) return checked.error();
  return ApiError{fmt::format("the JSON could not be read: {}", simdjson::error_message(error)), 0};
}

tl::expected<Rows, ApiError> read_text_list(std::string_view text);

// The reply's top level: the entries under "packs" (the last "packs" when there are several).
tl::expected<Rows, ApiError> read_reply(std::string_view text) {
  const simdjson::padded_string padded(text);
  od::parser parser;
  od::document document;
  Rows rows;
  std::optional<std::string> packs_text;
  error_code error = parser.iterate(padded).get(document);
  od::json_type type{};
  if (!error) error = document.type().get(type);
  if (!error && type != od::json_type::object) {
    // Not a catalogue, but still to be judged as JSON: check_json does that without a tree.
    if (auto checked = check_json(text, std::numeric_limits<std::size_t>::max()); !checked) {
      return tl::unexpected(checked.error());
    }
    return rows;
  }
  od::object object;
  if (!error) error = document.get_object().get(object);
  if (!error) {
    for (auto member : object) {
      od::field field;
      if ((error = std::move(member).get(field))) break;
      Key key;
      if ((error = read_key(field, key))) break;
      od::value& value = field.value();
      if (!key.usable || key.text != "packs") {
        if ((error = skip_value(value, 1))) break;
        continue;
      }
      rows = Rows{};
      packs_text.reset();
      if ((error = value.type().get(type))) break;
      if (type == od::json_type::array) {
        od::array array;
        if ((error = value.get_array().get(array))) break;
        if ((error = read_entries(array, 2, rows))) break;
      } else if (type == od::json_type::string) {
        // Some servers send the list as JSON text; it is outside data like the rest. Its
        // unescaped form lives in the parser until the next string, so it is kept aside.
        std::optional<std::string_view> held;
        if ((error = read_string(value, held))) break;
        if (held) packs_text.emplace(*held);
      } else if ((error = skip_value(value, 1))) {
        break;
      }
    }
  }
  if (!error) error = at_end(document);
  if (error) return tl::unexpected(malformed(text, error));
  if (packs_text) return read_text_list(*packs_text);
  return rows;
}

// The list held as JSON text: an array gives its entries, anything else that is JSON none.
tl::expected<Rows, ApiError> read_text_list(std::string_view text) {
  const simdjson::padded_string padded(text);
  od::parser parser;
  od::document document;
  Rows rows;
  error_code error = parser.iterate(padded).get(document);
  od::json_type type{};
  if (!error) error = document.type().get(type);
  if (!error && type != od::json_type::array) {
    if (auto checked = check_json(text, std::numeric_limits<std::size_t>::max()); !checked) {
      return tl::unexpected(checked.error());
    }
    return rows;
  }
  od::array array;
  if (!error) error = document.get_array().get(array);
  if (!error) error = read_entries(array, 1, rows);
  if (!error) error = at_end(document);
  if (error) return tl::unexpected(malformed(text, error));
  return rows;
}

}  // namespace

std::optional<RemotePack> RemotePack::from_json(const nlohmann::json& element) {
  // One reader for an element wherever it comes from: the element is read as a list of one.
  const std::string text = "[" + element.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "]";
  auto rows = read_text_list(text);
  if (!rows || rows->packs.empty()) return std::nullopt;
  return std::move(rows->packs.front());
}

std::int64_t pack_price(std::uint64_t levels) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (levels > static_cast<std::uint64_t>(kMax / kPackPricePerLevel)) return kMax;
  return static_cast<std::int64_t>(levels) * kPackPricePerLevel;
}

tl::expected<std::vector<RemotePack>, ApiError> read_catalogue(std::string_view body) {
  if (body.size() > kCatalogueMaxBytes) {
    return tl::unexpected(ApiError{fmt::format("the reply is larger than {} bytes", kCatalogueMaxBytes), 0});
  }
  auto rows = read_reply(body);
  if (!rows) return tl::unexpected(std::move(rows.error()));
  if (rows->dropped > 0) {
    quorvane::log::warn(kTarget, "the catalogue lists {} more packs than the {} the shop keeps; they are left out",
                        rows->dropped, kCatalogueMaxEntries);
  }
  return std::move(rows->packs);
}

tl::expected<std::vector<RemotePack>, ApiError> list_packs() {
  Request request;
  request.path = "/packs";
  request.timeout = kCatalogueTimeout;
  request.body_limit = kCatalogueMaxBytes;
  return send(request).and_then(check).and_then([](const Response& response) { return read_catalogue(response.body); });
}

}  // namespace kelmoran::api
