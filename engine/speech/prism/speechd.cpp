// The speech-dispatcher backend, through libspeechd.
//
// The daemon is a separate process that serves its clients one request at a time and can stop
// answering (without a sound device it was seen to deadlock on a second client), and libspeechd
// waits for replies without a time limit. So the connection is opened on a helper thread that is
// abandoned when it does not finish in time, and every later call runs on a call thread of the
// connection's own. The speech thread waits for a call only as long as its time limit; a call
// that runs past it is no reason to give the daemon up (a daemon busy listing voices for another
// client takes seconds): what comes after it waits, in order, and goes out once the daemon has
// answered. Only a daemon that has not answered for the stall limit is given up; its socket is
// then shut down so that the stuck call returns, and a text it never took (no message id) is
// handed back for the next backend to say. A daemon that goes away (killed, started again) is
// noticed at once, on our own copy of the socket, whether or not anything is being said: what it
// was given but never took goes to the next backend without waiting for an end that cannot come,
// and so does what it took but had not begun to say (its queue went with it), as far as its
// events tell.
// One connection serves every backend of a context, so re-choosing the backend never opens a
// second client for speech.
//
// Listing the voices holds the daemon up for seconds (thousands of voices with espeak-ng's
// variants; half a minute on a busy machine), for every client, the player's screen reader
// included. So they are listed only when asked for (the player choosing a voice), once per
// connection, on a second, short-lived connection; the list is kept whenever it comes while the
// speaking connection lives, even when whoever asked has stopped waiting, and it is never asked
// for again meanwhile (a second request would hold the daemon up once more). For a bounded while
// the speaking connection sends nothing, since the daemon would not answer it, and what is said
// waits and follows the list; after that it is said while the list is still on its way, and
// nothing waits for the list again. For a longer while the listing daemon's silence is no reason
// to give it up; after that a daemon that has stopped answering is given up as any other. Without
// the list the interface language goes to the daemon as a language, and a saved voice by its name.
//
// The connection is opened in libspeechd's threaded mode, the only one in which it reports the
// daemon's end-of-speech events: a reader thread of its own takes every reply and event off the
// socket (so the socket gets no receive time-out: the reader waits there between events), and
// the events say when the last text handed over has been heard.

#include "log/log.hpp"
#include "speech/prism/driver.hpp"

#include <fcntl.h>
#include <libspeechd.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define QUORVANE_LSAN 1
#endif
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <utility>

namespace quorvane::speech::prism {
namespace {

// Writes to a socket whose daemon went away raise SIGPIPE; the calling thread takes EPIPE instead.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void close_connection(SPDConnection* conn) {
  if (conn == nullptr) return;
  // libspeechd closes the socket through its stream. After a failed read it has already done so
  // and left no stream: the number it kept may by then be someone else's, and is never closed.
  if (conn->stream == nullptr) conn->socket = -1;
  spd_close(conn);
}

// What a question to the daemon ("GET RATE") answered: the text of its first reply line, or none
// when the daemon refused it or the connection broke under it. libspeechd's own getters read a
// missing reply as a string, which ends the process when the daemon goes away mid-question; this
// never reads past what came.
std::optional<std::string> ask(SPDConnection* conn, const char* question) {
  char* reply = nullptr;
  const int status = spd_execute_command_with_reply(conn, question, &reply);
  std::optional<std::string> value;
  if (status == 0 && reply != nullptr) {
    const std::string_view text(reply);
    // "251-value\r\n251 OK GET RETURNED\r\n"
    const auto end = text.find("\r\n");
    if (text.size() > 4 && text[3] == '-' && end != std::string_view::npos) value = std::string(text.substr(4, end - 4));
  }
  std::free(reply);
  return value;
}

// What the daemon has reported on one connection: the highest message id it has ended (or
// cancelled) and the highest it has begun to say. Message ids grow with every text, and texts end
// in the order they were queued, so every text up to it is over (or has begun). A restarted
// daemon numbers its texts from 1 again, so these belong to the connection that heard them.
struct Events {
  std::atomic<bool> taken{false};
  std::atomic<std::size_t> ended{0};
  std::atomic<std::size_t> begun{0};
};

// libspeechd's callbacks carry no pointer of ours, only the message id and the daemon's number
// for the client (which a restarted daemon hands out again too). So each connection takes a slot
// for as long as its SPDConnection is open, and is given that slot's own callbacks: spd_close
// ends the connection's reader thread, the only caller of its callbacks, before the slot is free
// for another connection, so no late event of an old connection can mark a new one's texts. A
// slot is never destroyed: a callback may run during exit.
constexpr std::size_t kEventSlots = 64;
std::array<Events, kEventSlots> event_slots;

void raise_to(std::atomic<std::size_t>& highest, std::size_t msg_id) {
  std::size_t seen = highest.load();
  while (seen < msg_id && !highest.compare_exchange_weak(seen, msg_id)) {
  }
}

template <std::size_t Slot>
void on_ended(std::size_t msg_id, std::size_t, SPDNotificationType) {
  raise_to(event_slots[Slot].ended, msg_id);
}

template <std::size_t Slot>
void on_begun(std::size_t msg_id, std::size_t, SPDNotificationType) {
  raise_to(event_slots[Slot].begun, msg_id);
}

struct SlotCallbacks {
  SPDCallback ended;
  SPDCallback begun;
};

template <std::size_t... Slot>
constexpr std::array<SlotCallbacks, sizeof...(Slot)> callbacks_of(std::index_sequence<Slot...>) {
  return {{SlotCallbacks{on_ended<Slot>, on_begun<Slot>}...}};
}

constexpr std::array<SlotCallbacks, kEventSlots> slot_callbacks = callbacks_of(std::make_index_sequence<kEventSlots>{});

// A free slot, emptied; none when every slot is held (the connection then goes without events).
std::optional<std::size_t> take_slot() {
  for (std::size_t i = 0; i < kEventSlots; ++i) {
    bool free = false;
    if (event_slots[i].taken.compare_exchange_strong(free, true)) {
      event_slots[i].ended.store(0);
      event_slots[i].begun.store(0);
      return i;
    }
  }
  return std::nullopt;
}

void free_slot(std::size_t slot) { event_slots[slot].taken.store(false); }

using Clock = std::chrono::steady_clock;

// One call handed to the call thread: whether it has finished.
struct CallDone {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;

  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return finished; });
  }
  bool done() {
    std::lock_guard lock(mutex);
    return finished;
  }
};

// Runs libspeechd's calls one at a time on a thread of its own, which owns the connection and
// closes it once the last holder lets go and no call is left running.
class Caller {
public:
  // The connection's event slot, if it has one, is freed once the connection is closed.
  Caller(SPDConnection* conn, std::optional<std::size_t> slot) : s_(std::make_shared<State>()) {
    s_->conn = conn;
    s_->slot = slot;
    std::thread([s = s_] { serve(*s); }).detach();
  }
  ~Caller() {
    {
      std::lock_guard lock(s_->mutex);
      s_->closing = true;
    }
    s_->work.notify_all();
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // Queues fn, which may finish long after its caller stopped waiting: it must own everything
  // it touches.
  std::shared_ptr<CallDone> submit(std::function<void(SPDConnection*)> fn) {
    auto done = std::make_shared<CallDone>();
    {
      std::lock_guard lock(s_->mutex);
      s_->jobs.push_back([fn = std::move(fn), done](SPDConnection* conn) {
        fn(conn);
        std::lock_guard lock(done->mutex);
        done->finished = true;
        done->cv.notify_all();
      });
    }
    s_->work.notify_all();
    return done;
  }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void(SPDConnection*)>> jobs;
    bool closing = false;
    SPDConnection* conn = nullptr;
    std::optional<std::size_t> slot;
  };

  static void serve(State& s) {
    block_sigpipe();
    for (;;) {
      std::function<void(SPDConnection*)> job;
      {
        std::unique_lock lock(s.mutex);
        s.work.wait(lock, [&] { return s.closing || !s.jobs.empty(); });
        if (s.jobs.empty()) break;
        job = std::move(s.jobs.front());
        s.jobs.pop_front();
      }
      job(s.conn);
    }
    close_connection(s.conn);
    s.conn = nullptr;
    if (s.slot) free_slot(*s.slot);
  }

  std::shared_ptr<State> s_;
};

// The voice list on its way, filled by the listing thread.
struct Listing {
  std::mutex mutex;
  bool done = false;
  bool listed = false;
  std::string error;
  std::vector<VoiceEntry> voices;
  // The listing connection's socket while it is open, so that a list nobody can take any more
  // (its speaking connection gone) stops being waited for: its read fails once the socket is shut.
  int socket = -1;
  bool abandoned = false;

  void abandon() {
    std::lock_guard lock(mutex);
    abandoned = true;
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
  }
};

void start_listing(const Settings& settings, const std::shared_ptr<Listing>& slot);

struct Line {
  std::string text;
  bool interrupt = false;
};

// A text the daemon took, under the message id it gave it.
struct Taken {
  std::size_t id = 0;
  Line line;
};

// Texts kept until the daemon begins them: one that never reports beginnings (no sound device)
// must not make us keep every line said.
constexpr std::size_t kMostUnbegun = 64;

// How long a daemon that closed is given for libspeechd's reader to take in what it sent last.
constexpr std::chrono::milliseconds kReaderCatchUp{250};

// How a call ended, for one the speech thread may have stopped waiting for.
struct Outcome {
  int id = -1;          // a text's message id (-1: none)
  bool broken = false;  // the connection broke under it
};

// A call the speech thread stopped waiting for; the daemon may still answer it.
struct Stuck {
  std::shared_ptr<CallDone> done;
  std::shared_ptr<Outcome> outcome;  // read once done
  std::optional<Line> line;          // the text, when the call was one
  Clock::time_point since;           // when the daemon was last heard from
};

struct Connection {
  Settings settings;
  // How long a call is waited for: the call limit, or the opening's while the first answer is awaited.
  std::chrono::milliseconds limit{1000};
  std::unique_ptr<Caller> caller;
  // Our own copy of the socket: watched for the daemon closing its end, and shut down when the
  // daemon is given up, so that a call stuck on it returns. Closed only then (or with the
  // connection), so its number is never reused under us.
  int socket = -1;
  bool dead = false;
  bool notified = false;  // the daemon reports ends of speech
  bool notified_begin = false;  // ...and beginnings
  // Where this connection's events are counted (null without events); valid while `caller` is.
  const Events* events = nullptr;
  // libspeechd's side, owned by the call thread; only looked at here, for its reader having met
  // the end of the stream. Valid while `caller` is.
  SPDConnection* raw = nullptr;
  std::size_t last_said = 0;
  // What the daemon took and has neither begun nor been told to cut, oldest first: its queue,
  // which goes with it when it closes. Kept only for a daemon that reports beginnings.
  std::deque<Taken> unbegun;
  // Empty until listed (on request); then kept.
  std::vector<VoiceEntry> voices;
  // The voice chosen through us, by index (once listed) or by name: the daemon cannot tell which
  // synthesis voice it uses.
  std::optional<std::uint64_t> current;
  std::optional<std::string> current_name;
  // The daemon's own language, in which it speaks until a voice is chosen.
  std::string language;
  float rate = 0.5f;
  // While the voice list is on its way: taken whenever it comes. Until listing_until the daemon's
  // silence does not count towards giving it up. What is said waits for it only while `holding`,
  // until held_until at most.
  std::shared_ptr<Listing> listing;
  Clock::time_point listing_until;
  bool holding = false;
  Clock::time_point held_until;

  std::optional<Stuck> stuck;
  // What waits for the daemon to answer again (or for the list): the texts in order, a cancel of
  // what it already has, and the settings last asked for.
  std::deque<Line> waiting;
  bool cancel_waiting = false;
  std::optional<int> want_rate, want_volume;
  std::optional<std::string> want_language, want_voice;
  std::vector<Line> unsaid;  // once given up: texts it never took

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (listing) listing->abandon();
    caller.reset();
    if (socket >= 0) close(socket);
  }

  bool held() const { return stuck.has_value() || waiting_for_list(); }
  bool waiting_for_list() const { return listing != nullptr && holding; }

  // Takes the voice list over once it has come, however late: the player need not ask, and the
  // daemon list, again. Meanwhile the connection speaks on once the hold is over.
  void settle() {
    if (!listing) return;
    {
      std::lock_guard lock(listing->mutex);
      if (listing->done && listing->listed) {
        voices = std::move(listing->voices);
        if (current_name) {
          for (std::size_t i = 0; i < voices.size(); ++i) {
            if (voices[i].name == *current_name) current = i;
          }
        }
      } else if (listing->done) {
        log::warn(kLogTarget, "speech: speech-dispatcher gave no voice list ({}); its voices cannot be chosen",
                  listing->error);
      } else {
        if (holding && Clock::now() >= held_until) {
          holding = false;
          log::info(kLogTarget, "speech: speech-dispatcher is still listing its voices after {} ms; speaking on meanwhile",
                    hold_limit().count());
        }
        return;
      }
    }
    listing.reset();
    holding = false;
    // The daemon's silence while it listed counted for nothing.
    if (stuck) stuck->since = Clock::now();
  }

  // How long what is said waits for the list at the most: never past the time the list keeps the
  // daemon from being given up.
  std::chrono::milliseconds hold_limit() const { return std::min(settings.voice_list_hold, settings.voice_list_timeout); }

  // Asks for the list once per connection, unless an earlier request failed. Asked again while it
  // is on its way, nothing more is asked of the daemon and nothing waits for it again.
  void request_list() {
    if (!voices.empty() || listing) return;
    const Clock::time_point now = Clock::now();
    listing = std::make_shared<Listing>();
    listing_until = now + settings.voice_list_timeout;
    start_listing(settings, listing);
    holding = true;
    held_until = std::min(now + hold_limit(), listing_until);
  }

  // Since when the daemon has been silent, as far as giving it up goes: a daemon listing its voices
  // is silent for a reason until listing_until.
  Clock::time_point silent_since() const {
    if (!listing) return stuck->since;
    return std::max(stuck->since, listing_until);
  }

  // Brings the connection up to date: the list, a stuck call that has returned, what waited
  // behind it; gives the daemon up once it has not answered for the stall limit.
  void tick() {
    if (dead) return;
    // A daemon that went away (killed, started again, crashed) cannot end what it was saying:
    // whatever waits for it goes to the next engine now, not after the stall limit.
    if (closed_by_daemon()) {
      log::info(kLogTarget, "speech: speech-dispatcher closed its connection");
      give_up(Gone::Closed);
      return;
    }
    forget_begun();
    settle();
    if (stuck) {
      if (stuck->done->done()) {
        resolve_stuck();
      } else if (Clock::now() - silent_since() >= settings.stall_limit) {
        give_up();
        return;
      } else {
        return;
      }
    }
    // Once what is said no longer waits for the list (it came, or the hold is over while it is
    // still on its way), what waited goes out, in order, before anything said later.
    if (!waiting_for_list()) flush();
  }

  void resolve_stuck() {
    Stuck s = std::move(*stuck);
    stuck.reset();
    if (s.outcome->broken) {
      // Said elsewhere after what the daemon took before it, and before what waited behind it.
      if (s.line && !cancel_waiting) waiting.push_front(std::move(*s.line));
      give_up(Gone::Closed);
      return;
    }
    if (s.line && s.outcome->id >= 0) {
      last_said = static_cast<std::size_t>(s.outcome->id);
      if (!cancel_waiting) took(last_said, std::move(*s.line));
    }
    if (s.line && s.outcome->id < 0) log::warn(kLogTarget, "speech: speech-dispatcher refused a text");
  }

  // Whether the daemon has closed its end. Looked at on our own copy of the socket, without
  // reading: what comes in belongs to libspeechd's reader thread.
  bool closed_by_daemon() const {
    if (socket < 0) return false;
    pollfd p{socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // Why the daemon is given up: it closed the connection (or broke it under a call), or it stayed
  // silent for the stall limit and may still say what it has.
  enum class Gone { Silent, Closed };

  // Hands back what the daemon never said: what it took and had not begun (only when it closed:
  // a silent daemon may still say it), what it never took, and what waited behind it, in order.
  // What the player cut (a later interrupting text, a stop) is not said again.
  void give_up(Gone why = Gone::Silent) {
    if (dead) return;
    dead = true;
    std::optional<Line> never_taken;
    if (why == Gone::Closed) {
      await_reader();
    } else {
      unbegun.clear();
    }
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
    // Nobody can take its voice list any more.
    if (listing) listing->abandon();
    listing.reset();
    holding = false;
    if (stuck) {
      // The read that libspeechd waits in fails at once now; a text that got no id never reached
      // the daemon (libspeechd sends it only after the daemon's go-ahead) and is said elsewhere.
      (void)stuck->done->wait(std::chrono::milliseconds(500));
      const bool taken = stuck->done->done() && !stuck->outcome->broken && stuck->outcome->id >= 0;
      if (stuck->line && !cancel_waiting) {
        if (!taken) {
          never_taken = std::move(*stuck->line);
        } else if (why == Gone::Closed) {
          took(static_cast<std::size_t>(stuck->outcome->id), std::move(*stuck->line));
        }
      }
      stuck.reset();
    }
    forget_begun();
    for (Taken& t : unbegun) unsaid.push_back(std::move(t.line));
    unbegun.clear();
    if (never_taken) unsaid.push_back(std::move(*never_taken));
    for (Line& l : waiting) unsaid.push_back(std::move(l));
    waiting.clear();
    // Nothing of the connection stays behind it: the call thread closes libspeechd's side once a
    // call still running has returned (the shut-down socket fails it), and frees the event slot.
    events = nullptr;
    raw = nullptr;
    caller.reset();
    if (socket >= 0) close(socket);
    socket = -1;
  }

  // We notice a close on our own copy of the socket, possibly before libspeechd's reader has
  // taken in the events the daemon sent just before it (the beginnings that tell which texts it
  // was saying). The reader has taken everything once it met the end of the stream, which it
  // then closes; a reader that does not get there soon is not waited for.
  void await_reader() const {
    if (raw == nullptr || !notified_begin || events == nullptr) return;
    const auto until = Clock::now() + kReaderCatchUp;
    while (__atomic_load_n(&raw->stream, __ATOMIC_ACQUIRE) != nullptr && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Keeps a text the daemon took until it begins it.
  void took(std::size_t id, Line l) {
    if (!notified_begin || events == nullptr) return;
    if (unbegun.size() >= kMostUnbegun) unbegun.pop_front();
    unbegun.push_back(Taken{id, std::move(l)});
  }

  // Texts are begun (and ended or cancelled) in the order they were queued.
  void forget_begun() {
    if (events == nullptr) return;
    const std::size_t over = std::max(events->begun.load(), events->ended.load());
    while (!unbegun.empty() && unbegun.front().id <= over) unbegun.pop_front();
  }

  // The player cut what the daemon has: the game drops it here at once, without waiting for the
  // daemon's cancel events.
  void cut_taken() { unbegun.clear(); }

  // Whether the last text handed over still waits here for the daemon (behind its voice list, or
  // behind a call it has not answered).
  bool pending() const { return stuck.has_value() || !waiting.empty(); }

  // Runs one libspeechd call: its result, or none when it ran past the time limit (the call is
  // then stuck: later ones wait) or found the connection broken (given up). `line` is the text
  // the call hands over, if any: kept while the call is stuck, to be handed back if the daemon
  // never takes it.
  template <typename R>
  std::optional<R> call(std::function<R(SPDConnection*)> fn, std::optional<Line> line = std::nullopt) {
    if (dead || !caller) return std::nullopt;
    struct Out {
      std::optional<R> value;
      bool broken = false;
    };
    auto out = std::make_shared<Out>();
    auto outcome = std::make_shared<Outcome>();
    const auto started = Clock::now();
    auto done = caller->submit([fn = std::move(fn), out, outcome](SPDConnection* conn) {
      out->value = fn(conn);
      // A closed stream means a read failed.
      out->broken = conn->stream == nullptr;
      outcome->broken = out->broken;
      if constexpr (std::is_same_v<R, int>) {
        if (!out->broken && out->value) outcome->id = *out->value;
      }
    });
    if (!done->wait(limit)) {
      stuck = Stuck{std::move(done), std::move(outcome), std::move(line), started};
      return std::nullopt;
    }
    if (out->broken) {
      give_up(Gone::Closed);
      return std::nullopt;
    }
    return std::move(out->value);
  }

  // Sends what waited, in order: settings first, then the texts. Stops where a call gets stuck.
  void flush() {
    if (cancel_waiting) {
      if (!call<int>([](SPDConnection* conn) { return spd_cancel(conn); })) return;
      cancel_waiting = false;
    }
    if (want_language) {
      const std::string code = *want_language;
      if (!call<int>([code](SPDConnection* conn) { return spd_set_language(conn, code.c_str()); })) return;
      language = code;
      want_language.reset();
    }
    // After the language, which may choose a voice of its own.
    if (want_voice) {
      const std::string name = *want_voice;
      if (!call<int>([name](SPDConnection* conn) { return spd_set_synthesis_voice(conn, name.c_str()); })) return;
      want_voice.reset();
    }
    if (want_rate) {
      const int value = *want_rate;
      if (!call<int>([value](SPDConnection* conn) { return spd_set_voice_rate(conn, value); })) return;
      want_rate.reset();
    }
    if (want_volume) {
      const int value = *want_volume;
      if (!call<int>([value](SPDConnection* conn) { return spd_set_volume(conn, value); })) return;
      want_volume.reset();
    }
    while (!waiting.empty() && !dead && !stuck) {
      // Left waiting while it is handed over: when the connection breaks under it, the next
      // backend says it with what waited behind it, after what the daemon took before it.
      const std::int32_t status = say(waiting.front());
      if (!dead) waiting.pop_front();
      if (status == PRISM_ERROR_SPEAK_FAILURE) log::warn(kLogTarget, "speech: speech-dispatcher refused a text");
    }
  }

  // Hands a text over now. A call that gets stuck is no failure: the daemon may yet take the
  // text, else it is handed back when the daemon is given up.
  std::int32_t say(Line l) {
    if (dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    const bool interrupt = l.interrupt;
    if (interrupt) cut_taken();
    const auto id = call<int>(
        [text = l.text, interrupt](SPDConnection* conn) {
          if (interrupt) spd_cancel(conn);
          return spd_say(conn, SPD_TEXT, text.c_str());
        },
        l);
    if (dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (!id) return PRISM_OK;
    if (*id < 0) return PRISM_ERROR_SPEAK_FAILURE;
    last_said = static_cast<std::size_t>(*id);
    took(last_said, std::move(l));
    return PRISM_OK;
  }

  // A text: said now, or after what waits. An interrupting one replaces what waits, which it
  // would have cut off anyway.
  std::int32_t speak(Line l) {
    tick();
    if (dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (held()) {
      if (l.interrupt) {
        waiting.clear();
        // The daemon may still be saying what it took before.
        cancel_waiting = true;
        cut_taken();
        l.interrupt = false;
      }
      waiting.push_back(std::move(l));
      return PRISM_OK;
    }
    return say(std::move(l));
  }

  std::int32_t stop() {
    tick();
    if (dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    cut_taken();
    if (held()) {
      waiting.clear();
      cancel_waiting = true;
      return PRISM_OK;
    }
    const auto r = call<int>([](SPDConnection* conn) { return spd_cancel(conn); });
    if (dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (!r) return PRISM_OK;
    return *r == 0 ? PRISM_OK : PRISM_ERROR_INTERNAL;
  }

  // A setting: sent now, or after what waits (only the last value asked for).
  std::int32_t set(std::optional<int>& want, int value, int (*fn)(SPDConnection*, int)) {
    tick();
    if (dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (held()) {
      want = value;
      return PRISM_OK;
    }
    const auto r = call<int>([fn, value](SPDConnection* conn) { return fn(conn, value); });
    if (dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (!r) return PRISM_OK;
    return *r == 0 ? PRISM_OK : PRISM_ERROR_INTERNAL;
  }

  std::int32_t set_text(std::optional<std::string>& want, const std::string& value,
                        int (*fn)(SPDConnection*, const char*)) {
    tick();
    if (dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (held()) {
      want = value;
      return PRISM_OK;
    }
    const auto r = call<int>([fn, value](SPDConnection* conn) { return fn(conn, value.c_str()); });
    if (dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (!r) return PRISM_OK;
    return *r == 0 ? PRISM_OK : PRISM_ERROR_INTERNAL;
  }
};

// The result slot of the helper thread that opens the connection.
struct Opening {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;
  SPDConnection* conn = nullptr;
  std::string error;
};

std::atomic<std::size_t> in_flight{0};

// The daemon's socket file as found: a daemon started again makes a new one.
struct SocketFile {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t made_ns = 0;
  bool operator==(const SocketFile&) const = default;
};

// Where the daemon listens: whether there is anything to connect to and, for a local socket,
// which socket file it is. An address that is not a local socket counts as there (nothing cheap
// to look at), with no file to tell it by.
struct Listener {
  bool present = false;
  std::optional<SocketFile> file;
};

Listener find_listener() {
  char* error = nullptr;
  SPDConnectionAddress* address = spd_get_default_address(&error);
  std::free(error);
  if (address == nullptr) return {};
  Listener found{true, std::nullopt};
  if (address->method == SPD_METHOD_UNIX_SOCKET) {
    struct stat st{};
    found.present = address->unix_socket_name != nullptr && stat(address->unix_socket_name, &st) == 0 && S_ISSOCK(st.st_mode);
    if (found.present) {
      found.file = SocketFile{st.st_dev, st.st_ino,
                              static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
    }
  }
  SPDConnectionAddress__free(address);
  return found;
}

// An opening given up while the daemon stayed silent, and the socket it waits on. While it still
// waits there, no other is opened: a daemon held up (stopped, or swamped) would otherwise collect
// one waiting connection per look. A daemon started again listens on a new socket and is looked
// for at once; one that answers at last lets the waiting opening end (it closes what it opened).
struct LeftWaiting {
  std::mutex mutex;
  std::weak_ptr<Opening> opening;
  std::optional<SocketFile> file;
};

LeftWaiting& left_waiting() {
  static auto* left = new LeftWaiting();  // never destroyed: an opening may end during exit
  return *left;
}

bool still_waiting(Opening& opening) {
  std::lock_guard lock(opening.mutex);
  return !opening.done;
}

void set_send_timeout(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// spd_open2, with its error text; null when the daemon cannot be reached.
SPDConnection* open_client(const std::string& client, const char* connection, SPDConnectionMode mode, bool autospawn,
                           std::string& error_text) {
  char* error = nullptr;
#ifdef QUORVANE_LSAN
  // libspeechd loses a small text of its own when it cannot connect; not ours to report.
  __lsan_disable();
#endif
  SPDConnection* conn = spd_open2(client.c_str(), connection, nullptr, mode, nullptr, autospawn ? 1 : 0, &error);
#ifdef QUORVANE_LSAN
  __lsan_enable();
#endif
  if (error != nullptr) {
    error_text = error;
    std::free(error);
  }
  return conn;
}

// Connects on a helper thread; null when the daemon cannot be reached or does not answer in time.
// A quiet opening (a look for a daemon that may be coming up) logs nothing.
SPDConnection* open_bounded(const Settings& settings, std::string& reason, bool quiet) {
  const Listener listener = find_listener();
  LeftWaiting& left = left_waiting();
  {
    std::lock_guard lock(left.mutex);
    const std::shared_ptr<Opening> earlier = left.opening.lock();
    if (earlier && still_waiting(*earlier) && (!left.file || !listener.file || *left.file == *listener.file)) {
      reason = "an earlier opening still waits for its answer";
      return nullptr;
    }
  }
  auto slot = std::make_shared<Opening>();
  const bool autospawn = settings.allow_autospawn;
  const std::string client = settings.client_name;
  in_flight.fetch_add(1);
  try {
    std::thread([slot, autospawn, client] {
      block_sigpipe();
      std::string error;
      SPDConnection* conn = open_client(client, "main", SPD_MODE_THREADED, autospawn, error);
      std::lock_guard lock(slot->mutex);
      slot->error = std::move(error);
      if (slot->abandoned) {
        close_connection(conn);
      } else {
        slot->conn = conn;
      }
      slot->done = true;
      slot->done_cv.notify_all();
      in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::exception& e) {
    in_flight.fetch_sub(1);
    reason = e.what();
    return nullptr;
  }
  std::unique_lock lock(slot->mutex);
  if (!slot->done_cv.wait_for(lock, settings.open_timeout, [&] { return slot->done; })) {
    slot->abandoned = true;
    lock.unlock();
    {
      std::lock_guard left_lock(left.mutex);
      left.opening = slot;
      left.file = listener.file;
    }
    reason = "no answer in time";
    if (!quiet) {
      log::warn(kLogTarget, "speech: speech-dispatcher did not answer within {} ms; not using it",
                settings.open_timeout.count());
    }
    return nullptr;
  }
  if (slot->conn == nullptr) reason = slot->error.empty() ? "cannot connect" : slot->error;
  return slot->conn;
}

// Fetches the voice list on a connection of its own, on a thread of its own, into the slot. It
// waits for the daemon however long it takes to list, and ends when the daemon answers or goes
// away, or when the speaking connection gives the list up (it shuts the listing socket).
void start_listing(const Settings& settings, const std::shared_ptr<Listing>& slot) {
  in_flight.fetch_add(1);
  try {
    std::thread([slot, client = settings.client_name, send_limit = settings.call_timeout] {
      block_sigpipe();
      const auto start = std::chrono::steady_clock::now();
      std::string error;
      std::vector<VoiceEntry> voices;
      bool listed = false;
      // Never started by us: the daemon has just answered on the speaking connection.
      SPDConnection* conn = open_client(client, "voices", SPD_MODE_SINGLE, false, error);
      bool wanted = true;
      if (conn != nullptr) {
        std::lock_guard lock(slot->mutex);
        wanted = !slot->abandoned;
        if (wanted) slot->socket = conn->socket;
      }
      if (conn != nullptr && wanted) {
        set_send_timeout(conn->socket, send_limit);
        if (SPDVoice** list = spd_list_synthesis_voices(conn)) {
          listed = true;
          for (SPDVoice** v = list; *v != nullptr; ++v) {
            if ((*v)->name == nullptr) continue;
            VoiceEntry e;
            e.name = (*v)->name;
            e.id = (*v)->name;
            if ((*v)->language != nullptr && (*v)->language[0] != '\0') e.language = std::string((*v)->language);
            voices.push_back(std::move(e));
          }
          free_spd_voices(list);
          order_voices(voices);
          log::info(kLogTarget, "speech: speech-dispatcher listed {} voices in {} ms", voices.size(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count());
        } else {
          error = "no answer";
        }
      } else if (conn == nullptr && error.empty()) {
        error = "cannot connect";
      } else if (conn != nullptr) {
        error = "no longer wanted";
      }
      {
        // Closed only once the speaking connection can no longer shut the socket by its number.
        std::lock_guard lock(slot->mutex);
        slot->socket = -1;
      }
      close_connection(conn);
      {
        std::lock_guard lock(slot->mutex);
        slot->voices = std::move(voices);
        slot->listed = listed;
        slot->error = std::move(error);
        slot->done = true;
      }
      in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::exception& e) {
    in_flight.fetch_sub(1);
    std::lock_guard lock(slot->mutex);
    slot->error = e.what();
    slot->done = true;
  }
}

std::optional<int> ssip_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  int value = 0;
  const char* first = text->data();
  const char* last = first + text->size();
  const auto [at, error] = std::from_chars(first, last, value);
  if (error != std::errc() || at != last) return std::nullopt;
  return value;
}

// The first exchange may take this many times the opening's limit in all.
constexpr int kFirstExchangeLimits = 3;

std::shared_ptr<Connection> connect(const Settings& settings, std::string& reason, bool quiet) {
  SPDConnection* raw = open_bounded(settings, reason, quiet);
  if (raw == nullptr) return nullptr;
  if (raw->stream == nullptr) {
    close_connection(raw);
    reason = "connection closed while opening";
    return nullptr;
  }
  set_send_timeout(raw->socket, settings.call_timeout);
  auto c = std::make_shared<Connection>();
  c->settings = settings;
  c->socket = fcntl(raw->socket, F_DUPFD_CLOEXEC, 0);
  c->raw = raw;
  // Events are counted afresh for every connection: a new daemon numbers its texts from 1.
  const std::optional<std::size_t> slot = take_slot();
  c->caller = std::make_unique<Caller>(raw, slot);
  if (slot) c->events = &event_slots[*slot];
  // The first exchange, a cheap one: the daemon must answer each question within the opening's
  // limit, and all of them within a few times it, to count as present (a daemon that answers
  // each in time but slowly still comes up; one that dribbles its answers is not waited for past
  // that). One that does not is given up (its socket shut, so the question still waiting returns)
  // and looked for again later; nothing said is lost yet. Every question here survives the
  // connection breaking under it.
  const Clock::time_point until = Clock::now() + kFirstExchangeLimits * settings.open_timeout;
  bool out_of_time = false;  // the exchange in all, rather than one question, ran past its limit
  const auto ask_next = [&](auto fn) {
    using R = std::invoke_result_t<decltype(fn), SPDConnection*>;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    c->limit = std::clamp(left, std::chrono::milliseconds(0), settings.open_timeout);
    out_of_time = c->limit < settings.open_timeout;
    return c->call<R>(std::move(fn));
  };
  using Text = std::optional<std::string>;
  std::optional<Text> rate, language;
  std::optional<bool> ends, cancels, begins;
  std::optional<SlotCallbacks> callbacks;
  if (slot) callbacks = slot_callbacks[*slot];
  rate = ask_next([](SPDConnection* conn) { return ask(conn, "GET RATE"); });
  if (rate) language = ask_next([](SPDConnection* conn) { return ask(conn, "GET LANGUAGE"); });
  // Ends of speech, for lines heard whole, and beginnings, so that what holds the daemon up (its
  // voice list) is asked for only once the line before it is being heard, and so that what it
  // took but had not begun is not lost when it goes away; a daemon that refuses them (or a
  // connection left without an event slot) is still used, and its speech counts as heard once
  // handed over.
  bool answered = rate && language;
  if (answered && callbacks) {
    ends = ask_next([callbacks](SPDConnection* conn) {
      conn->callback_end = callbacks->ended;
      conn->callback_cancel = callbacks->ended;
      conn->callback_begin = callbacks->begun;
      return spd_set_notification_on(conn, SPD_END) == 0;
    });
    if (ends && *ends) {
      cancels = ask_next([](SPDConnection* conn) { return spd_set_notification_on(conn, SPD_CANCEL) == 0; });
    }
    if (ends && (!*ends || cancels)) {
      begins = ask_next([](SPDConnection* conn) { return spd_set_notification_on(conn, SPD_BEGIN) == 0; });
    }
    answered = begins.has_value();
  }
  if (!answered) {
    const bool closed = c->dead;
    c->give_up();
    reason = closed ? "connection closed during the first exchange" : "no answer in time";
    if (!quiet) {
      if (closed) {
        log::warn(kLogTarget, "speech: speech-dispatcher closed the connection before answering; not using it");
      } else if (out_of_time) {
        log::warn(kLogTarget, "speech: speech-dispatcher did not answer its first questions within {} ms in all; not using it",
                  (kFirstExchangeLimits * settings.open_timeout).count());
      } else {
        log::warn(kLogTarget, "speech: speech-dispatcher did not answer within {} ms; not using it",
                  settings.open_timeout.count());
      }
    }
    return nullptr;
  }
  if (const auto r = ssip_number(*rate); r && *r >= -100 && *r <= 100) {
    c->rate = static_cast<float>(*r + 100) / 200.0f;
  }
  // The daemon names its language but not its synthesis voice: a fitting interface language
  // keeps the voice the player configured for their screen reader instead of choosing one over it.
  c->language = language->value_or(std::string());
  c->notified = ends.value_or(false) && cancels.value_or(false);
  c->notified_begin = begins.value_or(false);
  if (!slot) {
    log::warn(kLogTarget, "speech: every speech-dispatcher event slot is in use; its speech counts as heard once handed over");
  }
  c->limit = settings.call_timeout;
  return c;
}

int to_ssip(float unit) { return static_cast<int>(std::lround(unit * 200.0f - 100.0f)); }

class SpeechdDriver final : public Driver {
public:
  explicit SpeechdDriver(std::shared_ptr<Connection> c) : c_(std::move(c)) {}

  bool responsive() override { return !c_->dead; }

  std::int32_t poll() override {
    c_->tick();
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    return c_->stuck ? PRISM_ERROR_BACKEND_BUSY : PRISM_OK;
  }

  std::uint64_t features() override {
    c_->tick();
    std::uint64_t f = PRISM_FEATURE_SPEAK | PRISM_FEATURE_STOP | PRISM_FEATURE_INTERRUPT | PRISM_FEATURE_QUEUE |
                      PRISM_FEATURE_SET_RATE | PRISM_FEATURE_GET_RATE | PRISM_FEATURE_SET_VOLUME |
                      PRISM_FEATURE_SET_LANGUAGE | PRISM_FEATURE_PLAYER_VOLUME | PRISM_FEATURE_SERVER;
    if (!c_->voices.empty()) {
      f |= PRISM_FEATURE_LIST_VOICES | PRISM_FEATURE_GET_VOICE | PRISM_FEATURE_SET_VOICE;
    } else {
      f |= PRISM_FEATURE_VOICES_ON_REQUEST;
    }
    if (c_->listing) f |= PRISM_FEATURE_VOICES_COMING;
    if (c_->waiting_for_list()) f |= PRISM_FEATURE_VOICES_PENDING;
    return f;
  }

  std::int32_t speak(const char* text, bool interrupt) override { return c_->speak(Line{text, interrupt}); }

  std::int32_t stop() override { return c_->stop(); }

  std::int32_t is_speaking(bool* speaking) override {
    c_->tick();
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (!c_->notified || c_->events == nullptr) return Driver::is_speaking(speaking);
    // What waits for the daemon is still to be heard.
    *speaking = c_->stuck || !c_->waiting.empty() || c_->last_said > c_->events->ended.load();
    return PRISM_OK;
  }

  std::int32_t has_begun(bool* begun) override {
    c_->tick();
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (!c_->notified_begin || c_->events == nullptr) return Driver::has_begun(begun);
    // A text still waiting for the daemon has not begun; one that ended (or was cancelled) has.
    *begun = !c_->stuck && c_->waiting.empty() &&
             c_->last_said <= std::max(c_->events->begun.load(), c_->events->ended.load());
    return PRISM_OK;
  }

  std::int32_t is_pending(bool* pending) override {
    c_->tick();
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    *pending = c_->pending();
    return PRISM_OK;
  }

  std::int32_t set_rate(float rate) override {
    const std::int32_t status = c_->set(c_->want_rate, to_ssip(rate), spd_set_voice_rate);
    if (status == PRISM_OK) c_->rate = rate;
    return status;
  }

  std::int32_t get_rate(float* rate) override {
    *rate = c_->rate;
    return PRISM_OK;
  }

  std::int32_t set_volume(float volume) override { return c_->set(c_->want_volume, to_ssip(volume), spd_set_volume); }

  std::int32_t request_voices() override {
    c_->tick();
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    c_->request_list();
    return PRISM_OK;
  }

  std::int32_t set_language(const char* language) override {
    const std::int32_t status = c_->set_text(c_->want_language, language, spd_set_language);
    if (status == PRISM_OK) c_->language = language;
    return status;
  }

  std::int32_t set_voice_name(const char* name) override {
    const std::int32_t status = c_->set_text(c_->want_voice, name, spd_set_synthesis_voice);
    if (status != PRISM_OK) return status;
    c_->current_name = name;
    c_->current.reset();
    for (std::size_t i = 0; i < c_->voices.size(); ++i) {
      if (c_->voices[i].name == name) c_->current = i;
    }
    return PRISM_OK;
  }

  std::int32_t set_voice(std::uint64_t index) override {
    c_->tick();
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (index >= c_->voices.size()) return PRISM_ERROR_VOICE_NOT_FOUND;
    const std::int32_t status = set_voice_name(c_->voices[index].id.c_str());
    if (status == PRISM_OK) c_->current = index;
    return status;
  }

  // The daemon cannot tell which synthesis voice it uses until one was chosen here.
  std::int32_t get_voice(std::uint64_t* index) override {
    if (!c_->current) return PRISM_ERROR_VOICE_NOT_FOUND;
    *index = *c_->current;
    return PRISM_OK;
  }

  std::int32_t language(const char** language) override {
    if (c_->language.empty()) return PRISM_ERROR_NOT_IMPLEMENTED;
    *language = c_->language.c_str();
    return PRISM_OK;
  }

  std::int32_t count_voices(std::uint64_t* count) override {
    *count = c_->voices.size();
    return PRISM_OK;
  }

  std::int32_t voice_name(std::uint64_t index, const char** name) override {
    if (index >= c_->voices.size()) return PRISM_ERROR_VOICE_NOT_FOUND;
    *name = c_->voices[index].name.c_str();
    return PRISM_OK;
  }

  std::int32_t voice_language(std::uint64_t index, const char** language) override {
    if (index >= c_->voices.size()) return PRISM_ERROR_VOICE_NOT_FOUND;
    if (!c_->voices[index].language) return PRISM_ERROR_NOT_IMPLEMENTED;
    *language = c_->voices[index].language->c_str();
    return PRISM_OK;
  }

  std::vector<Unsaid> take_unsaid() override {
    std::vector<Unsaid> out;
    for (Line& l : c_->unsaid) out.push_back(Unsaid{std::move(l.text), l.interrupt});
    c_->unsaid.clear();
    return out;
  }

private:
  std::shared_ptr<Connection> c_;
};

// A look for the daemon in the background.
struct Seek {
  std::mutex mutex;
  bool done = false;
  std::shared_ptr<Connection> found;
  Clock::time_point started;
};

}  // namespace

std::size_t openings_in_flight() { return in_flight.load(); }

Probe open_speechd(Shared& shared) {
  block_sigpipe();
  std::shared_ptr<Connection> c;
  {
    std::lock_guard lock(shared.mutex);
    c = std::static_pointer_cast<Connection>(shared.speechd_connection);
  }
  if (c && c->dead) c.reset();
  if (!c) {
    std::string reason;
    c = connect(shared.settings, reason, false);
    if (!c) return Probe{nullptr, PRISM_ERROR_BACKEND_NOT_AVAILABLE, reason};
    std::lock_guard lock(shared.mutex);
    shared.speechd_connection = c;
  }
  return Probe{std::make_unique<SpeechdDriver>(std::move(c)), PRISM_OK, {}};
}

Probe seek_speechd(Shared& shared) {
  std::shared_ptr<Seek> seek;
  {
    std::lock_guard lock(shared.mutex);
    seek = std::static_pointer_cast<Seek>(shared.speechd_seek);
  }
  if (seek) {
    std::shared_ptr<Connection> found;
    {
      std::lock_guard lock(seek->mutex);
      if (!seek->done) return Probe{nullptr, PRISM_ERROR_BACKEND_NOT_AVAILABLE, "still looking"};
      found = std::move(seek->found);
    }
    if (found) {
      {
        std::lock_guard lock(shared.mutex);
        shared.speechd_seek.reset();
        shared.speechd_connection = found;
      }
      return Probe{std::make_unique<SpeechdDriver>(std::move(found)), PRISM_OK, {}};
    }
    if (Clock::now() - seek->started < shared.settings.seek_interval) {
      return Probe{nullptr, PRISM_ERROR_BACKEND_NOT_AVAILABLE, "looked for lately"};
    }
  }
  if (!find_listener().present) return Probe{nullptr, PRISM_ERROR_BACKEND_NOT_AVAILABLE, "no socket"};
  seek = std::make_shared<Seek>();
  seek->started = Clock::now();
  {
    std::lock_guard lock(shared.mutex);
    shared.speechd_seek = seek;
  }
  in_flight.fetch_add(1);
  try {
    std::thread([seek, settings = shared.settings] {
      block_sigpipe();
      std::string reason;
      std::shared_ptr<Connection> c = connect(settings, reason, true);
      {
        std::lock_guard lock(seek->mutex);
        seek->found = std::move(c);
        seek->done = true;
      }
      in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::exception&) {
    in_flight.fetch_sub(1);
    std::lock_guard lock(seek->mutex);
    seek->done = true;
  }
  return Probe{nullptr, PRISM_ERROR_BACKEND_NOT_AVAILABLE, "looking"};
}

}  // namespace quorvane::speech::prism
