#pragma once
// One turn of a session's run: this player's level on the ordinary level screen, every sound
// action of it streamed to the partner; or the partner's level followed through their sound
// actions, replayed on the bus "partner".

#include "game/stage.hpp"
#include "script/script.hpp"
#include "together/session.hpp"

namespace kelmoran::together::session {

inline constexpr const char* kPartnerBus = "partner";

// Plays or follows the current level, or ends the run as complete when every level is done.
script::Task<void> advance(script::Script s, Session session);
// Ends the run here (through `finish`) and returns once that has run.
script::Task<void> end_here(script::Script s, Session session, Text note, EndKind kind);
// Moves the partner's volume by the step (kept within 0 and 1) and says it in percent.
void partner_volume(script::Script s, Session session, float step);
// Sends every sound action of this player's level to the partner; dropped while the link is down.
game::stage::CueSink cue_sink(std::shared_ptr<Link> link);

}  // namespace kelmoran::together::session
