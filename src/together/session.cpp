/*
 * Applies the partner's link events to the shared session State. pump merges leftover events with
 * what the Link now holds and passes each to handle, which ignores Open, routes messages to
 * on_message, and turns a closed or failed link into a Dropped ending or a closed room. on_message
 * checks each kind of message against the state (host or guest, in a run or between runs, run
 * number) before it records readiness, stats, offers, answers, chat, cues or level progress.
 * finish ends a run once and sends our stats unless the link dropped; close_room closes the room
 * once and keeps its note for the end of run.
 */
#include "together/session.hpp"

#include "app/ctx.hpp"
#include "clock.hpp"
#include "log/log.hpp"
#include "sound.hpp"
#include "together/text.hpp"

#include <cmath>
#include <limits>

namespace kelmoran::together::session {

using kelmoran::text::tr;

namespace {

constexpr std::string_view kTarget = "kelmoran::together::session";
// The cap on the action count a partner may report.
constexpr std::uint64_t kMaxActions = 100000;
// Seconds wind_down keeps waiting after an ending has been spoken.
constexpr double kNoteDelay = 1.2;

class PeerLink final : public Link {
public:
  explicit PeerLink(peer::Peer peer) : peer_(std::move(peer)) {}
  bool send(const Json& message) override { return peer_.send(message); }
  std::vector<PeerEvent> events() override { return peer_.events(); }
  bool is_open() const override { return peer_.is_open(); }
  void close() override { peer_.close(); }

private:
  peer::Peer peer_;
};

void say(quorvane::Ctx& ctx, const Text& text, bool interrupt = true) {
  ctx.speech.send(text.resolve(ctx.i18n), interrupt);
}

}  // namespace

// Only integers stored as unsigned count; a negative, float or missing member gives nothing.
std::optional<std::uint64_t> unsigned_member(const Json& message, const char* name) {
  const auto it = message.find(name);
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Empty when the member is missing or is not a string.
std::string text_member(const Json& message, const char* name) {
  const auto it = message.find(name);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

namespace {

// A figure of a partner's statistics: whole, never negative, NaN or infinite.
std::uint64_t figure(const Json& stats, const char* name) {
  const auto it = stats.find(name);
  if (it == stats.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  if (it->is_number_float()) {
    // 3.6 rounds to 4; -0.4 rounds to -0 and gives 0.
    const double v = std::round(it->get<double>());
    if (!std::isfinite(v) || v <= 0.0) return 0;
    // This is 2^64; anything that large clamps to the largest uint64 value.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
  }
  return 0;
}

void on_message(Link& link, State& state, quorvane::Ctx& ctx, const Json& message, double now, bool run_just_ended) {
  if (!message.is_object()) return;
  const auto kind_it = message.find("t");
  if (kind_it == message.end() || !kind_it->is_string()) return;
  const std::string kind = kind_it->get<std::string>();
  // A message without a run counts as run 1.
  const std::uint64_t run = unsigned_member(message, "run").value_or(1);

  if (kind == "ready") {
    // Kept as a maximum, so a late ready for an older run never lowers it.
    state.partner_ready_run = std::max(state.partner_ready_run, run);
  } else if (kind == "stats") {
    if (run != state.run_no) return;
    const auto it = message.find("stats");
    state.partner_stats = Stats::clean(it == message.end() ? nullptr : &*it, state.total);
  } else if (kind == "hello") {
    const std::string name = text_member(message, "name");
    if (!name.empty()) {
      if (auto clean = text::clean_name(name)) state.partner_name = *clean;
    }
    // The version is taken from the first hello only. A missing "v" counts as 0, and a version of
    // 0 or 1 is told once without interrupting speech.
    if (!state.partner_version) {
      state.partner_version = unsigned_member(message, "v").value_or(0);
      if (*state.partner_version <= 1) say(ctx, tr("t-partner-old"), false);
    }
  } else if (kind == "answer") {
    // Only the host records answers, and only between runs.
    if (state.in_run || !state.is_host) return;
    const auto yes = message.find("yes");
    state.answer = Answer{yes != message.end() && yes->is_boolean() && yes->get<bool>(), text_member(message, "reason")};
  } else if (kind == "chat") {
    if (state.is_closed()) return;
    // Lines arriving within kChatSpacing of the last one heard are dropped; a dropped or empty
    // line does not restart the spacing.
    if (state.last_chat_heard && now - *state.last_chat_heard < kChatSpacing) return;
    const std::string line = text::clean_chat(text_member(message, "text"));
    if (line.empty()) return;
    state.last_chat_heard = now;
    sound::play(ctx, "ui/menuSelector");
    say(ctx, tr("t-chat-from").arg("name", state.partner_name).arg("text", line));
  } else if (kind == "next") {
    // Offers reach only a guest between runs in an open room.
    if (state.in_run || state.is_host || state.is_closed()) return;
    const auto pack_it = message.find("pack");
    if (pack_it == message.end() || !pack_it->is_string()) return;
    auto pack = text::pack_name(pack_it->get<std::string>());
    if (!pack) return;
    // A missing count gives 0, which makes guest_waits rely on its own copy of the pack.
    const std::uint64_t levels = std::min(unsigned_member(message, "levels").value_or(0), kMaxOfferedLevels);
    // A guest already waiting in guest_waits gets the offer through decide, so it is announced
    // here only otherwise.
    if (!state.between_wait) {
      sound::play(ctx, "ui/menuSelector");
      say(ctx, offer_text(state.partner_name, state.pack, *pack, levels));
    }
    state.offer = Offer{*pack, levels};
  } else if (state.in_run) {
    if (kind == "cue") {
      if (!state.watching) return;
      const auto it = message.find("c");
      if (it == message.end()) return;
      auto cue = game::stage::Cue::deserialize(*it);
      if (!cue) {
        quorvane::log::debug(kTarget, "together: a partner cue was refused: {}", cue.error());
        return;
      }
      state.mirror.apply(ctx, *cue);
    } else if (kind == "done") {
      // A done for another level is ignored: at level 3, a done for level 2 changes nothing. A
      // done without a level, or with a level that is not unsigned, is accepted.
      if (const auto it = message.find("level"); it != message.end() && it->is_number_unsigned() &&
                                                 it->get<std::uint64_t>() != state.level) {
        return;
      }
      if (state.my_turn()) return;
      state.level += 1;
      state.mirror.stop_all();
    } else if (kind == "fail") {
      finish(link, state, ctx, EndKind::Fail,
             tr("t-they-failed").arg("name", state.partner_name).arg("level", state.level));
    } else if (kind == "quit") {
      if (text_member(message, "reason") == "complete") {
        finish(link, state, ctx, EndKind::Complete, tr("t-pack-finished").arg("pack", state.pack));
      } else {
        finish(link, state, ctx, EndKind::Quit, tr("t-they-left").arg("name", state.partner_name));
      }
    }
  } else if (kind == "quit") {
    // Between runs a "complete" quit is ignored. If the run ended within this same batch, its
    // ending has already been spoken, so the room closes without a note.
    if (text_member(message, "reason") == "complete") return;
    if (run_just_ended) return close_room(state, ctx, std::nullopt);
    close_room(state, ctx, tr("t-they-left").arg("name", state.partner_name));
  }
}

}  // namespace

std::shared_ptr<Link> peer_link(peer::Peer peer) { return std::make_shared<PeerLink>(std::move(peer)); }

// A missing or non-object value gives all zeros. Levels are capped at the run's total, actions at
// kMaxActions and accuracy at 100.
Stats Stats::clean(const Json* value, std::uint64_t max_levels) {
  Stats s;
  if (value == nullptr || !value->is_object()) return s;
  s.levels = std::min(figure(*value, "levels"), max_levels);
  s.actions = std::min(figure(*value, "actions"), kMaxActions);
  s.accuracy = std::min<std::uint64_t>(figure(*value, "accuracy"), 100);
  return s;
}

State::State(bool is_host_, std::string pack_, std::uint64_t levels, std::string my_name_, std::string partner_name_,
             std::filesystem::path packs_dir_)
    : pack(std::move(pack_)),
      my_name(std::move(my_name_)),
      partner_name(std::move(partner_name_)),
      packs_dir(std::move(packs_dir_)),
      mirror(packs_dir / pack),
      total(levels),
      is_host(is_host_),
      clock([] { return kelmoran::clock(); }) {}

Stats State::own_stats() const { return Stats{levels_passed, actions, average_accuracy(accuracy_sum, actions)}; }

Session::Session(std::shared_ptr<Link> peer_, bool is_host, std::string pack, std::uint64_t levels, std::string my_name,
                 std::string partner_name, std::filesystem::path packs_dir)
    : peer(std::move(peer_)),
      state(std::make_shared<State>(is_host, std::move(pack), levels, std::move(my_name), std::move(partner_name),
                                    std::move(packs_dir))) {}

// A sum of 250 over 3 actions gives 83.33, rounded to 83; no actions give 0.
std::uint64_t average_accuracy(std::uint64_t accuracy_sum, std::uint64_t actions) {
  if (actions == 0) return 0;
  return static_cast<std::uint64_t>(std::round(static_cast<double>(accuracy_sum) / static_cast<double>(actions)));
}

namespace {

void handle(Link& link, State& state, quorvane::Ctx& ctx, const PeerEvent& event, double now, bool run_just_ended) {
  // Open is ignored here; the session already learned of it through the pending events.
  if (std::holds_alternative<peer::Open>(event)) return;
  if (const auto* m = std::get_if<peer::Message>(&event)) return on_message(link, state, ctx, m->value, now, run_just_ended);
  // Closed or Failed: the link is gone.
  if (state.in_run) return finish(link, state, ctx, EndKind::Dropped, std::nullopt);
  // Outside a run, the loss note is kept only for partners on a version above 2.
  const bool knows_notes = state.partner_version && *state.partner_version > 2;
  close_room(state, ctx, knows_notes ? std::optional<Text>(tr("t-link-lost")) : std::nullopt);
}

}  // namespace

void pump(Link& link, State& state, quorvane::Ctx& ctx, std::vector<PeerEvent>& pending) {
  // Leftover events go first, so the events that came with the opening are handled before newer
  // ones.
  std::vector<PeerEvent> events = std::move(pending);
  pending.clear();
  for (auto& e : link.events()) events.push_back(std::move(e));
  if (events.empty()) return;
  // One timestamp serves the whole batch, so the chat spacing compares batches.
  const double now = state.clock();
  const bool was_in_run = state.in_run;
  // Events that follow the one ending the run in this batch see run_just_ended. For example, when
  // a fail is followed by a quit, the fail ends the run and the quit closes the room silently.
  for (const auto& e : events) handle(link, state, ctx, e, now, was_in_run && !state.in_run);
}

void finish(Link& link, State& state, quorvane::Ctx& ctx, EndKind kind, std::optional<Text> note) {
  // A run ends once; later calls do nothing.
  if (!state.in_run) return;
  state.in_run = false;
  state.end_kind = kind;
  // Quit and Dropped close the room, while Fail and Complete leave it open for the choices between
  // runs.
  if (kind == EndKind::Quit || kind == EndKind::Dropped) *state.closed = true;
  *state.quit_flag = true;
  state.mirror.stop_all();
  const double now = state.clock();
  if (note) {
    say(ctx, *note);
    state.ended_at = EndedAt{now, kNoteDelay};
  } else {
    state.ended_at = EndedAt{now, 0.0};
  }
  // Stats are not sent over a dropped link.
  if (kind == EndKind::Dropped) return;
  const Stats own = state.own_stats();
  Json stats = Json::object();
  stats["levels"] = own.levels;
  stats["actions"] = own.actions;
  stats["accuracy"] = own.accuracy;
  Json message = Json::object();
  message["t"] = "stats";
  message["stats"] = std::move(stats);
  message["run"] = state.run_no;
  if (link.is_open()) link.send(message);
}

void close_room(State& state, quorvane::Ctx& ctx, std::optional<Text> note) {
  // The first closing keeps its note; later ones are ignored.
  if (state.is_closed()) return;
  *state.closed = true;
  if (note) {
    say(ctx, *note);
    state.closing_note = std::move(note);
  }
}

Text offer_text(const std::string& partner_name, const std::string& current_pack, const std::string& offered_pack,
                std::uint64_t levels) {
  if (offered_pack == current_pack) return tr("t-offer-again").arg("name", partner_name).arg("pack", offered_pack);
  return tr("t-offer-pack").arg("name", partner_name).arg("pack", offered_pack).arg("levels", levels);
}

}  // namespace kelmoran::together::session
