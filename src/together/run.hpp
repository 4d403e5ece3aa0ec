#pragma once
// The whole life of a two-player session once the link is open: the greeting, runs played turn
// by turn, the summary, and between runs the host's offer of the next one and the guest's answer.

#include "script/script.hpp"
#include "together/session.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kelmoran::together::session {

// What is shown when a run has ended.
struct Summary {
  std::optional<Stats> partner;
  std::string my_name;
  std::string partner_name;
  Stats own;
  std::uint64_t level = 1;  // the level being played when the run ended
  std::uint64_t total = 0;
};

// How the summary names an ending: the end kind, 4 when none was recorded.
int end_code(const std::optional<EndKind>& kind);
Summary summary_of(const State& state);
// The ending, the level reached, both players' figures and, with the partner's, the sum.
std::vector<Text> summary_lines(const Summary& summary, int end_code);
Text stat_line(const std::string& name, const std::optional<Stats>& stats);

// Runs the session to its end, then closes the link; `pending` are the events that came with
// the link's opening, handled first.
script::Task<void> run(script::Script s, Session session, std::vector<PeerEvent> pending);
// The choices after a run: true when a new run has started, false when the session ends.
script::Task<bool> between_runs(script::Script s, Session session, Summary summary, int end_code);
// Resets the state for a run of the pack and announces it.
script::Task<void> start_run(script::Script s, Session session, std::string pack, std::uint64_t levels);
// Closes the room, telling the partner, and gives the message a moment to leave.
script::Task<void> leave_room(script::Script s, Session session);

}  // namespace kelmoran::together::session
