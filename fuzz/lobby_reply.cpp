// Lobby and ICE-endpoint replies come from a server the game does not control. Whatever the body,
// reading it as games, a count, a seat, a mailbox, a candidate or an ICE list never fails or throws.
#include "together/lobby.hpp"
#include "together/signalling.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lobby = kelmoran::together::lobby;
  namespace peer = kelmoran::together::peer;
  const auto reply = lobby::reply_json(std::string(reinterpret_cast<const char*>(data), size));
  for (const auto& game : lobby::games_of(reply)) {
    if (game.id.empty() || game.pack.empty()) __builtin_trap();
  }
  (void)lobby::seat_of(reply, "me");
  (void)lobby::count_of(reply);
  const auto box = lobby::mailbox_of(reply);
  for (const auto& [seq, message] : box.messages) {
    (void)seq;
    if (message.is_object() && message.contains("candidate")) (void)peer::Candidate::from_json(message["candidate"]);
  }
  if (const auto list = peer::minted_list(reply)) (void)peer::stack_ice(*list);
  return 0;
}
