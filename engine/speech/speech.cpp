#include "speech/speech.hpp"

#include "base/utf8.hpp"
#include "log/log.hpp"
#include "speech/sorvel/backend.hpp"
#include "speech/sorvel/context.hpp"
#include "speech/prism/driver.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvane::speech {
namespace {

constexpr const char* kTarget = "quorvane::speech";
constexpr auto kVoiceQueryLimit = std::chrono::seconds(2);
// How often the thread asks the backend whether a line said whole has been heard yet.
constexpr auto kHeardPoll = std::chrono::milliseconds(20);
// How often it asks whether the voice list it waits for has come.
constexpr auto kListPoll = std::chrono::milliseconds(50);
// How often it asks a speech server, which can go away at any moment, whether it is still there.
constexpr auto kWatchPoll = std::chrono::milliseconds(250);
// A voice query held for the list is answered this long before its asker stops waiting.
constexpr auto kQueryMargin = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

using sorvel::backend::Backend;
using sorvel::backend::OwnedBackend;
using sorvel::error::Error;
using sorvel::error::Kind;

// How often the thread looks for a better backend while it may come up.
constexpr auto kSeekPoll = std::chrono::milliseconds(250);

// The speech thread's own state.
class Worker {
public:
  Worker(std::shared_ptr<Locked<std::string>> name, std::shared_ptr<WholeLines> whole,
         std::shared_ptr<std::atomic<std::uint64_t>> engine, std::string client_name)
      : name_(std::move(name)), whole_(std::move(whole)), engine_(std::move(engine)), client_name_(std::move(client_name)) {}

  // While a line is being heard whole, while the backend's voice list is on its way, while the
  // backend catches up with calls it was slow to answer, or while a better backend may come up,
  // the thread looks at the backend between commands, by this time at the latest.
  std::optional<Clock::time_point> wake_at() const {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> at;
    const auto by = [&](Clock::time_point t) { at = at ? std::min(*at, t) : t; };
    if (guarding_ || !held_.empty()) by(now + kHeardPoll);
    if (busy_ || !deferred_.empty()) by(now + list_poll_);
    if (watched_) by(now + watch_poll_);
    if (seeking() || better_) by(now + kSeekPoll);
    if (listing_ || !queries_.empty()) {
      by(now + list_poll_);
      for (const Cmd::QueryVoices& q : queries_) by(q.deadline - kQueryMargin);
    }
    return at;
  }
  void watch() {
    check();
    refresh();
    release_deferred();
    settle_list();
    move_to_better(false);
    seek();
  }

  void start() {
    const detail::Limits limits = detail::limits();
    sorvel::context::Builder builder;
    builder.client_name = client_name_;
    const auto set = [](std::optional<std::uint32_t>& field, std::uint32_t v) {
      if (v != 0) field = v;
    };
    set(builder.call_timeout_ms, limits.call_ms);
    set(builder.open_timeout_ms, limits.open_ms);
    set(builder.voice_list_timeout_ms, limits.voice_list_ms);
    set(builder.voice_list_hold_ms, limits.voice_list_hold_ms);
    set(builder.stall_limit_ms, limits.stall_ms);
    set(builder.seek_interval_ms, limits.seek_interval_ms);
    seek_window_ = limits.seek_window;
    list_after_line_ = limits.list_after_line;
    watch_poll_ = limits.watch_poll.value_or(kWatchPoll);
    list_poll_ = limits.list_poll.value_or(kListPoll);
    auto prism = builder.build();
    if (!prism) {
      log::warn(kTarget, "speech: Prism unavailable: {}", prism.error());
      return;
    }
    prism_.emplace(std::move(*prism));
    seek_until_ = Clock::now() + seek_window_;
    adopt(create_backend());
  }

  // False when the thread should end.
  bool handle(Cmd&& cmd) {
    // A stop, or a line that interrupts, also cuts what a speech server that went away handed
    // back and the next engine has not been given yet, however its going is noticed while the
    // command is handled: on the way to it here, or by the command itself.
    cutting_ = cuts(cmd);
    // A list no longer wanted is not asked for on its way out.
    if (!std::holds_alternative<Cmd::CancelList>(cmd.value)) release_deferred();
    settle_list();
    const bool go_on = std::visit([this](auto&& c) { return on(std::move(c)); }, std::move(cmd.value));
    cutting_ = false;
    return go_on;
  }

  void finish() {
    deferred_.clear();
    queries_.clear();
    language_.reset();
    better_.reset();
    backend_.reset();
    prism_.reset();
  }

private:
  static bool cuts(const Cmd& cmd) {
    if (std::holds_alternative<Cmd::Stop>(cmd.value)) return true;
    const auto* speak = std::get_if<Cmd::Speak>(&cmd.value);
    return speak != nullptr && speak->interrupt;
  }

  bool on(Cmd::Speak&& c) {
    refresh();
    if (guarding_) {
      hold(std::move(c));
    } else {
      say(std::move(c));
    }
    return true;
  }

  bool on(Cmd::Stop&&) {
    refresh();
    if (guarding_) {
      // The game's own stop: what waited behind the line goes, the line itself is heard out.
      drop_held_after_whole();
      return true;
    }
    if (backend_) (void)(*backend_)->stop();
    check();
    return true;
  }

  // A key lets go of every line said whole: they are spoken as plain lines, in order, so that
  // what the key makes the game say cuts them as any speech would.
  bool on(Cmd::KeyPressed&&) {
    if (guarding_) {
      guarding_ = false;
      finish_whole(guarded_);
    }
    std::deque<Cmd::Speak> held = std::move(held_);
    held_.clear();
    for (Cmd::Speak& c : held) {
      if (c.whole) {
        c.whole = false;
        finish_whole(c);
      }
      say(std::move(c));
    }
    return true;
  }

  // A rate or voice worked out for one engine means nothing to another: one that arrives after
  // the engine changed is dropped.
  bool stale(const std::optional<std::uint64_t>& engine) const { return engine && *engine != serial_; }

  bool on(Cmd::SetRate&& c) {
    if (stale(c.engine)) return true;
    // The player's own rate is given to every later backend too; one meant for this backend alone
    // is not.
    if (!c.engine) rate_ = c.rate;
    if (backend_) (void)(*backend_)->set_rate(c.rate);
    check();
    return true;
  }

  bool on(Cmd::SetVoice&& c) {
    if (!backend_ || stale(c.engine)) return true;
    // The player's own voice is kept by name for the session: a later backend (a speech server
    // coming up, or the next one after it is dropped) is given the same voice.
    if (!c.engine) {
      if (const auto name = (*backend_)->voice_name(c.index)) wanted_voice_ = *name;
    }
    const auto r = (*backend_)->set_voice(c.index);
    voice_chosen_ = true;
    if (!r) log::warn(kTarget, "speech: set_voice({}) failed: {}", c.index, r.error());
    check();
    return true;
  }

  bool on(Cmd::SetVoiceName&& c) {
    wanted_voice_ = std::move(c.name);
    if (!listing_) choose_wanted();
    check();
    return true;
  }

  bool on(Cmd::Remember&& c) {
    if (c.rate) rate_ = c.rate;
    if (c.voice) wanted_voice_ = std::move(c.voice);
    // Another engine took over meanwhile, and was given what was saved before: it gets this now.
    if (c.engine != serial_ && backend_) {
      if (c.rate) (void)(*backend_)->set_rate(*c.rate);
      if (c.voice && !listing_) choose_wanted();
      check();
    }
    return true;
  }

  // The saved voice, by its name. A backend that lists its voices takes it only when it has a
  // voice of that name; a speech server takes any name without telling (one it lacks changes
  // nothing). The name is kept for every later backend.
  void choose_wanted() {
    if (!wanted_voice_ || !backend_) return;
    if ((*backend_)->set_voice_by_name(*wanted_voice_)) voice_chosen_ = true;
  }

  bool on(Cmd::QueryVoices&& c) {
    if (c.brief) {
      answer(c);
      return true;
    }
    if (c.list && list_wanted()) {
      // The line said before the list (why the player waits) is heard first: the list holds the
      // backend up until it has come.
      if (!deferred_.empty() || !line_started()) {
        deferred_.push_back(std::move(c));
        return true;
      }
      ask_list();
    }
    route(std::move(c));
    return true;
  }

  bool on(Cmd::CancelList&&) {
    // Not asked of the backend yet: it never is. One already asked for still comes, and is kept;
    // whoever waited for it is answered at once with what is known.
    std::vector<Cmd::QueryVoices> dropped = std::move(deferred_);
    deferred_.clear();
    for (auto it = queries_.begin(); it != queries_.end();) {
      if (!it->list) {
        ++it;
        continue;
      }
      dropped.push_back(std::move(*it));
      it = queries_.erase(it);
    }
    for (Cmd::QueryVoices& q : dropped) answer(q);
    return true;
  }

  // Not while a list asked for is still on its way: asked again, it is only waited for.
  bool list_wanted() const {
    return backend_ && !listing_ && (*backend_)->supports(PRISM_FEATURE_VOICES_ON_REQUEST) &&
           !list_coming(**backend_);
  }

  void ask_list() {
    if (const auto r = (*backend_)->request_voices(); !r) {
      log::warn(kTarget, "speech: asking for the voice list failed: {}", r.error());
    } else if (list_pending(**backend_)) {
      listing_ = true;
      requested_ = true;
    }
    check();
  }

  // Whether the last line handed over has begun to be heard (or is over, or was cancelled). A
  // backend that tells when speech begins is waited for however long it takes to begin (a busy
  // machine takes seconds, and a list sent before it would be made first); one that cannot tell
  // lets the list go list_after_line_ after the line was handed over. Lines waiting behind one
  // said whole have not been handed over yet.
  bool line_started() const {
    if (!held_.empty()) return false;
    if (!backend_) return true;
    if (const auto begun = (*backend_)->begun()) return *begun;
    if (!(Clock::now() < said_at_ + list_after_line_)) return true;
    return !still_heard();
  }

  // A list asked for while a line was still to be heard goes to the backend once it has begun.
  void release_deferred() {
    if (deferred_.empty()) return;
    const bool wanted = list_wanted();
    if (wanted && !line_started()) {
      answer_expiring(deferred_);
      return;
    }
    if (wanted) ask_list();
    std::vector<Cmd::QueryVoices> waiting = std::move(deferred_);
    deferred_.clear();
    for (Cmd::QueryVoices& q : waiting) route(std::move(q));
  }

  // Queries whose askers are about to stop waiting are answered with what is known.
  void answer_expiring(std::vector<Cmd::QueryVoices>& held) const {
    const Clock::time_point now = Clock::now();
    for (auto it = held.begin(); it != held.end();) {
      if (now < it->deadline - kQueryMargin) {
        ++it;
        continue;
      }
      answer(*it);
      it = held.erase(it);
    }
  }

  void route(Cmd::QueryVoices&& c) {
    // A plain query does not wait for a list the game asked for: only the voice settings do, and
    // they wait for it as long as it is on its way, also once what is said no longer does.
    if ((listing_ && (c.list || !requested_)) || (c.list && backend_ && list_coming(**backend_))) {
      // Answered when the list comes, or without it just before the asker stops waiting.
      queries_.push_back(std::move(c));
      return;
    }
    answer(c);
    check();
  }

  void answer(Cmd::QueryVoices& c) const {
    VoiceState state;
    if (backend_) {
      state = query_backend(**backend_, !c.brief);
      state.answered = true;
      state.list_on_request = !state.voices_supported && (*backend_)->supports(PRISM_FEATURE_VOICES_ON_REQUEST);
      state.list_coming = !state.voices_supported && list_coming(**backend_);
      // A speech server cannot tell its voice until one was chosen; which voice the interface
      // language would get is told apart, so that nothing counts as chosen by merely looking.
      if (!c.brief && state.voices_supported && language_) state.language_voice = pick(state, *language_);
    }
    state.engine = serial_;
    c.reply.send(std::move(state));
  }

  // The first listed voice of the language (the list puts a language's common region first).
  static std::optional<std::uint64_t> pick(const VoiceState& s, const std::string& code) {
    const std::string key = prism::language_key(code);
    for (const VoiceInfo& v : s.voices) {
      if (v.language && prism::language_key(*v.language) == key) return v.index;
    }
    return std::nullopt;
  }

  // What is said waits for the backend's voice list.
  static bool list_pending(const Backend& b) { return b.supports(PRISM_FEATURE_VOICES_PENDING); }
  // The list is on its way, whether or not anything waits for it.
  static bool list_coming(const Backend& b) {
    return b.supports(PRISM_FEATURE_VOICES_COMING) || b.supports(PRISM_FEATURE_VOICES_PENDING);
  }

  // Once the backend's voice list has come (or will not), what waited for it is done: the voice
  // for the language is chosen and the held queries are answered. Until then, queries about to
  // run out are answered with what is known: no voices yet.
  // A list that comes after what is said stopped waiting for it answers the voice settings that
  // asked again meanwhile.
  void settle_list() {
    if (!listing_ && queries_.empty()) return;
    // Still on its way (while what is said waits for it, or, once that is over, at all): only the
    // queries about to run out are answered.
    if (backend_ && (listing_ ? list_pending(**backend_) : list_coming(**backend_))) {
      answer_expiring(queries_);
      return;
    }
    if (listing_) {
      listing_ = false;
      // A list asked for changes nothing the player hears: the voice stays as it was set.
      if (!std::exchange(requested_, false)) {
        choose_wanted();
        if (backend_ && language_ && !voice_chosen_) match_language(**backend_, *language_);
      }
    }
    std::vector<Cmd::QueryVoices> waiting = std::move(queries_);
    queries_.clear();
    for (Cmd::QueryVoices& q : waiting) answer(q);
    check();
  }

  bool on(Cmd::WindowReady&&) {
    // Whether voices are offered is all that is looked at: an engine may have thousands, and
    // copying them would hold up the start's speech for seconds on a busy machine.
    if (backend_ && !query_backend(**backend_, false).voices_supported) return true;
    if (!prism_) return true;
    std::optional<OwnedBackend> fresh = create_backend();
    if (!fresh) return true;
    if (backend_ && query_backend(**fresh, false).voices_supported) {
      // Choosing wrote the new backend's name; the old one stays, and so does its name (the
      // fresh one is freed as it goes).
      set_name(current_name_);
      return true;
    }
    adopt(std::move(fresh));
    settle_new_backend();
    return true;
  }

  bool on(Cmd::SetLanguage&& c) {
    if (backend_ && !voice_chosen_) match_language(**backend_, c.code);
    language_ = std::move(c.code);
    check();
    return true;
  }

  bool on(Cmd::Shutdown&&) { return false; }

  // Hands a text to the backend; a line said whole then guards until it has been heard. The
  // record is written here, when the text is spoken, not when it arrived: a text that waited
  // behind a line said whole is logged once that line has been heard, and one that was dropped
  // while waiting is never logged, so the log tells what was said when.
  void say(Cmd::Speak&& c) {
    log_said(c.text, c.interrupt);
    move_to_better(c.interrupt);
    if (!backend_) {
      if (c.whole) finish_whole(c);
      return;
    }
    said_at_ = Clock::now();
    auto r = (*backend_)->speak(c.text, c.interrupt);
    if (!r && lost()) {
      // The text is not lost with the backend: the next one says it.
      replace_unresponsive();
      if (backend_) {
        log_said(c.text, c.interrupt);
        r = (*backend_)->speak(c.text, c.interrupt);
      }
    }
    if (!r) log::warn(kTarget, "speech: speak failed: {}", r.error());
    check();
    if (!c.whole) return;
    if (r && still_heard()) {
      guarding_ = true;
      guarded_ = std::move(c);
      start_guard();
    } else {
      finish_whole(c);
    }
  }

  // One record for each text handed to a backend, when it is handed over ("speech!: " when it
  // interrupts): the log tells what was said when, and by the engine then in use.
  static void log_said(const std::string& text, bool interrupt) {
    log::debug(kTarget, "speech{}: {}", interrupt ? "!" : "", text);
  }

  void start_guard() {
    guard_taken_at_.reset();
    guard_begun_at_.reset();
    observe_guarded();
  }

  // When the line said whole was taken by the engine, and when it began to be heard. Its limit
  // counts from that beginning: a line that waited inside the library (behind a voice list, or
  // behind a call the engine was slow to answer) has not been heard at all yet, and what follows
  // it must not cut it as soon as it comes out. A backend that cannot tell beginnings counts from
  // when the engine took the line; a line taken and never begun is let go after twice the limit.
  void observe_guarded() {
    if (!backend_) return;
    const Clock::time_point now = Clock::now();
    if (!guard_taken_at_) {
      if (const auto pending = (*backend_)->pending(); pending && *pending) return;
      guard_taken_at_ = now;
    }
    if (guard_begun_at_) return;
    const auto begun = (*backend_)->begun();
    if (!begun) {
      guard_begun_at_ = guard_taken_at_;
    } else if (*begun) {
      guard_begun_at_ = now;
    } else if (!(now < *guard_taken_at_ + detail::whole_limit())) {
      guard_begun_at_ = *guard_taken_at_ + detail::whole_limit();
    }
  }

  bool guard_spent() const {
    return guard_begun_at_ && !(Clock::now() < *guard_begun_at_ + detail::whole_limit());
  }

  // Speech that comes while a line is being heard whole waits behind it. An interrupting text
  // replaces what waits since the last line said whole, as it would have cut it off.
  void hold(Cmd::Speak&& c) {
    if (c.interrupt && !c.whole) drop_held_after_whole();
    held_.push_back(std::move(c));
  }

  void drop_held_after_whole() {
    while (!held_.empty() && !held_.back().whole) held_.pop_back();
  }

  // Ends the guard once its line has been heard (or held for the limit), then says what waited,
  // up to the next line said whole. A backend that went away is replaced first: what waited goes
  // to the next one at once.
  void refresh() {
    if (guarding_) check();
    if (guarding_) {
      observe_guarded();
      if (still_heard() && !guard_spent()) return;
      guarding_ = false;
      finish_whole(guarded_);
    }
    while (!guarding_ && !held_.empty()) {
      Cmd::Speak c = std::move(held_.front());
      held_.pop_front();
      say(std::move(c));
    }
  }

  // Whether the backend is still saying what it was given; one that cannot tell is done at once.
  bool still_heard() const {
    if (!backend_) return false;
    const auto speaking = (*backend_)->speaking();
    return speaking && *speaking;
  }

  void finish_whole(const Cmd::Speak& c) {
    if (c.counted) whole_->finished.fetch_add(1);
  }

  void set_name(const std::string& name) {
    std::lock_guard lock(name_->mutex);
    name_->value = name;
  }

  std::optional<OwnedBackend> create_backend() {
    std::optional<OwnedBackend> b = prism_->create_best();
    if (!b) {
      // Asked again once the window exists: the player is told once, not at every try.
      // (Nothing at debug level: this target's debug lines are the texts the game says.)
      if (!std::exchange(told_none_, true)) {
        log::warn(kTarget, "speech: no Prism backend: {}", Error(Kind::BackendNotAvailable));
      }
      return std::nullopt;
    }
    told_none_ = false;
    introduce(**b);
    return b;
  }

  void introduce(const Backend& b) {
    const std::string name = b.name();
    set_name(name);
    log::info(kTarget, "speech: using {}", name);
    // A speech server's volume is the player's, set for their screen reader.
    if (!b.supports(PRISM_FEATURE_PLAYER_VOLUME)) (void)b.set_volume(1.0f);
  }

  // Takes the backend over (freeing the one before).
  void adopt(std::optional<OwnedBackend> b) {
    backend_ = std::move(b);
    // Told to the handles at once: whoever worked from the last engine's rate or voices knows,
    // without asking, that they no longer hold.
    serial_ = engine_->fetch_add(1) + 1;
    current_name_ = backend_ ? (*backend_)->name() : std::string("none");
    whole_->tracked.store(backend_ && (*backend_)->speaking().has_value());
    watched_ = backend_ && (*backend_)->supports(PRISM_FEATURE_SERVER);
    listing_ = backend_ && list_pending(**backend_);
    requested_ = false;
    busy_ = false;
  }

  // A backend that takes over gets what the player saved: the voice, else the language's, and the
  // rate. What was set on the one before for it alone is not carried over.
  void settle_new_backend() {
    voice_chosen_ = false;
    if (!backend_) return;
    if (!listing_) {
      choose_wanted();
      if (language_ && !voice_chosen_) match_language(**backend_, *language_);
    }
    if (rate_) (void)(*backend_)->set_rate(*rate_);
    check();
  }

  // Without `with_voices`, everything but the voices: no voice is copied.
  static VoiceState query_backend(const Backend& b, bool with_voices = true) {
    VoiceState s;
    // The rate the player hears, from any backend that tells it: a speech server tells it while
    // its voices are not listed (or still being listed).
    if (const auto rate = b.rate()) s.rate = *rate;
    // Three reads of the feature word, stopping at the first feature missing.
    for (const std::uint64_t feature : {std::uint64_t{PRISM_FEATURE_LIST_VOICES}, std::uint64_t{PRISM_FEATURE_SET_VOICE},
                                        std::uint64_t{PRISM_FEATURE_GET_VOICE}}) {
      if (!b.supports(feature)) return s;
    }
    s.voices_supported = true;
    if (with_voices) {
      if (auto voices = b.voices()) {
        for (auto& v : *voices) s.voices.push_back(VoiceInfo{std::move(v.name), std::move(v.language), v.index});
      }
    }
    if (const auto index = b.current_voice()) s.current_voice = *index;
    return s;
  }

  static void match_language(const Backend& b, const std::string& code) {
    const std::string key = prism::language_key(code);
    if (b.supports(PRISM_FEATURE_SET_LANGUAGE) && !b.supports(PRISM_FEATURE_GET_VOICE)) {
      // A speech server chooses its own voice for a language, without listing its voices (which
      // holds it up for seconds). Its own language, set by the player for their screen reader,
      // is kept when it fits.
      if (const auto spoken = b.language(); spoken && prism::language_key(*spoken) == key) return;
      const std::string region = prism::preferred_region(code);
      if (b.set_language(region)) log::info(kTarget, "speech: language {} for language {}", region, code);
      return;
    }
    const VoiceState s = query_backend(b);
    if (!s.voices_supported) return;
    if (s.current_voice) {
      for (const VoiceInfo& v : s.voices) {
        if (v.index == *s.current_voice) {
          if (v.language && prism::language_key(*v.language) == key) return;
          break;
        }
      }
    } else if (const auto spoken = b.language(); spoken && prism::language_key(*spoken) == key) {
      // No voice chosen yet, and the backend's own (a speech server's, set by the player) fits.
      return;
    }
    for (const VoiceInfo& v : s.voices) {
      if (v.language && prism::language_key(*v.language) == key) {
        (void)b.set_voice(v.index);
        log::info(kTarget, "speech: voice {} for language {}", v.name, code);
        return;
      }
    }
  }

  bool lost() const { return backend_ && !(*backend_)->healthy(); }

  // Looks at the backend's health: one that is lost is replaced; one that is busy is looked at
  // again soon, so that what waits behind its slow call goes out once it answers.
  void check() {
    if (!backend_) {
      busy_ = false;
      return;
    }
    const Backend::Health h = (*backend_)->health();
    if (h == Backend::Health::Lost) {
      replace_unresponsive();
      return;
    }
    busy_ = h == Backend::Health::Busy;
  }

  // A backend that stopped answering is dropped and the next one that can be heard takes over,
  // with the language, the voice and the last rate asked for; it says what the dropped one was
  // given but never took. A better one (the speech server, back again) is looked for a while.
  void replace_unresponsive() {
    log::warn(kTarget, "speech: {} stopped answering; dropping it", current_name_);
    std::vector<Backend::Unsaid> unsaid = (*backend_)->take_unsaid();
    // A line being heard whole ends with the backend that was saying it: nothing waits for an end
    // that cannot come, and what waited behind it goes on (refresh). One the backend never took
    // is said by the next one, and heard whole there.
    const bool was_guarding = std::exchange(guarding_, false);
    const bool guarded_unsaid = was_guarding && !unsaid.empty() && unsaid.back().text == guarded_.text;
    // Met by a stop or an interrupting line, which would have cut all of it (unless a line said
    // whole is being heard: then neither reaches the engine, and what it had goes on).
    if (cutting_ && !was_guarding && !unsaid.empty()) {
      log::info(kTarget, "speech: {} lines {} had not said were cut as it went; not said again", unsaid.size(),
                current_name_);
      unsaid.clear();
    }
    backend_.reset();
    set_name("none");
    adopt(std::nullopt);
    seek_until_ = Clock::now() + seek_window_;
    if (prism_) {
      adopt(create_backend());
      settle_new_backend();
    }
    if (backend_) {
      for (const Backend::Unsaid& u : unsaid) {
        // Logged again as it is said again, by the engine that says it.
        log_said(u.text, u.interrupt);
        if (auto r = (*backend_)->speak(u.text, u.interrupt); !r) log::warn(kTarget, "speech: speak failed: {}", r.error());
      }
    }
    if (guarded_unsaid && backend_ && still_heard()) {
      guarding_ = true;
      start_guard();
    } else if (was_guarding) {
      finish_whole(guarded_);
    }
    // A voice list on its way went with the backend: whoever waits for it hears at once that none
    // came (their visit goes on without voices to choose; the next one asks the backend then in use).
    std::vector<Cmd::QueryVoices> orphaned = std::move(queries_);
    queries_.clear();
    for (Cmd::QueryVoices& q : deferred_) orphaned.push_back(std::move(q));
    deferred_.clear();
    for (Cmd::QueryVoices& q : orphaned) {
      if (q.list) {
        q.reply.send(VoiceState{});
      } else {
        answer(q);
      }
    }
    check();
  }

  // A speech server that comes up after the start (with the desktop session, seconds later) is
  // looked for a while, without waiting for it.
  bool seeking() const { return prism_ && !better_ && Clock::now() < seek_until_; }

  void seek() {
    if (!seeking()) return;
    better_ = prism_->create_better(backend_ ? &**backend_ : nullptr);
    if (better_) move_to_better(false);
  }

  // Between lines: the better backend takes over once the one in use has said what it was given,
  // or at once when the next text would cut it anyway.
  void move_to_better(bool interrupting) {
    if (!better_) return;
    if (!interrupting && (guarding_ || still_heard())) return;
    if (backend_) (void)(*backend_)->stop();
    std::optional<OwnedBackend> b = std::move(better_);
    better_.reset();
    introduce(**b);
    adopt(std::move(b));
    settle_new_backend();
    seek_until_ = Clock::now();
  }

  bool told_none_ = false;
  std::shared_ptr<Locked<std::string>> name_;
  std::shared_ptr<WholeLines> whole_;
  std::shared_ptr<std::atomic<std::uint64_t>> engine_;
  std::uint64_t serial_ = 0;  // the engine_ number of backend_
  std::string client_name_;
  bool guarding_ = false;  // a line said whole is being heard
  // When the engine took that line, and when it began to be heard (its limit counts from then).
  std::optional<Clock::time_point> guard_taken_at_;
  std::optional<Clock::time_point> guard_begun_at_;
  Cmd::Speak guarded_;           // the line being heard whole
  std::deque<Cmd::Speak> held_;  // speech waiting behind it, in order
  std::optional<sorvel::context::Prism> prism_;
  std::optional<OwnedBackend> backend_;
  std::optional<OwnedBackend> better_;  // found, taking over between lines
  bool voice_chosen_ = false;
  std::optional<std::string> wanted_voice_;
  std::optional<std::string> language_;
  std::optional<float> rate_;
  bool listing_ = false;    // the backend's voice list is on its way
  bool requested_ = false;  // ...because the game asked for it
  bool busy_ = false;       // the backend has a slow call outstanding
  bool watched_ = false;    // the backend is a server that can go away: asked now and then
  bool cutting_ = false;    // the command being handled cuts what the backend has not said
  std::chrono::milliseconds watch_poll_{kWatchPoll};
  std::chrono::milliseconds list_poll_{kListPoll};
  std::vector<Cmd::QueryVoices> queries_;  // voice queries held for it, oldest first
  // List queries held until the line said before them has begun, oldest first.
  std::vector<Cmd::QueryVoices> deferred_;
  Clock::time_point said_at_;  // when the last text was handed to the backend
  std::chrono::milliseconds list_after_line_{kListAfterLine};
  std::string current_name_ = "none";  // the name of backend_
  std::chrono::milliseconds seek_window_{30000};
  Clock::time_point seek_until_;
};

}  // namespace

void announce_voice(const Speech& speech, const i18n::I18n& i18n, const VoiceInfo& voice, bool interrupt,
                    bool select, std::optional<std::uint64_t> engine) {
  if (select) speech.set_voice(voice.index, engine);
  speech.send(i18n.t_args("new-voice", {}) + voice.name, interrupt);
}

namespace detail {
namespace {
std::atomic<std::size_t> threads{0};
std::atomic<std::chrono::milliseconds::rep> whole_limit_ms{std::chrono::milliseconds(kWholeLimit).count()};
}

std::size_t running() { return threads.load(); }

namespace {
std::mutex limits_mutex;
Limits& stored_limits() {
  static Limits* l = new Limits();  // never destroyed: a speech thread may start during exit
  return *l;
}
}  // namespace

void set_limits(const Limits& limits) {
  std::lock_guard lock(limits_mutex);
  stored_limits() = limits;
}

Limits limits() {
  std::lock_guard lock(limits_mutex);
  return stored_limits();
}

std::chrono::milliseconds whole_limit() { return std::chrono::milliseconds(whole_limit_ms.load()); }

void set_whole_limit(std::chrono::milliseconds limit) { whole_limit_ms.store(limit.count()); }

namespace {

// The thread's work, counted by its caller.
void serve(Channel<Cmd>::Receiver commands, std::shared_ptr<Locked<std::string>> backend_name,
           std::shared_ptr<WholeLines> whole, std::shared_ptr<std::atomic<std::uint64_t>> engine,
           std::string client_name) {
  Worker worker(std::move(backend_name), std::move(whole), std::move(engine), std::move(client_name));
  worker.start();
  for (;;) {
    std::optional<Cmd> cmd;
    if (const auto until = worker.wake_at()) {
      bool closed = false;
      cmd = commands.recv_until(*until, closed);
      if (closed) break;
      if (!cmd) {
        worker.watch();
        continue;
      }
    } else {
      cmd = commands.recv();
      if (!cmd) break;
    }
    if (!worker.handle(std::move(*cmd))) break;
  }
  worker.finish();
  commands.close();
}

}  // namespace

void run(Channel<Cmd>::Receiver commands, std::shared_ptr<Locked<std::string>> backend_name,
         std::shared_ptr<WholeLines> whole, std::shared_ptr<std::atomic<std::uint64_t>> engine,
         std::string client_name) {
  threads.fetch_add(1);
  serve(std::move(commands), std::move(backend_name), std::move(whole), std::move(engine), std::move(client_name));
  threads.fetch_sub(1);
}

// Counted from before the thread exists: a thread not yet started still reads the environment
// when it does, so whoever waits for none to be left must see it.
void spawn(Channel<Cmd>::Receiver commands, std::shared_ptr<Locked<std::string>> backend_name,
           std::shared_ptr<WholeLines> whole, std::shared_ptr<std::atomic<std::uint64_t>> engine,
           std::string client_name) {
  threads.fetch_add(1);
  try {
    std::thread([rx = std::move(commands), name = std::move(backend_name), whole = std::move(whole),
                 engine = std::move(engine), client = std::move(client_name)]() mutable {
      pthread_setname_np(pthread_self(), "speech");
      serve(std::move(rx), std::move(name), std::move(whole), std::move(engine), std::move(client));
      threads.fetch_sub(1);
    }).detach();
  } catch (...) {
    threads.fetch_sub(1);
    throw;
  }
}

}  // namespace detail

Speech Speech::with_enabled(bool record_transcript, bool enabled, std::string client_name) {
  auto [sender, receiver] = Channel<Cmd>::make();
  Speech s;
  s.sender_ = std::move(sender);
  s.enabled_ = std::make_shared<const bool>(enabled);
  s.transcript_ = std::make_shared<Locked<std::vector<std::string>>>();
  s.backend_name_ = std::make_shared<Locked<std::string>>();
  s.backend_name_->value = "none";
  s.whole_ = std::make_shared<WholeLines>();
  s.engine_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  s.record_transcript_ = record_transcript;
  try {
    detail::spawn(std::move(receiver), s.backend_name_, s.whole_, s.engine_, std::move(client_name));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "spawn speech thread: %s\n", e.what());
    std::abort();
  }
  return s;
}

Speech& Speech::operator=(const Speech& other) {
  if (this != &other) {
    Speech copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Speech& Speech::operator=(Speech&& other) noexcept {
  if (this != &other) {
    release();
    sender_ = std::move(other.sender_);
    enabled_ = std::move(other.enabled_);
    transcript_ = std::move(other.transcript_);
    backend_name_ = std::move(other.backend_name_);
    whole_ = std::move(other.whole_);
    engine_ = std::move(other.engine_);
    record_transcript_ = other.record_transcript_;
  }
  return *this;
}

Speech::~Speech() { release(); }

void Speech::release() {
  if (enabled_ && enabled_.use_count() == 1) post(Cmd{Cmd::Shutdown{}});
  enabled_.reset();
  sender_ = Channel<Cmd>::Sender();
  transcript_.reset();
  backend_name_.reset();
  whole_.reset();
  engine_.reset();
}

void Speech::post(Cmd cmd) const { sender_.send(std::move(cmd)); }

void Speech::send(std::string_view text, bool interrupt) const { speak(text, interrupt, false); }

void Speech::say_whole(std::string_view text, bool interrupt) const { speak(text, interrupt, true); }

void Speech::speak(std::string_view text, bool interrupt, bool whole) const {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return;
  if (record_transcript_ && transcript_) {
    std::lock_guard lock(transcript_->mutex);
    transcript_->value.emplace_back(trimmed);
  }
  if (!enabled()) return;
  const bool counted = whole && whole_ && whole_->tracked.load();
  if (counted) whole_->sent.fetch_add(1);
  // A line the thread will never see is not waited for.
  if (!sender_.send(Cmd{Cmd::Speak{std::string(trimmed), interrupt, whole, counted}}) && counted) {
    whole_->finished.fetch_add(1);
  }
}

bool Speech::holding() const {
  if (!whole_) return false;
  const std::uint64_t sent = whole_->sent.load();
  return std::max(whole_->finished.load(), whole_->released.load()) < sent;
}

void Speech::key_pressed() const {
  if (whole_) whole_->released.store(whole_->sent.load());
  post(Cmd{Cmd::KeyPressed{}});
}

void Speech::stop() const { post(Cmd{Cmd::Stop{}}); }

void Speech::set_rate(float rate, std::optional<std::uint64_t> engine) const { post(Cmd{Cmd::SetRate{rate, engine}}); }

void Speech::set_voice(std::uint64_t index, std::optional<std::uint64_t> engine) const {
  post(Cmd{Cmd::SetVoice{index, engine}});
}

void Speech::remember(std::optional<float> rate, std::optional<std::string> voice, std::uint64_t engine) const {
  post(Cmd{Cmd::Remember{rate, std::move(voice), engine}});
}

std::uint64_t Speech::engine() const { return engine_ ? engine_->load() : 0; }

void Speech::set_voice_by_name(std::string_view name) const { post(Cmd{Cmd::SetVoiceName{std::string(name)}}); }

VoiceState Speech::voice_state() const {
  const auto deadline = std::chrono::steady_clock::now() + kVoiceQueryLimit;
  auto [reply, answer] = Reply<VoiceState>::make();
  if (!sender_.send(Cmd{Cmd::QueryVoices{std::move(reply), deadline}})) return VoiceState{};
  return answer.recv_until(deadline).value_or(VoiceState{});
}

VoiceState Speech::voice_summary() const {
  const auto deadline = std::chrono::steady_clock::now() + kVoiceQueryLimit;
  auto [reply, answer] = Reply<VoiceState>::make();
  if (!sender_.send(Cmd{Cmd::QueryVoices{std::move(reply), deadline, false, true}})) return VoiceState{};
  return answer.recv_until(deadline).value_or(VoiceState{});
}

VoiceState Speech::list_voices() const { return ask_voices().wait(); }

VoiceList Speech::ask_voices() const {
  const auto deadline = std::chrono::steady_clock::now() + kListAfterLine + kVoiceListWait;
  auto [reply, answer] = Reply<VoiceState>::make();
  // A command that cannot be sent drops its reply's sender: the wait ends at once.
  (void)sender_.send(Cmd{Cmd::QueryVoices{std::move(reply), deadline, true}});
  return VoiceList(std::move(answer), deadline);
}

void Speech::cancel_list() const { post(Cmd{Cmd::CancelList{}}); }

void Speech::window_ready() const { post(Cmd{Cmd::WindowReady{}}); }

void Speech::set_language(std::string_view code) const { post(Cmd{Cmd::SetLanguage{std::string(code)}}); }

std::vector<std::string> Speech::transcript() const {
  if (!transcript_) return {};
  std::lock_guard lock(transcript_->mutex);
  return transcript_->value;
}

void Speech::clear_transcript() const {
  if (!transcript_) return;
  std::lock_guard lock(transcript_->mutex);
  transcript_->value.clear();
}

std::string Speech::backend_name() const {
  if (!backend_name_) return "none";
  std::lock_guard lock(backend_name_->mutex);
  return backend_name_->value;
}

}  // namespace quorvane::speech
