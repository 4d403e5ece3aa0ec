#pragma once
// The engine's speech front end. A small handle kept in the engine context; every operation posts
// a command to the thread "speech", which owns the speech library and its one backend. Only
// voice_state waits, and never longer than 2 seconds. Each text either interrupts what is being
// said or is queued behind it; the backend does the queueing.

#include "i18n/i18n.hpp"
#include "speech/channel.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::speech {

struct VoiceInfo {
  std::string name;
  std::optional<std::string> language;
  std::uint64_t index = 0;  // the number to pass to set_voice
};

struct VoiceState {
  std::optional<std::uint64_t> current_voice;
  std::vector<VoiceInfo> voices;
  std::optional<float> rate;
  bool voices_supported = false;  // the backend offers voice selection
};

struct Cmd {
  struct Speak {
    std::string text;
    bool interrupt = false;
  };
  struct Stop {};
  struct SetRate {
    float rate = 0.0f;
  };
  struct SetVoice {
    std::uint64_t index = 0;
  };
  struct QueryVoices {
    Reply<VoiceState>::Sender reply;
  };
  struct WindowReady {};
  struct SetLanguage {
    std::string code;
  };
  struct Shutdown {};

  std::variant<Speak, Stop, SetRate, SetVoice, QueryVoices, WindowReady, SetLanguage, Shutdown> value;
};

// A text behind a lock, shared between the handle's copies (and, for the backend name, the thread).
template <typename T>
struct Locked {
  mutable std::mutex mutex;
  T value{};
};

class Speech {
public:
  // Starts the speech thread (even when `enabled` is clear) and returns its handle. The program
  // stops with "spawn speech thread" when the thread cannot be started. The client name is what
  // a speech server is told about us (the game's id).
  static Speech with_enabled(bool record_transcript, bool enabled, std::string client_name = "quorvane");

  Speech(const Speech&) = default;
  Speech& operator=(const Speech& other);
  Speech(Speech&&) noexcept = default;
  Speech& operator=(Speech&& other) noexcept;
  // The last handle sharing this speech sends Shutdown.
  ~Speech();

  // Trims Unicode white space; an empty text is dropped. Records the text while recording is on,
  // and sends it while speech is enabled.
  void send(std::string_view text, bool interrupt) const;
  void stop() const;
  // The value goes to the backend unchanged (0 to 1).
  void set_rate(float rate) const;
  void set_voice(std::uint64_t index) const;
  // Waits at most 2 seconds; the empty state when no reply comes.
  VoiceState voice_state() const;
  // Called once, when the window exists: the thread tries the backend choice again.
  void window_ready() const;
  // The interface language (e.g. "pt-BR"): a fitting voice is chosen unless the player chose one.
  void set_language(std::string_view code) const;

  bool enabled() const { return enabled_ && *enabled_; }
  bool records_transcript() const { return record_transcript_; }
  // Every text sent while recording, trimmed, oldest first.
  std::vector<std::string> transcript() const;
  void clear_transcript() const;
  // The backend in use; "none" until one is created.
  std::string backend_name() const;

private:
  Speech() = default;
  void post(Cmd cmd) const;
  void release();

  Channel<Cmd>::Sender sender_;
  std::shared_ptr<const bool> enabled_;
  std::shared_ptr<Locked<std::vector<std::string>>> transcript_;
  std::shared_ptr<Locked<std::string>> backend_name_;
  bool record_transcript_ = false;
};

// Announces a voice the player steps to in the voice list: selects it, then says "new-voice"
// followed directly by the voice's name, interrupting. The thread handles commands in order, so
// the announcement comes in the new voice whenever the backend accepted it.
void announce_voice(const Speech& speech, const i18n::I18n& i18n, const VoiceInfo& voice);

namespace detail {
// The speech thread's body: handles commands in order until Shutdown or until every sender is gone.
void run(Channel<Cmd>::Receiver commands, std::shared_ptr<Locked<std::string>> backend_name, std::string client_name);
// How many speech threads are running (tests wait for those they started).
std::size_t running();
}  // namespace detail

}  // namespace quorvane::speech
