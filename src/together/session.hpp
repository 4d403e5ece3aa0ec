#pragma once
// A running two-player session: the state both games keep while they play one pack together
// (the host the odd levels, the guest the even ones), the messages they exchange over the peer
// link, and the handlers that take the partner's messages in once per frame on the main thread.
// The flows of the session (turns, chat, the run and its summary) only read what these handlers
// change, so every wait of theirs re-reads the state each frame.

#include "game/setup.hpp"
#include "game/stage.hpp"
#include "text.hpp"
#include "together/peer.hpp"
#include "ui/menu.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
class Ctx;
}

namespace kelmoran::together::session {

using Json = nlohmann::ordered_json;
using peer::PeerEvent;
using kelmoran::text::Text;

// What a hello carries; a partner whose hello has none counts as 0.
inline constexpr std::uint64_t kProtocolVersion = 3;
// Partner chat lines closer together than this are dropped unspoken.
inline constexpr double kChatSpacing = 2.75;
// An offered level count, a lobby's or a partner's, is never taken above this.
inline constexpr std::uint64_t kMaxOfferedLevels = 1000;

// The link as the session uses it: the peer link in the game, a scripted partner in tests.
class Link {
public:
  virtual ~Link() = default;
  // Queues one message; false (and dropped) while the link is not open.
  virtual bool send(const Json& message) = 0;
  // The events that arrived since the last call, in order.
  virtual std::vector<PeerEvent> events() = 0;
  virtual bool is_open() const = 0;
  // Queues the end of the link after everything sent so far.
  virtual void close() = 0;
};

// The game's link over a connected Peer.
std::shared_ptr<Link> peer_link(peer::Peer peer);

// One player's figures of a run.
struct Stats {
  std::uint64_t levels = 0;    // levels passed
  std::uint64_t actions = 0;   // actions answered
  std::uint64_t accuracy = 0;  // average accuracy in percent, 0 to 100

  // A partner's "stats" member made safe: missing or non-numeric figures count 0, fractions are
  // rounded half away from zero, negatives and non-finite values give 0, and the figures are
  // capped (levels at the run's level count, actions at 100000, accuracy at 100).
  static Stats clean(const Json* value, std::uint64_t max_levels);
  bool operator==(const Stats&) const = default;
};

// The readers of a partner's message members, used for every message the session takes.
// A member that is an unsigned JSON integer; none when it is missing or anything else.
std::optional<std::uint64_t> unsigned_member(const Json& message, const char* name);
// A member that is a string; empty when it is missing or anything else.
std::string text_member(const Json& message, const char* name);

// How a run ended.
enum class EndKind : std::uint8_t { Fail = 0, Quit = 1, Complete = 2, Dropped = 3 };

struct Offer {
  std::string pack;
  std::uint64_t levels = 0;
};
struct Answer {
  bool yes = false;
  std::string reason;
};
struct EndedAt {
  double at = 0.0;     // game clock
  double delay = 0.0;  // what the spoken note needs
};

struct State {
  State(bool is_host, std::string pack, std::uint64_t levels, std::string my_name, std::string partner_name,
        std::filesystem::path packs_dir);

  std::optional<Stats> partner_stats;
  std::optional<double> last_chat_heard;
  std::optional<double> last_chat_sent;
  std::optional<std::uint64_t> partner_version;
  std::optional<EndedAt> ended_at;
  std::string pack;
  std::string my_name;
  std::string partner_name;
  std::filesystem::path packs_dir;
  game::stage::MirrorPlayer mirror;
  std::optional<Offer> offer;
  std::optional<Answer> answer;
  std::optional<Text> closing_note;
  ui::menu::Flag closed = std::make_shared<bool>(false);
  game::QuitFlag quit_flag = std::make_shared<bool>(false);
  std::uint64_t total = 0;
  std::uint64_t level = 1;
  std::uint64_t run_no = 1;
  std::uint64_t partner_ready_run = 0;
  std::uint64_t levels_passed = 0;
  std::uint64_t actions = 0;
  std::uint64_t accuracy_sum = 0;
  float partner_volume = 1.0f;
  bool is_host = false;
  bool in_run = true;
  bool watching = false;
  bool between_wait = false;
  std::optional<EndKind> end_kind;
  // The game clock the session's times are taken from (tests move it by hand).
  std::function<double()> clock;

  bool is_closed() const { return *closed; }
  // The host plays the odd levels, the guest the even ones.
  bool my_turn() const { return (level % 2 == 0) != is_host; }
  // This player's figures of the current run.
  Stats own_stats() const;
};

struct Session {
  Session(std::shared_ptr<Link> peer, bool is_host, std::string pack, std::uint64_t levels, std::string my_name,
          std::string partner_name, std::filesystem::path packs_dir);

  // False, dropping the message, while the link is not open.
  bool send(const Json& message) const { return peer->send(message); }

  std::optional<std::uint64_t> pump_timer;
  std::shared_ptr<Link> peer;
  std::shared_ptr<State> state;
};

// The average of an accuracy sum over its actions, rounded half away from zero; 0 without actions.
std::uint64_t average_accuracy(std::uint64_t accuracy_sum, std::uint64_t actions);

// Takes in the events left from connecting (the list is emptied) and then every event the link
// has now, all at one game-clock time. Called once per frame. A partner's quit that comes in the
// same frame as the end of the run belongs to that ending: it closes the room without a second
// note, so the player hears only why the run ended.
void pump(Link& link, State& state, quorvane::Ctx& ctx, std::vector<PeerEvent>& pending);

// Ends the current run once, whoever notices first: later calls do nothing.
void finish(Link& link, State& state, quorvane::Ctx& ctx, EndKind kind, std::optional<Text> note);
// Marks the room closed once, speaking and keeping the note.
void close_room(State& state, quorvane::Ctx& ctx, std::optional<Text> note);

// How an offer is announced: another pack with its level count, or the same pack again.
Text offer_text(const std::string& partner_name, const std::string& current_pack, const std::string& offered_pack,
                std::uint64_t levels);

}  // namespace kelmoran::together::session
