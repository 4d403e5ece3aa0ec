#pragma once
// The two-player mode as the main menu reaches it: the menu, the name the partner hears, the
// pack to play, hosting a game and joining one, and connecting the two games.

#include "script/script.hpp"
#include "together/lobby.hpp"
#include "together/session.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmoran::together {

// The two-player menu: host, join, how it works, back.
script::Task<void> menu(script::Script s);
// Asks for the player's two-player name until one is accepted (and saved); none when cancelled.
script::Task<std::optional<std::string>> ask_name(script::Script s);
// The pack to play and its level count, after a practice of its sounds; none when there is no
// playable pack or the player backs out.
script::Task<std::optional<std::pair<std::string, std::uint64_t>>> pick_pack(script::Script s);
// Opens a lobby seat, waits for a partner, connects and runs the session.
script::Task<void> host(script::Script s, std::string name);
// Lists the open games, fetches a missing pack, takes a seat, connects and runs the session.
script::Task<void> join(script::Script s, std::string name);

// An open link and the events that followed its opening.
struct Connected {
  std::shared_ptr<session::Link> link;
  std::vector<session::PeerEvent> events;
};
// Starts the peer link for the seat and waits, frame by frame, until it opens or fails.
script::Task<std::optional<Connected>> connect(script::Script s, lobby::Seat seat, bool is_host);

// The practice of a pack's sounds before playing it together: true when the player left it.
script::Task<bool> practise(script::Script s, std::string pack);

// A name from the lobby, cleaned before it is spoken; one the cleaning refuses (an empty one
// too) becomes the words for "your partner" in the player's language.
script::Task<std::string> lobby_name(script::Script s, std::string raw);

// The spoken line of one listed game.
::kelmoran::text::Text game_entry(const lobby::Game& game, bool installed);
// The games the joining menu offers: those whose pack name is safe as a folder name here, with
// their names cleaned and their level counts capped.
std::vector<lobby::Game> joinable(std::vector<lobby::Game> games);

}  // namespace kelmoran::together
