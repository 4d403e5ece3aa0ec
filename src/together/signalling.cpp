#include "together/signalling.hpp"

#include "api/client.hpp"
#include "api/json.hpp"
#include "log/log.hpp"

#include <cstdlib>
#include <limits>

namespace kelmoran::together::peer {
namespace {

constexpr std::string_view kTarget = "kelmoran::together::peer";
constexpr std::chrono::seconds kIceTimeout{5};
constexpr std::size_t kIceReplyLimit = 1024 * 1024;
// A candidate line is about a hundred bytes; a much longer one is not a candidate.
constexpr std::size_t kMaxCandidateLine = 1024;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// A member that may be missing or null, else must be of one kind.
template <typename T, typename Check>
tl::expected<std::optional<T>, std::string> optional_member(const ReadJson& object, const char* key, Check check,
                                                            const char* kind) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>{};
  if (!check(*it)) return tl::unexpected(fmt::format("the candidate's \"{}\" is not {}", key, kind));
  return std::optional<T>{it->template get<T>()};
}

}  // namespace

std::vector<IceServer> fixed_ice_servers() {
  const std::string host(kRelayHost);
  return {
      IceServer{{"stun:" + host + ":3478"}, "", ""},
      IceServer{{"turn:" + host + ":3478?transport=udp"}, std::string(kTurnUser), std::string(kTurnCredential)},
  };
}

std::optional<IceServer> minted_ice(const ReadJson& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto urls = entry.find("urls");
  if (urls == entry.end()) return std::nullopt;
  std::vector<std::string> given;
  if (urls->is_string()) {
    given.push_back(urls->get<std::string>());
  } else if (urls->is_array()) {
    for (const auto& u : *urls) {
      if (u.is_string()) given.push_back(u.get<std::string>());
    }
  } else {
    return std::nullopt;
  }
  IceServer server;
  for (auto& url : given) {
    // Only UDP TURN: webrtcbin's TCP and TLS relays are not what the design measured.
    if (starts_with(url, "stun:") || (starts_with(url, "turn:") && url.find("transport=udp") != std::string::npos)) {
      server.urls.push_back(std::move(url));
    }
  }
  if (server.urls.empty()) return std::nullopt;
  if (const auto u = entry.find("username"); u != entry.end() && u->is_string()) server.username = u->get<std::string>();
  if (const auto c = entry.find("credential"); c != entry.end() && c->is_string()) server.credential = c->get<std::string>();
  return server;
}

std::optional<std::vector<IceServer>> minted_list(const ReadJson& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto entries = reply.find("iceServers");
  if (entries == reply.end() || !entries->is_array()) return std::nullopt;
  std::vector<IceServer> kept;
  bool any_turn = false;
  for (const auto& entry : *entries) {
    if (auto server = minted_ice(entry)) {
      for (const auto& url : server->urls) any_turn = any_turn || starts_with(url, "turn:");
      kept.push_back(std::move(*server));
    }
  }
  if (kept.empty() || !any_turn) return std::nullopt;
  return kept;
}

std::vector<IceServer> ice_servers_from(const std::string& endpoint) {
  api::Request request;
  request.address = endpoint;
  request.query = {{"app", std::string(kAppId)}};
  request.timeout = kIceTimeout;
  request.body_limit = kIceReplyLimit;
  auto reply = api::send(request);
  std::optional<std::string> failure;
  ReadJson body;
  if (!reply) {
    failure = reply.error().message;
  } else if (reply->status >= 400) {
    failure = fmt::format("HTTP {}", reply->status);
  } else if (auto read = api::read_json(reply->body, kIceReplyLimit)) {
    body = std::move(*read);
  } else {
    failure = read.error().message;
  }
  if (failure) {
    quorvane::log::warn(kTarget, "together: ICE minter failed ({}); using the fixed TURN credentials", *failure);
    return fixed_ice_servers();
  }
  if (auto minted = minted_list(body)) return std::move(*minted);
  return fixed_ice_servers();
}

bool ice_turned_off() {
  const char* env = std::getenv("KELMORAN_ICE");
  return env != nullptr && std::string_view(env) == "none";
}

std::vector<IceServer> ice_servers() {
  if (ice_turned_off()) return {};
  return ice_servers_from("https://" + std::string(kRelayHost) + "/ice");
}

StackIce stack_ice(const std::vector<IceServer>& servers) {
  StackIce out;
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      if (starts_with(url, "stun:")) {
        std::string uri = "stun://" + url.substr(5);
        if (!out.stun) {
          out.stun = std::move(uri);
        } else {
          out.unused_stun.push_back(std::move(uri));
        }
      } else if (starts_with(url, "turn:")) {
        out.turn.push_back("turn://" + percent_encoded(server.username) + ":" + percent_encoded(server.credential) +
                           "@" + url.substr(5));
      }
    }
  }
  return out;
}

Json Candidate::to_json() const {
  Json out = Json::object();
  out["candidate"] = candidate;
  out["sdpMid"] = sdp_mid ? Json(*sdp_mid) : Json(nullptr);
  out["sdpMLineIndex"] = sdp_mline_index ? Json(*sdp_mline_index) : Json(nullptr);
  out["usernameFragment"] = username_fragment ? Json(*username_fragment) : Json(nullptr);
  return out;
}

tl::expected<Candidate, std::string> Candidate::from_json(const ReadJson& value) {
  if (!value.is_object()) return tl::unexpected(std::string("the candidate is not an object"));
  const auto line = value.find("candidate");
  if (line == value.end() || !line->is_string()) return tl::unexpected(std::string("the candidate has no candidate line"));
  Candidate c;
  c.candidate = line->get<std::string>();
  const auto is_text = [](const ReadJson& j) { return j.is_string(); };
  const auto is_index = [](const ReadJson& j) {
    return j.is_number_unsigned() && j.get<std::uint64_t>() <= std::numeric_limits<std::uint16_t>::max();
  };
  auto mid = optional_member<std::string>(value, "sdpMid", is_text, "text");
  if (!mid) return tl::unexpected(mid.error());
  auto index = optional_member<std::uint16_t>(value, "sdpMLineIndex", is_index, "a media line index");
  if (!index) return tl::unexpected(index.error());
  auto ufrag = optional_member<std::string>(value, "usernameFragment", is_text, "text");
  if (!ufrag) return tl::unexpected(ufrag.error());
  c.sdp_mid = std::move(*mid);
  c.sdp_mline_index = *index;
  c.username_fragment = std::move(*ufrag);
  return c;
}

std::optional<std::string> unusable_candidate_line(const std::string& line) {
  if (line.size() > kMaxCandidateLine) return std::string("the candidate line is too long");
  if (line.rfind("candidate:", 0) != 0 || line.find_first_of("\r\n") != std::string::npos) {
    return std::string("not a candidate line");
  }
  return std::nullopt;
}

Json offer_message(const std::string& sdp) { return Json{{"type", "offer"}, {"sdp", sdp}}; }
Json answer_message(const std::string& sdp) { return Json{{"type", "answer"}, {"sdp", sdp}}; }
Json candidate_message(const Candidate& candidate) {
  return Json{{"type", "candidate"}, {"candidate", candidate.to_json()}};
}

}  // namespace kelmoran::together::peer
