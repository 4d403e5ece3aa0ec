/*
 * Drives a two-player session as coroutines on the game's script. run installs a timer that pumps
 * link events into the shared State, greets the partner, and then loops: it waits for the
 * partner's ready for the current run number, advances turns while in_run holds, and winds down
 * while the partner's stats arrive. After that it either keeps a final summary or goes to
 * between_runs. Between runs the host sends a "next" offer and waits for an "answer", while the
 * guest waits for the offer in guest_waits and replies; an accepted offer goes through start_run,
 * which raises run_no. Every wait stops once the room is closed, and the link is closed when the
 * loop ends.
 */
#include "together/run.hpp"

#include "flow/shop.hpp"
#include "state/pack.hpp"
#include "together/chat.hpp"
#include "together/together.hpp"
#include "together/turns.hpp"
#include "ui/ops.hpp"

namespace kelmoran::together::session {

using kelmoran::text::tr;
using quorvane::Ctx;
using quorvane::input::KeyCode;
namespace ops = ui::ops;
namespace menu = ui::menu;

namespace {

// Seconds wait_for_ready waits at most for the partner before the run goes on anyway.
constexpr double kReadyWait = 30.0;
// The waiting text is spoken only after this many seconds, so a prompt ready passes silently.
constexpr double kReadyNotice = 0.6;
// The least time wind_down allows for the partner's stats to arrive.
constexpr double kStatsWait = 3.0;
constexpr double kNextRunPause = 1.4;
// Time given to the quit message to leave before the link is closed.
constexpr double kQuitLeaves = 0.4;

Json ready_message(std::uint64_t run_no) {
  Json m = Json::object();
  m["t"] = "ready";
  m["run"] = run_no;
  return m;
}

// Sends our own ready, then returns as soon as the partner has reported this run number or a later
// one, the run has ended, the link is no longer open, or kReadyWait has passed.
script::Task<void> wait_for_ready(script::Script s, Session session) {
  auto state = session.state;
  session.send(ready_message(state->run_no));
  const double t0 = state->clock();
  bool told = false;
  for (;;) {
    const double waited = state->clock() - t0;
    if (!state->in_run || state->partner_ready_run >= state->run_no || !(waited < kReadyWait) ||
        !session.peer->is_open()) {
      co_return;
    }
    if (!told && waited > kReadyNotice) {
      told = true;
      ops::t(s, tr("t-waiting-ready").arg("name", state->partner_name));
    }
    co_await s.next_frame();
  }
}

script::Task<void> wind_down(script::Script s, Session session) {
  auto state = session.state;
  // Measured from the moment finish recorded the ending; without one, from now and with no note
  // delay.
  const double start = state->ended_at ? state->ended_at->at : state->clock();
  const double delay = state->ended_at ? state->ended_at->delay : 0.0;
  // A spoken ending has a delay of 1.2, so the limit is the 3-second kStatsWait either way.
  const double limit = std::fmax(delay, kStatsWait);
  for (;;) {
    const double passed = state->clock() - start;
    if (!(passed < limit)) co_return;
    // Waiting is worth it only while the stats are missing, the link is open and the link did not
    // drop.
    const bool expecting = !state->partner_stats && session.peer->is_open() && state->end_kind != EndKind::Dropped;
    // Once the note delay has passed and nothing is expected, it returns early: stats arriving at
    // 0.5 s with a 1.2 s delay end the wait at 1.2 s.
    if (!(passed < delay) && !expecting) co_return;
    co_await s.next_frame();
  }
}

enum class Idle { Closed, Done, Left };

// Waits frame by frame for the condition, speaking the waiting text once; C or F2 writes a chat
// line, V says the waiting text again, Escape or Q leaves.
script::Task<Idle> idle(script::Script s, Session session, Text waiting, std::function<bool(const State&)> condition) {
  auto state = session.state;
  bool first = true;
  for (;;) {
    // A closed room wins even when the condition is also met.
    if (state->is_closed()) co_return Idle::Closed;
    if (condition(*state)) co_return Idle::Done;
    if (first) {
      first = false;
      ops::t(s, waiting);
    }
    co_await s.next_frame();
    // Keys are read after each frame; while a chat line is being written the wait pauses, and the
    // room and condition are checked again afterwards.
    const script::Keys keys = s.keys();
    if (keys.is_pressed(KeyCode::KeyC) || keys.is_pressed(KeyCode::F2)) {
      co_await compose_chat(s, session);
    } else if (keys.is_pressed(KeyCode::KeyV)) {
      ops::t(s, waiting);
    } else if (keys.is_pressed(KeyCode::Escape) || keys.is_pressed(KeyCode::KeyQ)) {
      co_return Idle::Left;
    }
  }
}

Json answer_message(bool yes, const char* reason) {
  Json m = Json::object();
  m["t"] = "answer";
  m["yes"] = yes;
  // A yes answer carries no reason member.
  if (!yes) m["reason"] = reason;
  return m;
}

enum class Decision { Accept, DeclineNo, DeclineDownload };

// The guest's decision on an offer of pack P.
script::Task<Decision> decide(script::Script s, Session session, Offer offer) {
  auto state = session.state;
  Text question = Text::list({offer_text(state->partner_name, state->pack, offer.pack, offer.levels), tr("t-offer-question")}, " ");
  // Declining the offer itself is a plain "no"; the same pack is accepted at once, with no
  // practice.
  if (!co_await ops::question(s, std::move(question))) co_return Decision::DeclineNo;
  if (offer.pack == state->pack) co_return Decision::Accept;
  // A missing pack must be downloaded first; a failed download, or a pack still absent afterwards,
  // answers "download", which the host reads as t-offer-missing.
  if (!pack::has_pack(state->packs_dir, offer.pack)) {
    if (!co_await ops::question(s, tr("t-download-question").arg("pack", offer.pack))) co_return Decision::DeclineNo;
    const bool fetched = co_await flow::shop::download(s, {offer.pack});
    if (!fetched || !pack::has_pack(state->packs_dir, offer.pack)) {
      co_await ops::read(s, tr("t-download-failed-next").arg("pack", offer.pack));
      co_return Decision::DeclineDownload;
    }
  }
  // Leaving the practice counts as a plain decline.
  const bool left = co_await practise(s, offer.pack);
  co_return left ? Decision::DeclineNo : Decision::Accept;
}

// The guest waits for the host's offer and answers it; true when a new run started.
script::Task<bool> guest_waits(script::Script s, Session session) {
  auto state = session.state;
  for (;;) {
    // While this is set, on_message stores an offer without announcing it, since decide asks about
    // it here.
    state->between_wait = true;
    const Idle waited = co_await idle(s, session, tr("t-waiting-offer").arg("name", state->partner_name),
                                      [](const State& st) { return st.offer.has_value(); });
    state->between_wait = false;
    if (waited == Idle::Closed) co_return false;
    if (waited == Idle::Left) {
      co_await leave_room(s, session);
      co_return false;
    }
    const Offer offer = *state->offer;
    // The offer is consumed, so after a decline the loop waits for the host's next one.
    state->offer.reset();
    const Decision decision = co_await decide(s, session, offer);
    if (state->is_closed()) co_return false;
    if (decision != Decision::Accept) {
      session.send(answer_message(false, decision == Decision::DeclineDownload ? "download" : "no"));
      continue;
    }
    // The level count of the local pack is preferred; the offered count is used only when the
    // local count is 0.
    std::uint64_t levels = pack::pack_levels(state->packs_dir, offer.pack);
    if (levels == 0) levels = offer.levels;
    session.send(answer_message(true, ""));
    co_await start_run(s, session, offer.pack, levels);
    co_return true;
  }
}

// The summary lines come first as inert items, then the host's "again" and "other" or the guest's
// "stay", then "leave". "leave" is also the cancel choice and is chosen when the room closes.
// Focus starts on the first line, and on later showings on the first choice after the lines.
menu::Menu between_menu(const State& state, const std::vector<Text>& lines, bool again) {
  std::vector<menu::Item> items;
  for (std::size_t i = 0; i < lines.size(); ++i) items.push_back(menu::Item::plain("line" + std::to_string(i), lines[i], true));
  if (state.is_host) {
    items.push_back(menu::Item::plain("again", tr("t-next-again").arg("pack", state.pack)));
    items.push_back(menu::Item::plain("other", tr("t-next-other")));
  } else {
    items.push_back(menu::Item::plain("stay", tr("t-next-stay").arg("name", state.partner_name)));
  }
  items.push_back(menu::Item::plain("leave", tr("t-next-leave")));
  menu::Menu m;
  m.items = std::move(items);
  m.title = menu::Title(tr("t-sum-title-next"));
  m.cancel_id = "leave";
  m.cancel_when(state.closed, "leave");
  for (std::size_t i = 0; i < lines.size(); ++i) m.inert("line" + std::to_string(i));
  m.focus = again ? lines.size() : 0;
  return m;
}

}  // namespace

// With no recorded ending the code is 4, which summary_lines words as a quit.
int end_code(const std::optional<EndKind>& kind) { return kind ? static_cast<int>(*kind) : 4; }

Summary summary_of(const State& state) {
  return Summary{state.partner_stats, state.my_name, state.partner_name, state.own_stats(), state.level, state.total};
}

Text stat_line(const std::string& name, const std::optional<Stats>& stats) {
  if (!stats) return tr("t-sum-no-partner").arg("name", name);
  return tr("t-sum-player")
      .arg("name", name)
      .arg("levels", stats->levels)
      .arg("accuracy", stats->accuracy)
      .arg("actions", stats->actions);
}

std::vector<Text> summary_lines(const Summary& summary, int code) {
  static constexpr const char* kEndings[] = {"t-sum-fail", "t-sum-quit", "t-sum-complete", "t-sum-dropped"};
  std::vector<Text> lines;
  // Any code outside 0 to 3 gets the quit text.
  lines.push_back(tr(code >= 0 && code <= 3 ? kEndings[code] : "t-sum-quit"));
  // The level reached is never shown above the pack's total.
  lines.push_back(tr("t-sum-reached").arg("level", std::min(summary.level, summary.total)).arg("total", summary.total));
  lines.push_back(stat_line(summary.my_name, summary.own));
  lines.push_back(stat_line(summary.partner_name, summary.partner));
  // The combined line needs the partner's figures, so it appears only when they arrived.
  if (summary.partner) {
    lines.push_back(tr("t-sum-together").arg("levels", summary.own.levels + summary.partner->levels).arg("total", summary.total));
  }
  return lines;
}

script::Task<void> start_run(script::Script s, Session session, std::string pack, std::uint64_t levels) {
  auto state = session.state;
  // The mirror is rebuilt only for a different pack, and its sounds are stopped first.
  if (pack != state->pack) {
    state->mirror.stop_all();
    state->mirror = game::stage::MirrorPlayer(state->packs_dir / pack);
    state->pack = pack;
  }
  state->total = levels;
  state->level = 1;
  // A new run number tells this run's ready and stats messages apart from the last run's;
  // on_message ignores stats whose run differs.
  state->run_no += 1;
  state->in_run = true;
  state->partner_stats.reset();
  state->ended_at.reset();
  state->end_kind.reset();
  state->levels_passed = 0;
  state->actions = 0;
  state->accuracy_sum = 0;
  state->offer.reset();
  state->answer.reset();
  *state->quit_flag = false;
  co_await ops::play(s, "together/other_player_joins");
  ops::t(s, tr("t-next-run").arg("pack", pack).arg("levels", levels));
  co_await s.sleep(kNextRunPause);
}

script::Task<void> leave_room(script::Script s, Session session) {
  auto state = session.state;
  // A second call sends nothing. The room is marked closed before the quit is sent.
  if (state->is_closed()) co_return;
  *state->closed = true;
  Json m = Json::object();
  m["t"] = "quit";
  m["reason"] = "quit";
  // The pause happens only when the link accepted the quit.
  if (session.send(m)) co_await s.sleep(kQuitLeaves);
}

script::Task<bool> between_runs(script::Script s, Session session, Summary summary, int code) {
  auto state = session.state;
  const std::vector<Text> lines = summary_lines(summary, code);
  bool again = false;
  for (;;) {
    const menu::Choice choice = co_await ops::menu(s, between_menu(*state, lines, again));
    // Only the first showing focuses the summary.
    again = true;
    // The room may have closed while the menu was up, so this is checked after every await.
    if (state->is_closed()) co_return false;
    std::optional<Offer> offer;
    if (choice.id == "again" && state->is_host) {
      offer = Offer{state->pack, state->total};
    } else if (choice.id == "other" && state->is_host) {
      auto picked = co_await pick_pack(s);
      // A cancelled pick goes back to the menu.
      if (!picked) continue;
      offer = Offer{picked->first, picked->second};
    } else if (choice.id == "stay" && !state->is_host) {
      // The guest hands the rest of the between-runs phase to guest_waits.
      co_return co_await guest_waits(s, session);
    } else {
      co_await leave_room(s, session);
      co_return false;
    }

    if (state->is_closed()) co_return false;
    // A stale answer is cleared before the offer goes out, so only a reply to this offer ends the
    // wait.
    state->answer.reset();
    Json next = Json::object();
    next["t"] = "next";
    next["pack"] = offer->pack;
    next["levels"] = offer->levels;
    session.send(next);
    state->between_wait = true;
    const Idle waited = co_await idle(s, session, tr("t-waiting-answer").arg("name", state->partner_name),
                                      [](const State& st) { return st.answer.has_value(); });
    state->between_wait = false;
    if (waited == Idle::Closed) co_return false;
    if (waited == Idle::Left) {
      co_await leave_room(s, session);
      co_return false;
    }
    const Answer answer = *state->answer;
    state->answer.reset();
    if (answer.yes) {
      co_await start_run(s, session, offer->pack, offer->levels);
      co_return true;
    }
    // "download" means the guest lacked the pack; any other reason reads as a refusal. The menu
    // then comes back.
    const char* key = answer.reason == "download" ? "t-offer-missing" : "t-offer-declined";
    co_await ops::read(s, tr(key).arg("name", state->partner_name).arg("pack", offer->pack));
  }
}

script::Task<void> run(script::Script s, Session session, std::vector<PeerEvent> pending) {
  auto state = session.state;
  // Once the room has closed (the link was lost, the partner left), whatever the player sits
  // on closes at once, the greeting included, and the session goes on to its end, where the
  // loss is told: nobody waits on a screen of a room that is gone.
  auto close_scope = s.close_screens_when(state->closed);
  // The events that came with the link's opening are shared with the timer, and pump empties them
  // on its first call.
  auto left_over = std::make_shared<std::vector<PeerEvent>>(std::move(pending));
  // Events are pumped on the game context every 0.001 s. The timer handle is kept in the session
  // so it can be cancelled at the end.
  session.pump_timer = co_await s.with([peer = session.peer, state, left_over](Ctx& ctx) {
    ctx.audio.set_volume(kPartnerBus, 1.0f, 0.0f);
    return ctx.timers.every(0.001, [peer, state, left_over](Ctx& c) { pump(*peer, *state, c, *left_over); });
  });

  Json hello = Json::object();
  hello["t"] = "hello";
  hello["name"] = state->my_name;
  hello["v"] = kProtocolVersion;
  session.send(hello);
  co_await ops::play(s, "together/other_player_joins");
  (void)co_await ops::read(
      s, tr("t-connected").arg("name", state->partner_name).arg("pack", state->pack).arg("levels", state->total));

  std::optional<Summary> to_show;
  // Stays 4 until a run has ended.
  int code = 4;
  for (;;) {
    if (state->in_run) {
      co_await wait_for_ready(s, session);
      while (state->in_run) co_await advance(s, session);
    }
    co_await wind_down(s, session);
    Summary summary = summary_of(*state);
    code = end_code(state->end_kind);
    // Further runs are offered only while the room and link are open and the partner speaks at
    // least our protocol version; otherwise this summary is the last.
    const bool choices = !state->is_closed() && session.peer->is_open() && state->partner_version &&
                         *state->partner_version >= kProtocolVersion;
    if (!choices) {
      to_show = std::move(summary);
      break;
    }
    if (!co_await between_runs(s, session, std::move(summary), code)) break;
  }

  // The pump is cancelled before the link is closed, so no event is handled afterwards.
  co_await s.with([timer = session.pump_timer, peer = session.peer](Ctx& ctx) {
    if (timer) ctx.timers.cancel(*timer);
    peer->close();
    ctx.audio.stop_bus(kPartnerBus, 0.1f);
  });
  // What is shown from here tells how the session ended: it stays until the player leaves it.
  close_scope.reset();

  // Without a summary, only the closing note is read. It is taken out of the state so it is read
  // once.
  if (!to_show) {
    std::optional<Text> note = std::move(state->closing_note);
    state->closing_note.reset();
    if (note) (void)co_await ops::read(s, *note);
    co_return;
  }
  // The summary is shown only if either player passed a level or acted; otherwise only a dropped
  // link gets its own message.
  const bool played = to_show->own.levels != 0 || to_show->own.actions != 0 ||
                      (to_show->partner && (to_show->partner->levels != 0 || to_show->partner->actions != 0));
  if (played) {
    menu::Menu m = menu::info_menu(menu::Title(tr("t-sum-title")), summary_lines(*to_show, code));
    m.items.push_back(menu::Item::plain("back", tr("m-back")));
    (void)co_await ops::menu(s, std::move(m));
  } else if (code == static_cast<int>(EndKind::Dropped)) {
    (void)co_await ops::read(s, tr("t-link-lost"));
  }
}

}  // namespace kelmoran::together::session
