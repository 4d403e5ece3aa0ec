// The speech-dispatcher backend, through libspeechd.
//
// The daemon is a separate process that can stop answering (without a sound device it was seen to
// deadlock on a second client), and libspeechd waits for replies without a time limit. So the
// connection is opened on a helper thread that is abandoned when it does not finish in time, and
// the open socket gets receive and send time-outs: a call that runs past them leaves libspeechd's
// stream closed, and the backend reports that it stopped answering instead of hanging the speech
// thread. One connection serves every backend of a context, so re-choosing the backend never opens
// a second client.

#include "log/log.hpp"
#include "speech/prism/driver.hpp"

#include <libspeechd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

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
    // close the same descriptor number again, which may by then belong to someone else.
    pthread_mutex_destroy(&conn->ssip_mutex);
    std::free(conn);
    return;
  }
  spd_close(conn);
}

struct Connection {
  SPDConnection* conn = nullptr;
  bool dead = false;
  std::vector<VoiceEntry> voices;
  std::optional<std::uint64_t> current;
  float rate = 0.5f;

  ~Connection() { close_connection(conn); }

  // After every call: a closed stream means a read failed or ran past its time limit.
  bool check() {
    if (!dead && conn->stream == nullptr) dead = true;
    return !dead;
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

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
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
      char* error = nullptr;
#ifdef QUORVANE_LSAN
      // libspeechd loses a small text of its own when it cannot connect; not ours to report.
      __lsan_disable();
#endif
      SPDConnection* conn = spd_open2(client.c_str(), "main", nullptr, SPD_MODE_SINGLE, nullptr, autospawn ? 1 : 0, &error);
#ifdef QUORVANE_LSAN
      __lsan_enable();
#endif
      std::lock_guard lock(slot->mutex);
      if (error != nullptr) {
        slot->error = error;
        std::free(error);
      }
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

std::shared_ptr<Connection> connect(const Settings& settings, std::string& reason) {
  SPDConnection* raw = open_bounded(settings, reason);
  if (raw == nullptr) return nullptr;
  auto c = std::make_shared<Connection>();
  c->conn = raw;
  if (raw->stream == nullptr) {
    reason = "connection closed while opening";
    return nullptr;
  }
  set_timeouts(raw->socket, settings.call_timeout);
  // The first real exchange: the daemon must answer it in time to count as present.
  SPDVoice** list = spd_list_synthesis_voices(raw);
  if (!c->check()) {
    reason = "no answer in time";
    log::warn(kLogTarget, "speech: speech-dispatcher did not answer within {} ms; not using it",
              settings.call_timeout.count());
    return nullptr;
  }
  if (list != nullptr) {
    for (SPDVoice** v = list; *v != nullptr; ++v) {
      if ((*v)->name == nullptr) continue;
      VoiceEntry e;
      e.name = (*v)->name;
      e.id = (*v)->name;
      if ((*v)->language != nullptr && (*v)->language[0] != '\0') e.language = std::string((*v)->language);
      c->voices.push_back(std::move(e));
    }
    free_spd_voices(list);
  }
  order_voices(c->voices);
  const int rate = spd_get_voice_rate(raw);
  if (!c->check()) {
    reason = "no answer in time";
    return nullptr;
  }
  if (rate >= -100 && rate <= 100) c->rate = static_cast<float>(rate + 100) / 200.0f;
  // The daemon names its language but not its synthesis voice. The first voice of that language
  // stands for the current one, so a fitting interface language keeps the voice the player
  // configured for their screen reader instead of choosing one over it.
  if (char* lang = spd_get_language(raw)) {
    const std::string key = language_key(lang);
    std::free(lang);
    for (std::size_t i = 0; i < c->voices.size(); ++i) {
      if (c->voices[i].language && language_key(*c->voices[i].language) == key) {
        c->current = i;
        break;
      }
    }
  }
  if (!c->check()) {
    reason = "no answer in time";
    return nullptr;
  }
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
    if (!c_->voices.empty()) f |= PRISM_FEATURE_LIST_VOICES | PRISM_FEATURE_GET_VOICE | PRISM_FEATURE_SET_VOICE;
    return f;
  }

  std::int32_t speak(const char* text, bool interrupt) override {
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (interrupt) {
      spd_cancel(c_->conn);
      if (!c_->check()) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    }
    const int id = spd_say(c_->conn, SPD_TEXT, text);
    if (!c_->check()) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    return id < 0 ? PRISM_ERROR_SPEAK_FAILURE : PRISM_OK;
  }

  std::int32_t stop() override {
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    const int r = spd_cancel(c_->conn);
    if (!c_->check()) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    return r == 0 ? PRISM_OK : PRISM_ERROR_INTERNAL;
  }

  std::int32_t set_rate(float rate) override {
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    const int r = spd_set_voice_rate(c_->conn, to_ssip(rate));
    if (!c_->check()) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (r != 0) return PRISM_ERROR_INTERNAL;
    c_->rate = rate;
    return PRISM_OK;
  }

  std::int32_t get_rate(float* rate) override {
    *rate = c_->rate;
    return PRISM_OK;
  }

  std::int32_t set_volume(float volume) override {
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    const int r = spd_set_volume(c_->conn, to_ssip(volume));
    if (!c_->check()) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    return r == 0 ? PRISM_OK : PRISM_ERROR_INTERNAL;
  }

  std::int32_t set_voice(std::uint64_t index) override {
    if (c_->dead) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (index >= c_->voices.size()) return PRISM_ERROR_VOICE_NOT_FOUND;
    const int r = spd_set_synthesis_voice(c_->conn, c_->voices[index].id.c_str());
    if (!c_->check()) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
    if (r != 0) return PRISM_ERROR_VOICE_NOT_FOUND;
    c_->current = index;
    return PRISM_OK;
  }

  // The daemon cannot tell which synthesis voice it uses until one was chosen here.
  std::int32_t get_voice(std::uint64_t* index) override {
    if (!c_->current) return PRISM_ERROR_VOICE_NOT_FOUND;
    *index = *c_->current;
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
