#include "api/catalogue.hpp"

#include "api/client.hpp"
#include "api/json.hpp"
#include "api/pack_name.hpp"
#include "base/utf8.hpp"
#include "state/text_checks.hpp"

#include <cmath>
#include <limits>

namespace kelmoran::api {
namespace {

using Json = nlohmann::json;

std::string string_or_empty(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A number as a JSON number or as decimal text; none for anything else and for NaN or infinity.
std::optional<double> lenient_number(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  std::optional<double> value;
  if (it->is_number()) {
    value = it->get<double>();
  } else if (it->is_string()) {
    value = state::text::parse_f64(quorvane::base::trim_white_space(it->get_ref<const std::string&>()));
  }
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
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

std::vector<RemotePack> entries_of(const Json& array) {
  std::vector<RemotePack> out;
  out.reserve(array.size());
  for (const auto& element : array) {
    if (auto pack = RemotePack::from_json(element)) out.push_back(std::move(*pack));
  }
  return out;
}

}  // namespace

std::optional<RemotePack> RemotePack::from_json(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  RemotePack pack;
  pack.name = string_or_empty(element, "name");
  if (!safe_pack_name(pack.name)) return std::nullopt;
  pack.bpm = string_or_empty(element, "bpm");
  pack.author = string_or_empty(element, "author");
  pack.levels = count_of(lenient_number(element, "levels"), std::numeric_limits<std::uint64_t>::max());
  pack.rating = lenient_number(element, "rating");
  pack.number_of_ratings = static_cast<std::uint32_t>(
      count_of(lenient_number(element, "numberOfRatings"), std::numeric_limits<std::uint32_t>::max()));
  return pack;
}

std::int64_t pack_price(std::uint64_t levels) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (levels > static_cast<std::uint64_t>(kMax / kPackPricePerLevel)) return kMax;
  return static_cast<std::int64_t>(levels) * kPackPricePerLevel;
}

tl::expected<std::vector<RemotePack>, ApiError> read_catalogue(std::string_view body) {
  auto reply = read_json(body, kCatalogueMaxBytes);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  if (!reply->is_object()) return std::vector<RemotePack>{};
  const auto packs = reply->find("packs");
  if (packs == reply->end()) return std::vector<RemotePack>{};
  if (packs->is_array()) return entries_of(*packs);
  if (packs->is_string()) {
    // Some servers send the list as JSON text; it is outside data like the rest.
    auto inner = read_json(packs->get_ref<const std::string&>(), kCatalogueMaxBytes);
    if (!inner) return tl::unexpected(std::move(inner.error()));
    if (inner->is_array()) return entries_of(*inner);
  }
  return std::vector<RemotePack>{};
}

tl::expected<std::vector<RemotePack>, ApiError> list_packs() {
  Request request;
  request.path = "/packs";
  request.timeout = kCatalogueTimeout;
  request.body_limit = kCatalogueMaxBytes;
  return send(request).and_then(check).and_then([](const Response& response) { return read_catalogue(response.body); });
}

}  // namespace kelmoran::api
