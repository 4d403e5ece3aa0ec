#include "together/lobby.hpp"

#include "api/client.hpp"
#include "log/log.hpp"

#include <cmath>
#include <limits>

namespace kelmoran::together::lobby {
namespace {

constexpr std::string_view kTarget = "kelmoran::together::lobby";
// A count reply is a few bytes; anything this large is not one.
constexpr std::size_t kReplyLimit = 10 * 1024 * 1024;
// The count sits at depth 1; a deeper reply is read no further than this.
constexpr std::size_t kMaxDepth = 64;

// The reply body as JSON; a body that is not valid JSON (or nests too deep to be a lobby reply)
// reads as null. A null body of an accepted reply is an empty object.
nlohmann::json read_reply(const std::string& body) {
  std::size_t depth = 0;
  bool too_deep = false;
  auto guard = [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) {
      if (++depth > kMaxDepth) too_deep = true;
    } else if (event == nlohmann::json::parse_event_t::object_end ||
               event == nlohmann::json::parse_event_t::array_end) {
      if (depth > 0) --depth;
    }
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(body, guard, /*allow_exceptions=*/false);
  if (too_deep || value.is_discarded() || value.is_null()) return nlohmann::json::object();
  return value;
}

}  // namespace

std::uint32_t count_of(const nlohmann::json& reply) {
  if (!reply.is_object()) return 0;
  const auto it = reply.find("count");
  if (it == reply.end() || !it->is_number()) return 0;
  const double n = it->get<double>();
  if (!std::isfinite(n) || !(n > 0.0)) return 0;
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  if (n >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::floor(n));
}

std::optional<std::uint32_t> count_games() {
  api::Request request;
  request.path = "/together/games";
  request.timeout = kCountTimeout;
  request.body_limit = kReplyLimit;
  auto reply = api::send(request).and_then(api::check);
  if (!reply) {
    quorvane::log::info(kTarget, "together: could not count games: {}", reply.error());
    return std::nullopt;
  }
  return count_of(read_reply(reply->body));
}

}  // namespace kelmoran::together::lobby
