#pragma once
// The peer link: one reliable, ordered WebRTC data channel between the two games of a
// two-player session. It runs on a thread of its own ("together") that drives a GLib main loop
// with GStreamer's webrtcbin; the game's main thread reaches it only through a Peer: events
// coming from the link, a queue of texts going to it, and a flag telling whether it is open.
//
// The game sees exactly one of two event sequences: Failed alone, or Open, any number of
// Message, then Closed. Dropping the Peer closes the link (and leaves the lobby seat).

#include "together/lobby.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kelmoran::together::peer {

struct Open {
  friend bool operator==(const Open&, const Open&) = default;
};
// One message from the partner: always an object whose "t" is a string, whole and unchanged.
struct Message {
  nlohmann::ordered_json value;
  friend bool operator==(const Message&, const Message&) = default;
};
// The link ended after having been open.
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
// The link ended without ever having been open; the reason.
struct Failed {
  std::string reason;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using PeerEvent = std::variant<Open, Message, Closed, Failed>;

// The debug form: "Open", "Message({...})", "Closed", "Failed(\"reason\")"; a list is written
// between square brackets, separated by ", ".
std::string debug_text(const PeerEvent& event);
std::string debug_text(const std::vector<PeerEvent>& events);

// webrtcbin refuses a larger text, and a refused send would end the link.
inline constexpr std::size_t kMaxSendBytes = 64 * 1024;

namespace detail {
struct Shared;
}

class Peer {
public:
  // Starts the link for a lobby seat, as host (true) or guest, and returns at once; poll events()
  // until Open or a final event arrives.
  static Peer start(lobby::Seat seat, bool host);

  Peer(Peer&&) noexcept;
  Peer& operator=(Peer&&) noexcept;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // Closes the link; nothing waits for it.
  ~Peer();

  // Queues the value as one compact JSON text. False, queuing nothing, while the link is not
  // open, once it has ended, or when the text is over kMaxSendBytes. True means the link has the
  // text, not that the partner has received it.
  bool send(const nlohmann::ordered_json& value);
  // Every event waiting, in arrival order, without blocking.
  std::vector<PeerEvent> events();
  // True while the data channel is open and the game has not closed the link.
  bool is_open() const;
  // Queues the end of the link behind what was sent before, and lets go of it: no event is
  // read afterwards. Dropping the Peer does the same.
  void close();

private:
  explicit Peer(std::shared_ptr<detail::Shared> shared);
  std::shared_ptr<detail::Shared> shared_;
};

}  // namespace kelmoran::together::peer
