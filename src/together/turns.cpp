/*
 * Runs one turn of a two-player session. advance ends the run once the level number passes the
 * total, and otherwise plays this player's level or follows the partner's. Playing a level loads
 * the pack from the packs folder and runs the ordinary level flow, with every cue forwarded over
 * the link, then sends done, fail or quit. Watching polls frame by frame until the level number
 * changes or the run stops, and handles chat, status, partner volume and leaving on the way. The
 * session state is reached through a pointer, so the level, the run flag and the tallies carry
 * over from turn to turn. Every ending goes through end_here.
 */
#include "together/turns.hpp"

#include "game/play.hpp"
#include "state/beat.hpp"
#include "state/pack.hpp"
#include "together/chat.hpp"
#include "ui/ops.hpp"

#include <cmath>

namespace kelmoran::together::session {

using kelmoran::text::tr;
using quorvane::Ctx;
using quorvane::input::KeyCode;
namespace ops = ui::ops;

namespace {

// Time for the turn's announcement to be heard before the level starts.
constexpr double kTurnPause = 1.4;

// Builds a message such as {"t":"done","level":3}: the kind under "t" and one number under the
// given member name.
Json message_of(const char* kind, const char* member, std::uint64_t value) {
  Json m = Json::object();
  m["t"] = kind;
  m[member] = value;
  return m;
}

// The reason sent is "quit" when this player leaves or cannot play, and "complete" when the last
// level is passed.
Json quit_message(const char* reason) {
  Json m = Json::object();
  m["t"] = "quit";
  m["reason"] = reason;
  return m;
}

script::Task<void> play_turn(script::Script s, Session session) {
  auto state = session.state;
  // Read once, before any wait, so the done or fail message names the level this turn started on
  // even if the state's level changes meanwhile.
  const std::uint64_t level = state->level;
  co_await ops::play(s, "together/your_turn");
  ops::t(s, tr("t-your-turn").arg("level", level).arg("total", state->total));
  co_await s.sleep(kTurnPause);
  // The run can end while the announcement plays; then no level starts and nothing is sent.
  if (!state->in_run) co_return;

  const std::filesystem::path dir =
      co_await s.with([pack = state->pack](Ctx& ctx) { return ctx.state_mut<state::Beat>().packs_dir / pack; });
  // A pack that fails to load keeps the reason Quit, so the partner is told this player left.
  std::optional<pack::Pack> loaded = pack::Pack::load(dir);
  game::EndReason reason = game::EndReason::Quit;
  if (loaded) {
    *state->quit_flag = false;
    game::Setup setup;
    setup.sink = cue_sink(session.peer);
    setup.start_level = level;
    setup.quit = state->quit_flag;
    setup.reverse = false;
    setup.no_stats = true;
    const game::Report report = co_await game::flow::run(s, std::move(*loaded), std::move(setup));
    reason = report.reason;
    if (reason == game::EndReason::LevelDone) state->levels_passed += 1;
    state->actions += report.actions;
    state->accuracy_sum += report.accuracy_sum;
  }
  // Checked again because the run may have ended during the level; its outcome is then neither
  // sent nor acted on.
  if (!state->in_run) co_return;

  // Both outcomes move the level number on. Only LevelDone adds to levels_passed above.
  if (reason == game::EndReason::PackDone || reason == game::EndReason::LevelDone) {
    session.send(message_of("done", "level", level));
    state->level = level + 1;
  } else if (reason == game::EndReason::Fail) {
    session.send(message_of("fail", "level", level));
    co_await end_here(s, session, tr("t-you-failed").arg("level", level), EndKind::Fail);
  } else {
    session.send(quit_message("quit"));
    co_await end_here(s, session, tr("t-you-left"), EndKind::Quit);
  }
}

script::Task<void> watch_turn(script::Script s, Session session) {
  auto state = session.state;
  state->watching = true;
  // The loop ends once the state's level differs from this number or the run stops. Keys are
  // tested in the order written, so at most one action runs per frame.
  const std::uint64_t watched = state->level;
  co_await ops::play(s, "together/pass_to_other_player");
  ops::t(s, tr("t-their-turn").arg("name", state->partner_name).arg("level", watched).arg("total", state->total));
  bool leave = false;
  for (;;) {
    co_await s.next_frame();
    if (!state->in_run || state->level != watched) break;
    const script::Keys keys = s.keys();
    const auto any = [&keys](std::initializer_list<KeyCode> codes) {
      for (KeyCode k : codes) {
        if (keys.is_pressed(k)) return true;
      }
      return false;
    };
    if (any({KeyCode::KeyC, KeyCode::F2})) {
      co_await compose_chat(s, session);
    } else if (any({KeyCode::KeyV})) {
      ops::t(s, tr("t-status").arg("name", state->partner_name).arg("level", state->level).arg("total", state->total));
    } else if (any({KeyCode::PageUp, KeyCode::NumpadAdd})) {
      partner_volume(s, session, 0.1f);
    } else if (any({KeyCode::PageDown, KeyCode::NumpadSubtract})) {
      partner_volume(s, session, -0.1f);
    } else if (any({KeyCode::Escape, KeyCode::KeyQ})) {
      leave = true;
      break;
    }
  }
  // Reached on every way out of the loop, so the replay of the partner's sounds is stopped before
  // the next turn or the ending.
  state->watching = false;
  state->mirror.stop_all();
  if (leave) {
    session.send(quit_message("quit"));
    co_await end_here(s, session, tr("t-you-left"), EndKind::Quit);
  }
}

}  // namespace

// The closure holds its own reference to the link, so it stays usable as long as the level flow
// keeps the sink. Each cue goes out as {"t":"cue","c":...}.
game::stage::CueSink cue_sink(std::shared_ptr<Link> link) {
  return [link = std::move(link)](const game::stage::Cue& cue) {
    Json m = Json::object();
    m["t"] = "cue";
    m["c"] = cue.serialize();
    (void)link->send(m);
  };
}

script::Task<void> advance(script::Script s, Session session) {
  auto state = session.state;
  // The last level is still played. With a total of 5, level 5 is played and level 6 ends the run
  // as complete.
  if (state->level > state->total) {
    session.send(quit_message("complete"));
    co_await end_here(s, session, tr("t-pack-finished").arg("pack", state->pack), EndKind::Complete);
    co_return;
  }
  if (state->my_turn()) {
    co_await play_turn(s, session);
  } else {
    co_await watch_turn(s, session);
  }
}

script::Task<void> end_here(script::Script s, Session session, Text note, EndKind kind) {
  // The caller resumes only after finish has run inside the context, with the note and kind moved
  // into the closure.
  co_await s.with([session, note = std::move(note), kind](Ctx& ctx) mutable {
    finish(*session.peer, *session.state, ctx, kind, std::move(note));
  });
}

void partner_volume(script::Script s, Session session, float step) {
  auto state = session.state;
  // With the volume at 0.95 and a step of 0.1, the sum 1.05 is capped at 1.0 and spoken as "100"
  // after rounding volume × 100.
  const float volume = std::fmin(1.0f, std::fmax(0.0f, state->partner_volume + step));
  state->partner_volume = volume;
  s.run([volume](Ctx& ctx) { ctx.audio.set_volume(kPartnerBus, volume, 0.05f); });
  ops::t(s, Text::raw(std::to_string(static_cast<long>(std::lround(volume * 100.0f)))));
}

}  // namespace kelmoran::together::session
