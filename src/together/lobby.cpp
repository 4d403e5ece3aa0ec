#include "together/lobby.hpp"

#include "api/client.hpp"
#include "api/json.hpp"
#include "log/log.hpp"

#include <cmath>
#include <limits>

namespace kelmoran::together::lobby {
namespace {

constexpr std::string_view kTarget = "kelmoran::together::lobby";
// Lobby replies are small by nature, each cut off as it arrives past a bound of its kind, well
// before the reply is parsed: a long reply would hold the game's reader beyond the call's time-out.
// A seat, or an empty object.
constexpr std::size_t kSmallReplyLimit = 64 * 1024;
// The open games: the server lists at most a thousand, each with two names of at most 256 bytes
// (six times that when every byte is written as an escape).
constexpr std::size_t kGamesReplyLimit = 4 * 1024 * 1024;
// A mailbox holds at most 1 MiB of messages, with a few bytes of numbering each.
constexpr std::size_t kMailboxReplyLimit = 2 * 1024 * 1024;
constexpr const char* kJsonType = "application/json; charset=utf-8";

// The seat's token travels in the query of a mailbox poll: a transport error that quotes the
// address must not carry it into a log line or a spoken text.
api::ApiError scrubbed(api::ApiError error, const std::string& token) {
  std::string& m = error.message;
  for (auto q = m.find('?'); q != std::string::npos; q = m.find('?', q)) {
    auto end = m.find_first_of(" \t\r\n'\")", q);
    m.erase(q, end == std::string::npos ? std::string::npos : end - q);
  }
  if (!token.empty()) {
    for (auto at = m.find(token); at != std::string::npos; at = m.find(token, at)) m.replace(at, token.size(), "***");
  }
  return error;
}

tl::expected<Json, api::ApiError> answer(tl::expected<api::Response, api::ApiError> outcome) {
  auto accepted = std::move(outcome).and_then(api::check);
  if (!accepted) return tl::unexpected(accepted.error());
  return reply_json(accepted->body);
}

tl::expected<Json, api::ApiError> get(std::string path, std::vector<std::pair<std::string, std::string>> query,
                                      std::chrono::seconds timeout, std::size_t limit) {
  api::Request request;
  request.method = api::Method::Get;
  request.path = std::move(path);
  request.query = std::move(query);
  request.timeout = timeout;
  request.body_limit = limit;
  return answer(api::send(request));
}

tl::expected<Json, api::ApiError> post(std::string path, const OrderedJson& body, std::chrono::seconds timeout,
                                       std::size_t limit = kSmallReplyLimit) {
  api::Request request;
  request.method = api::Method::Post;
  request.path = std::move(path);
  request.body = body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  request.content_type = kJsonType;
  request.timeout = timeout;
  request.body_limit = limit;
  return answer(api::send(request));
}

// A member as text: text as it is, a number as its JSON text, anything else empty.
std::string field_text(const Json& value, const char* key) {
  if (!value.is_object()) return {};
  const auto it = value.find(key);
  if (it == value.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

std::uint64_t levels_of(const Json& value) {
  const auto it = value.find("levels");
  if (it == value.end() || !it->is_number()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) return 0;  // a signed integer here is negative
  const double n = it->get<double>();
  if (!std::isfinite(n) || !(n > 0.0)) return 0;
  const double r = std::round(n);  // halves away from zero
  constexpr double kMax = 18446744073709551616.0;  // 2^64
  if (r >= kMax) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

}  // namespace

Json reply_json(const std::string& body) {
  auto value = api::read_json(body);
  if (!value || value->is_null()) return Json::object();
  return std::move(*value);
}

std::uint32_t count_of(const Json& reply) {
  if (!reply.is_object()) return 0;
  const auto it = reply.find("count");
  if (it == reply.end() || !it->is_number()) return 0;
  const double n = it->get<double>();
  if (!std::isfinite(n) || !(n > 0.0)) return 0;
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  if (n >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::floor(n));
}

std::optional<Game> Game::from_json(const Json& value) {
  Game game;
  game.id = field_text(value, "id");
  game.pack = field_text(value, "pack");
  if (game.id.empty() || game.pack.empty()) return std::nullopt;
  game.levels = levels_of(value);
  game.host_name = field_text(value, "hostName");
  return game;
}

std::vector<Game> games_of(const Json& reply) {
  std::vector<Game> games;
  if (!reply.is_object()) return games;
  const auto it = reply.find("games");
  if (it == reply.end() || !it->is_array()) return games;
  for (const auto& element : *it) {
    if (auto game = Game::from_json(element)) games.push_back(std::move(*game));
  }
  return games;
}

tl::expected<Seat, api::ApiError> seat_of(const Json& reply, const std::string& fallback_host_name) {
  const auto text = [&](const char* key) -> const Json* {
    if (!reply.is_object()) return nullptr;
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? &*it : nullptr;
  };
  const Json* id = text("id");
  const Json* token = text("token");
  if (id == nullptr || token == nullptr) return tl::unexpected(api::ApiError{"the server did not hand out a seat", 0});
  const Json* host_name = text("hostName");
  return Seat{id->get<std::string>(), token->get<std::string>(),
              host_name != nullptr ? host_name->get<std::string>() : fallback_host_name};
}

Mailbox mailbox_of(const Json& reply) {
  Mailbox box;
  if (!reply.is_object()) return box;
  if (const auto it = reply.find("messages"); it != reply.end() && it->is_array()) {
    for (const auto& element : *it) {
      if (!element.is_object()) continue;
      const auto data = element.find("data");
      if (data == element.end()) continue;
      const auto seq = element.find("seq");
      // Only a plain non-negative integer counts; 4.0, 4e0 and -1 read as 0.
      const std::uint64_t n = seq != element.end() && seq->is_number_unsigned() ? seq->get<std::uint64_t>() : 0;
      box.messages.emplace_back(n, *data);
    }
  }
  if (const auto it = reply.find("peerPresent"); it != reply.end() && it->is_boolean()) box.peer_present = it->get<bool>();
  if (const auto it = reply.find("peerName"); it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    box.peer_name = it->get<std::string>();
  }
  return box;
}

tl::expected<std::vector<Game>, api::ApiError> list_games() {
  return get("/together/games", {}, kCallTimeout, kGamesReplyLimit).map(games_of);
}

std::optional<std::uint32_t> count_games() {
  auto reply = get("/together/games", {}, kCountTimeout, kGamesReplyLimit);
  if (!reply) {
    quorvane::log::info(kTarget, "together: could not count games: {}", reply.error());
    return std::nullopt;
  }
  return count_of(*reply);
}

tl::expected<Seat, api::ApiError> host(const std::string& name, const std::string& pack, std::uint64_t levels) {
  OrderedJson body = {{"name", name}, {"pack", pack}, {"levels", levels}};
  return post("/together/host", body, kCallTimeout).and_then([&](const Json& reply) { return seat_of(reply, name); });
}

tl::expected<Seat, api::ApiError> join(const std::string& id, const std::string& name) {
  OrderedJson body = {{"id", id}, {"name", name}};
  return post("/together/join", body, kCallTimeout).and_then([](const Json& reply) { return seat_of(reply, {}); });
}

void leave(const Seat& seat) {
  OrderedJson body = {{"id", seat.id}, {"token", seat.token}};
  auto reply = post("/together/leave", body, kLeaveTimeout);
  if (!reply) quorvane::log::info(kTarget, "together: could not leave cleanly: {}", scrubbed(reply.error(), seat.token));
}

tl::expected<void, api::ApiError> post_signal(const Seat& seat, const OrderedJson& data) {
  OrderedJson body = {{"id", seat.id}, {"token", seat.token}, {"data", data}};
  auto reply = post("/together/signal", body, kCallTimeout);
  if (!reply) return tl::unexpected(scrubbed(reply.error(), seat.token));
  return {};
}

tl::expected<Mailbox, api::ApiError> get_signal(const Seat& seat, std::uint64_t after) {
  auto reply = get("/together/signal", {{"id", seat.id}, {"token", seat.token}, {"after", std::to_string(after)}},
                   kCallTimeout, kMailboxReplyLimit);
  if (!reply) return tl::unexpected(scrubbed(reply.error(), seat.token));
  return mailbox_of(*reply);
}

}  // namespace kelmoran::together::lobby
