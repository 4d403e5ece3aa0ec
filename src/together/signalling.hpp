#pragma once
// What the two games post to each other through the lobby's mailbox before their link is open
// (the offer, the answer and trickled ICE candidates), and the STUN and TURN servers the link is
// configured with. The signalling task itself runs inside the peer link (peer.cpp).

#include "api/client.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmoran::together::peer {

// What is read (replies, mailbox messages) is plain JSON; what is posted keeps its member order.
using Json = nlohmann::ordered_json;
using ReadJson = nlohmann::json;

// The game's short identifier: the ICE endpoint's "app" and the data channel's label; the same
// one the server's "/versions" reply is keyed by.
inline constexpr std::string_view kAppId = api::kGameId;
// The relay host of the ICE endpoint and of the fixed STUN and TURN servers. There is no public
// relay for this game yet: the name is reserved never to resolve, so the fixed list fails quietly
// and two games on one network still meet through their host candidates.
inline constexpr std::string_view kRelayHost = "relay.kelmoran.invalid";
// The fixed TURN account of that relay, used when the endpoint mints no short-lived one.
// KELMORAN_ICE="none" replaces the whole list.
inline constexpr std::string_view kTurnUser = "gamesturn";
inline constexpr std::string_view kTurnCredential = "Qm3xTr8LpZ2wNc5VbK7dHy4J";

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// The list the link uses: none when KELMORAN_ICE is exactly "none", else the endpoint's minted
// servers, else the fixed list. Blocks up to 5 s: run it off the link's thread.
std::vector<IceServer> ice_servers();
// KELMORAN_ICE holds exactly "none": no STUN and no TURN at all.
bool ice_turned_off();
// The same request against a given endpoint address (the built-in one is
// "https://<relay>/ice").
std::vector<IceServer> ice_servers_from(const std::string& endpoint);
std::vector<IceServer> fixed_ice_servers();
// One entry of the endpoint's "iceServers": its "stun:" and UDP "turn:" URLs with the account.
std::optional<IceServer> minted_ice(const ReadJson& entry);
// The servers of a whole reply, or none when the fixed list is to be used instead.
std::optional<std::vector<IceServer>> minted_list(const ReadJson& reply);

// The list in webrtcbin's terms: one STUN server as "stun://host:port" (the first kept; webrtcbin
// takes one) and TURN servers as "turn://user:credential@host:port?transport=udp" with the
// account percent-encoded.
struct StackIce {
  std::optional<std::string> stun;
  std::vector<std::string> turn;
  // STUN URLs beyond the first, which webrtcbin cannot use.
  std::vector<std::string> unused_stun;
};
StackIce stack_ice(const std::vector<IceServer>& servers);

// The WebRTC standard's RTCIceCandidateInit.
struct Candidate {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;

  Json to_json() const;
  // "candidate" must be a string; the others may be missing or null, and must otherwise have
  // their type. Unknown members are ignored.
  static tl::expected<Candidate, std::string> from_json(const ReadJson& value);
};

// Why a partner's candidate line must not reach the WebRTC stack (too long, not a "candidate:"
// line, or holding a line break), or none when it may. An empty line (the partner's end of
// candidates) is never handed on and needs no check.
std::optional<std::string> unusable_candidate_line(const std::string& line);

Json offer_message(const std::string& sdp);
Json answer_message(const std::string& sdp);
Json candidate_message(const Candidate& candidate);

}  // namespace kelmoran::together::peer
