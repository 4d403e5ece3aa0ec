// A second game's end of a peer link for the loopback tests, in a process of its own so that a
// test can kill it: together-peer ROLE GAME_ID TOKEN (KELMORAN_API names the lobby).
// It prints "open" once the link is open, echoes every message back, and prints the final event.

#include "together/peer.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  using namespace kelmoran::together;
  if (argc != 4) {
    std::fprintf(stderr, "usage: together-peer host|guest GAME_ID TOKEN\n");
    return 2;
  }
  const bool host = std::string(argv[1]) == "host";
  auto peer = peer::Peer::start(lobby::Seat{argv[2], argv[3], ""}, host);
  for (;;) {
    for (auto& event : peer.events()) {
      if (std::holds_alternative<peer::Open>(event)) {
        std::printf("open\n");
      } else if (auto* m = std::get_if<peer::Message>(&event)) {
        peer.send(m->value);
      } else {
        std::printf("%s\n", peer::debug_text(event).c_str());
        std::fflush(stdout);
        std::_Exit(0);
      }
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
