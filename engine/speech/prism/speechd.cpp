// The speech-dispatcher backend, through libspeechd.
//
// The daemon is a separate process that can stop answering (without a sound device it was seen to
// deadlock on a second client), and libspeechd waits for replies without a time limit. So the
// connection is opened on a helper thread that is abandoned when it does not finish in time, and
// every later call runs on a call thread of the connection's own, which the speech thread waits
// for only as long as its time limit: a call that runs past it leaves the connection given up, and
// the backend reports that it stopped answering instead of hanging the speech thread. One
// connection serves every backend of a context, so re-choosing the backend never opens a second
// client for speech.
//
// The daemon counts as present once it answers a cheap first exchange in time. Its voice list is
// another matter: a fresh daemon takes seconds to list them (thousands, with espeak-ng's
// variants), longer than any line may wait. So the list is fetched on a second, short-lived
// connection with a thread of its own and a time limit of its own; the speaking connection never
// waits for it, and a list that does not come in time only leaves the voices unoffered.
//
// The connection is opened in libspeechd's threaded mode, the only one in which it reports the
// daemon's end-of-speech events: a reader thread of its own takes every reply and event off the
// socket (so the socket gets no receive time-out: the reader waits there between events), and
// the events say when the last text handed over has been heard.

#include "log/log.hpp"
#include "speech/prism/driver.hpp"

#include <fcntl.h>
#include <libspeechd.h>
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

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <thread>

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
  if (conn->stream == nullptr) {
    // libspeechd already closed the socket with its stream after a failed read; spd_close would
    // close the same descriptor number again, which may by then belong to someone else. It closes
    // a descriptor of ours instead.
    conn->socket = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  spd_close(conn);
}

// The highest message id the daemon has reported as ended or cancelled. Message ids grow with
// every text, and texts end in the order they were queued, so every text up to it is over.
// libspeechd's callbacks carry no pointer of ours, hence one value for the process.
std::atomic<std::size_t> highest_ended{0};

void on_ended(std::size_t msg_id, std::size_t, SPDNotificationType) {
  std::size_t seen = highest_ended.load();
  while (seen < msg_id && !highest_ended.compare_exchange_weak(seen, msg_id)) {
  }
}

// Runs libspeechd's calls one at a time on a thread of its own, which owns the connection and
// closes it once the last holder lets go and no call is left running.
class Caller {
public:
  explicit Caller(SPDConnection* conn) : s_(std::make_shared<State>()) {
    s_->conn = conn;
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

  // Runs fn with the connection; false when it did not finish within the limit (it may still
  // finish later: fn must own everything it touches).
  bool run(std::function<void(SPDConnection*)> fn, std::chrono::milliseconds limit) {
    auto done = std::make_shared<Done>();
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
    std::unique_lock lock(done->mutex);
    return done->cv.wait_for(lock, limit, [&] { return done->finished; });
  }

private:
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void(SPDConnection*)>> jobs;
    bool closing = false;
    SPDConnection* conn = nullptr;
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
};

struct Connection {
  std::unique_ptr<Caller> caller;
  std::chrono::milliseconds limit{1000};
  bool dead = false;
  bool notified = false;  // the daemon reports ends of speech
  std::size_t last_said = 0;
  // Empty until the list has come (and for good when it did not come in time).
  std::vector<VoiceEntry> voices;
  // The voice chosen through us: the daemon cannot tell which synthesis voice it uses.
  std::optional<std::uint64_t> current;
  // The daemon's own language, in which it speaks until a voice is chosen.
  std::string language;
  float rate = 0.5f;
  std::shared_ptr<Listing> listing;  // while the voice list is on its way
  std::chrono::steady_clock::time_point listing_until;
  std::chrono::milliseconds listing_limit{0};

  // Takes the voice list over once it has come, or gives it up past its time limit. Either way
  // the connection speaks on.
  void settle() {
    if (!listing) return;
    {
      std::lock_guard lock(listing->mutex);
      if (listing->done && listing->listed) {
        voices = std::move(listing->voices);
      } else if (listing->done) {
        log::warn(kLogTarget, "speech: speech-dispatcher gave no voice list ({}); its voices cannot be chosen",
                  listing->error);
      } else if (std::chrono::steady_clock::now() >= listing_until) {
        log::warn(kLogTarget, "speech: speech-dispatcher did not list its voices within {} ms; its voices cannot be chosen",
                  listing_limit.count());
      } else {
        return;
      }
    }
    listing.reset();
  }

  // Runs one libspeechd call on the call thread: its result, or none (and the connection is
  // given up) when it ran past the time limit or found the connection broken.
  template <typename R>
  std::optional<R> call(std::function<R(SPDConnection*)> fn) {
    if (dead || !caller) return std::nullopt;
    struct Out {
      std::optional<R> value;
      bool broken = false;
    };
    auto out = std::make_shared<Out>();
    const bool finished = caller->run(
        [fn = std::move(fn), out](SPDConnection* conn) {
          out->value = fn(conn);
          // A closed stream means a read failed.
          out->broken = conn->stream == nullptr;
        },
        limit);
    if (!finished || out->broken) {
      dead = true;
      return std::nullopt;
    }
    return std::move(out->value);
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

void set_send_timeout(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void set_receive_timeout(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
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
SPDConnection* open_bounded(const Settings& settings, std::string& reason) {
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
    reason = "no answer in time";
    log::warn(kLogTarget, "speech: speech-dispatcher did not answer within {} ms; not using it",
              settings.open_timeout.count());
    return nullptr;
  }
  if (slot->conn == nullptr) reason = slot->error.empty() ? "cannot connect" : slot->error;
  return slot->conn;
}

// Fetches the voice list on a connection of its own, on a thread of its own, into the slot. Its
// reads are bounded by the list's time limit, so the thread ends even when the daemon stops
// answering; the speech thread stops waiting for it at the same limit.
void start_listing(const Settings& settings, const std::shared_ptr<Listing>& slot) {
  in_flight.fetch_add(1);
  try {
    std::thread([slot, client = settings.client_name, limit = settings.voice_list_timeout] {
      block_sigpipe();
      const auto start = std::chrono::steady_clock::now();
      std::string error;
      std::vector<VoiceEntry> voices;
      bool listed = false;
      // Never started by us: the daemon has just answered on the speaking connection.
      if (SPDConnection* conn = open_client(client, "voices", SPD_MODE_SINGLE, false, error)) {
        set_send_timeout(conn->socket, limit);
        set_receive_timeout(conn->socket, limit);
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
        close_connection(conn);
      } else if (error.empty()) {
        error = "cannot connect";
      }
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

std::shared_ptr<Connection> connect(const Settings& settings, std::string& reason) {
  SPDConnection* raw = open_bounded(settings, reason);
  if (raw == nullptr) return nullptr;
  if (raw->stream == nullptr) {
    close_connection(raw);
    reason = "connection closed while opening";
    return nullptr;
  }
  set_send_timeout(raw->socket, settings.call_timeout);
  auto c = std::make_shared<Connection>();
  c->caller = std::make_unique<Caller>(raw);
  c->limit = settings.call_timeout;
  const auto no_answer = [&] {
    reason = "no answer in time";
    log::warn(kLogTarget, "speech: speech-dispatcher did not answer within {} ms; not using it",
              settings.call_timeout.count());
    return nullptr;
  };
  // The first exchange, a cheap one: the daemon must answer it in time to count as present.
  const auto rate = c->call<int>([](SPDConnection* conn) { return spd_get_voice_rate(conn); });
  if (!rate) return no_answer();
  if (*rate >= -100 && *rate <= 100) c->rate = static_cast<float>(*rate + 100) / 200.0f;
  // The daemon names its language but not its synthesis voice: a fitting interface language
  // keeps the voice the player configured for their screen reader instead of choosing one over it.
  const auto language = c->call<std::string>([](SPDConnection* conn) {
    std::string out;
    if (char* lang = spd_get_language(conn)) {
      out = lang;
      std::free(lang);
    }
    return out;
  });
  if (!language) return no_answer();
  c->language = *language;
  // Ends of speech, for lines heard whole; a daemon that refuses them is still used, and its
  // speech counts as heard once handed over.
  const auto notified = c->call<bool>([](SPDConnection* conn) {
    conn->callback_end = on_ended;
    conn->callback_cancel = on_ended;
    return spd_set_notification_on(conn, SPD_END) == 0 && spd_set_notification_on(conn, SPD_CANCEL) == 0;
  });
  if (!notified) return no_answer();
  c->notified = *notified;
  c->listing = std::make_shared<Listing>();
  c->listing_limit = settings.voice_list_timeout;
  c->listing_until = std::chrono::steady_clock::now() + settings.voice_list_timeout;
  start_listing(settings, c->listing);
  return c;
}

int to_ssip(float unit) { return static_cast<int>(std::lround(unit * 200.0f - 100.0f)); }

class SpeechdDriver final : public Driver {
public:
  explicit SpeechdDriver(std::shared_ptr<Connection> c) : c_(std::move(c)) {}

  bool responsive() override { return !c_->dead; }

  std::uint64_t features() override {
    std::uint64_t f = PRISM_FEATURE_SPEAK | PRISM_FEATURE_STOP | PRISM_FEATURE_INTERRUPT | PRISM_FEATURE_QUEUE |
                      PRISM_FEATURE_SET_RATE | PRISM_FEATURE_GET_RATE | PRISM_FEATURE_SET_VOLUME;
    c_->settle();
    if (!c_->voices.empty()) f |= PRISM_FEATURE_LIST_VOICES | PRISM_FEATURE_GET_VOICE | PRISM_FEATURE_SET_VOICE;
    if (c_->listing) f |= PRISM_FEATURE_VOICES_PENDING;
    return f;
  }

  std::int32_t speak(const char* text, bool interrupt) override {
    const auto id = c_->call<int>([text = std::string(text), interrupt](SPDConnection* conn) {
      if (interrupt) spd_cancel(conn);
      return spd_say(conn, SPD_TEXT, text.c_str());
    });
    if (!id) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (*id < 0) return PRISM_ERROR_SPEAK_FAILURE;
    c_->last_said = static_cast<std::size_t>(*id);
    return PRISM_OK;
  }

  std::int32_t stop() override {
    const auto r = c_->call<int>([](SPDConnection* conn) { return spd_cancel(conn); });
    if (!r) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    return *r == 0 ? PRISM_OK : PRISM_ERROR_INTERNAL;
  }

  std::int32_t is_speaking(bool* speaking) override {
    if (!c_->notified) return Driver::is_speaking(speaking);
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    *speaking = c_->last_said > highest_ended.load();
    return PRISM_OK;
  }

  std::int32_t set_rate(float rate) override {
    const auto r = c_->call<int>([value = to_ssip(rate)](SPDConnection* conn) { return spd_set_voice_rate(conn, value); });
    if (!r) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (*r != 0) return PRISM_ERROR_INTERNAL;
    c_->rate = rate;
    return PRISM_OK;
  }

  std::int32_t get_rate(float* rate) override {
    *rate = c_->rate;
    return PRISM_OK;
  }

  std::int32_t set_volume(float volume) override {
    const auto r = c_->call<int>([value = to_ssip(volume)](SPDConnection* conn) { return spd_set_volume(conn, value); });
    if (!r) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    return *r == 0 ? PRISM_OK : PRISM_ERROR_INTERNAL;
  }

  std::int32_t set_voice(std::uint64_t index) override {
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (index >= c_->voices.size()) return PRISM_ERROR_VOICE_NOT_FOUND;
    const auto r = c_->call<int>(
        [id = c_->voices[index].id](SPDConnection* conn) { return spd_set_synthesis_voice(conn, id.c_str()); });
    if (!r) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (*r != 0) return PRISM_ERROR_VOICE_NOT_FOUND;
    c_->current = index;
    return PRISM_OK;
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

private:
  std::shared_ptr<Connection> c_;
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
    c = connect(shared.settings, reason);
    if (!c) return Probe{nullptr, PRISM_ERROR_BACKEND_NOT_AVAILABLE, reason};
    std::lock_guard lock(shared.mutex);
    shared.speechd_connection = c;
  }
  return Probe{std::make_unique<SpeechdDriver>(std::move(c)), PRISM_OK, {}};
}

}  // namespace quorvane::speech::prism
