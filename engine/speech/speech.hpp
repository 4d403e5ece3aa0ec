#pragma once
// The engine's speech front end. A small handle kept in the engine context; every operation posts
// a command to the thread "speech", which owns the speech library and its one backend. Only
// voice_state waits, and never longer than 2 seconds. Each text either interrupts what is being
// said or is queued behind it; the backend does the queueing.
//
// Lines heard whole. A line the game says by itself (a result, a reward, an achievement, thanks,
// progress, a failure) goes through say_whole. Until it has been heard to its end, or for at most
// kWholeLimit, speech the game starts by itself does not cut it: an interrupting text (a later
// line, a menu's or a question's first words) waits and follows it, and a stop leaves it playing.
// A key the player presses ends that at once (the frame loop calls key_pressed), so what the key
// makes the game say, or a stop it asks for, cuts speech as it always did. holding() tells the
// main thread, without waiting, whether such a line is still being heard: a flow that starts a
// sound or a beat after a line waits for it to be false (never on the speech thread itself).
// Backends that cannot tell when speech ends (and the capture backend unless a test gives it a
// speaking time) count a line as heard the moment it was handed over.

#include "i18n/i18n.hpp"
#include "speech/channel.hpp"

#include <tl/expected.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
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
  // The voice in use, when the backend can tell (a speech server cannot until one was chosen).
  std::optional<std::uint64_t> current_voice;
  // The first listed voice of the interface language: the one a voice walk would choose for it.
  std::optional<std::uint64_t> language_voice;
  std::vector<VoiceInfo> voices;
  std::optional<float> rate;
  bool voices_supported = false;  // the backend offers voice selection
  // The backend's voices come only when asked for (Speech::list_voices), slowly: a speech server
  // listing them holds up every client meanwhile.
  bool list_on_request = false;
  // A backend answered (false after the time-out or without a backend): it takes a rate even
  // when it offers no voices.
  bool answered = false;
  // Its voice list was asked for and is still on its way: asked for again (Speech::ask_voices),
  // the answer comes when the list does, or just before the asker stops waiting.
  bool list_coming = false;
  // The engine that answered (Speech::engine): a rate or voice meant for it names it.
  std::uint64_t engine = 0;
};

// The longest a line said whole holds back the game's own later speech.
inline constexpr std::chrono::seconds kWholeLimit{10};
// The longest list_voices waits: the longest the speech library holds speech for a voice list,
// and a margin. A list that comes later is still kept for the next time it is asked for.
inline constexpr std::chrono::seconds kVoiceListWait{16};
// A backend whose voice list holds it up is asked for it only once the last line handed over has
// begun to be heard (or is over, or was cancelled), so that line is not held up behind the list;
// a backend that cannot tell when speech begins is asked this long after the line was handed over.
inline constexpr std::chrono::seconds kListAfterLine{1};

struct Cmd {
  struct Speak {
    std::string text;
    bool interrupt = false;
    bool whole = false;    // said by the game itself: heard whole (see say_whole)
    bool counted = false;  // counted in WholeLines::sent: the thread reports when it is done
  };
  struct Stop {};
  // With an engine: meant for that engine alone (dropped once another speaks, and never given to
  // the next). Without: the player's own, given to every engine taken later too.
  struct SetRate {
    float rate = 0.0f;
    std::optional<std::uint64_t> engine;
  };
  struct SetVoice {
    std::uint64_t index = 0;
    std::optional<std::uint64_t> engine;
  };
  // What the player saved after choosing it on `engine`: given to every engine taken later, as the
  // saved settings are at the start (and now, should another engine speak by then).
  struct Remember {
    std::optional<float> rate;
    std::optional<std::string> voice;
    std::uint64_t engine = 0;
  };
  // The voice of this name, once the backend's voices are known.
  struct SetVoiceName {
    std::string name;
  };
  struct QueryVoices {
    Reply<VoiceState>::Sender reply;
    // When the asker stops waiting: a reply held for the voice list goes out before it.
    std::chrono::steady_clock::time_point deadline;
    // Asks a backend whose voices come only on request to list them, and waits for them.
    bool list = false;
    // Answered at once, without the voices (nor the language's voice): it copies no voice and
    // walks no list, however many the backend has.
    bool brief = false;
  };
  // The voice list asked for is no longer wanted: unless it was already asked of the backend,
  // it is not.
  struct CancelList {};
  struct WindowReady {};
  struct SetLanguage {
    std::string code;
  };
  // The player pressed a key: lines said whole no longer hold anything back.
  struct KeyPressed {};
  struct Shutdown {};

  std::variant<Speak, Stop, SetRate, SetVoice, SetVoiceName, Remember, QueryVoices, CancelList, WindowReady,
               SetLanguage, KeyPressed, Shutdown>
      value;
};

// How far the lines said whole have got, shared by the handles and the speech thread: how many
// were sent, how many the thread has finished with (heard, past the limit, let go by a key or
// never spoken), and how many a key let go of on the main thread.
struct WholeLines {
  // The backend in use can tell when speech ends; until it can, no line is waited for.
  std::atomic<bool> tracked{false};
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> finished{0};
  std::atomic<std::uint64_t> released{0};
};

// A voice list asked for with Speech::ask_voices: asked at once, in order with what the caller
// said before; wait() blocks until it comes (see Speech::list_voices), so never on the frame thread.
class VoiceList {
public:
  // Why a wait ended without an answer.
  enum class Unanswered {
    // The wait ran to its end while the speech thread still held the question: the thread was
    // late (a busy machine, a call the engine was slow to answer), and the list may yet come.
    TimedOut,
    // The speech thread dropped the question or is gone: no answer will come.
    Dropped,
  };

  VoiceList(Reply<VoiceState>::Receiver answer, std::chrono::steady_clock::time_point deadline)
      : answer_(std::move(answer)), deadline_(deadline) {}
  VoiceList(VoiceList&&) noexcept = default;
  // The empty state when the speech thread is gone or no reply comes in time.
  VoiceState wait() { return wait_until(deadline_).value_or(VoiceState{}); }
  // The answer, waiting until `until` at the latest (and never past the time the speech thread
  // answers by); else why none came.
  tl::expected<VoiceState, Unanswered> wait_until(std::chrono::steady_clock::time_point until) {
    if (auto got = answer_.recv_until(std::min(until, deadline_))) return std::move(*got);
    return tl::make_unexpected(answer_.sender_gone() ? Unanswered::Dropped : Unanswered::TimedOut);
  }
  // The answer if it has come (then taken: wait() no longer has it); never waits.
  std::optional<VoiceState> answered() { return answer_.try_recv(); }

private:
  Reply<VoiceState>::Receiver answer_;
  std::chrono::steady_clock::time_point deadline_;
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
  // A line the game says by itself, heard whole (see the top of this file): it interrupts what is
  // being said, unless that is itself a line being heard whole, which it then follows. With
  // `interrupt` clear it cuts nothing: it is queued after whatever is being said. Trimmed,
  // recorded and dropped like send.
  void say_whole(std::string_view text, bool interrupt = true) const;
  // True while a line said whole has not yet been heard to its end (nor let go by a key, nor
  // held for kWholeLimit). Never waits.
  bool holding() const;
  // The player pressed a key: nothing said whole holds speech back any longer. The frame loop
  // calls it for every key that goes down, before the screens see the key.
  void key_pressed() const;
  // With no line being heard whole, silences speech. While one is, a stop the game asks for by
  // itself leaves that line playing and drops only what was waiting behind it.
  void stop() const;
  // The value goes to the backend unchanged (0 to 1). Without `engine`, it is the player's own
  // rate, given to every engine taken later too. With it (a VoiceState's engine), it is meant for
  // that engine alone: dropped if another speaks by the time it arrives, and never carried over.
  void set_rate(float rate, std::optional<std::uint64_t> engine = std::nullopt) const;
  // The voice of that index; with `engine`, as for set_rate.
  void set_voice(std::uint64_t index, std::optional<std::uint64_t> engine = std::nullopt) const;
  // The player saved this rate or voice (by its name), chosen on `engine`, which has them already:
  // every engine taken later is given them, as the saved settings are at the start.
  void remember(std::optional<float> rate, std::optional<std::string> voice, std::uint64_t engine) const;
  // The engine in use: a number that changes whenever the speech thread takes another (the speech
  // server taken, dropped or started again). Never waits.
  std::uint64_t engine() const;
  // The voice a player saved, by its name: chosen as soon as the backend's voices are known
  // (a speech server may still be listing them), without the caller waiting for the list. No
  // voice of that name: nothing changes, and the language's voice is chosen as usual.
  void set_voice_by_name(std::string_view name) const;
  // Waits at most 2 seconds; the empty state when no reply comes.
  VoiceState voice_state() const;
  // The same without the voices and the language's voice, answered at once whatever the list:
  // for a caller on the frame, which only needs to know whether a backend answers, its rate and
  // whether it offers voices (or lists them on request).
  VoiceState voice_summary() const;
  // The voice state with the backend's voices, asking a backend whose voices come only on
  // request (list_on_request) to list them, once the line said before has begun to be heard (see
  // kListAfterLine): waits up to kListAfterLine + kVoiceListWait, so never on the frame thread.
  // What is said meanwhile follows the list. Once listed, the voices are kept.
  VoiceState list_voices() const;
  // The same, asked now and waited for later: whatever is said or cancelled afterwards comes
  // after the request.
  VoiceList ask_voices() const;
  // The list asked for with list_voices is no longer wanted (the player left while waiting):
  // unless the backend has already been asked for it, it is not.
  void cancel_list() const;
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
  void speak(std::string_view text, bool interrupt, bool whole) const;

  Channel<Cmd>::Sender sender_;
  std::shared_ptr<const bool> enabled_;
  std::shared_ptr<Locked<std::vector<std::string>>> transcript_;
  std::shared_ptr<Locked<std::string>> backend_name_;
  std::shared_ptr<WholeLines> whole_;
  std::shared_ptr<std::atomic<std::uint64_t>> engine_;
  bool record_transcript_ = false;
};

// Announces a voice the player steps to in the voice list: selects it, then says "new-voice"
// followed directly by the voice's name, interrupting unless `interrupt` is clear (the list's
// first voice, queued behind the list's own introduction). The thread handles commands in order,
// so the announcement comes in the new voice whenever the backend accepted it. With `select`
// clear the voice is only named: it is the one in use already, and selecting it again would
// count as the player's choice. With `engine`, the voice is selected on that engine alone (see
// Speech::set_voice).
void announce_voice(const Speech& speech, const i18n::I18n& i18n, const VoiceInfo& voice, bool interrupt = true,
                    bool select = true, std::optional<std::uint64_t> engine = std::nullopt);

namespace detail {
// The speech thread's body: handles commands in order until Shutdown or until every sender is gone.
void run(Channel<Cmd>::Receiver commands, std::shared_ptr<Locked<std::string>> backend_name,
         std::shared_ptr<WholeLines> whole, std::shared_ptr<std::atomic<std::uint64_t>> engine,
         std::string client_name);
// Starts the thread "speech" running that body, detached; counted in running() from this call.
void spawn(Channel<Cmd>::Receiver commands, std::shared_ptr<Locked<std::string>> backend_name,
           std::shared_ptr<WholeLines> whole, std::shared_ptr<std::atomic<std::uint64_t>> engine,
           std::string client_name);
// How many speech threads are running or about to (tests wait for those they started).
std::size_t running();
// The longest a line said whole holds speech back: kWholeLimit, unless a test shortened it to
// see the limit work without waiting ten seconds.
std::chrono::milliseconds whole_limit();
void set_whole_limit(std::chrono::milliseconds limit);
// The speech library's time limits for threads started from now on (0: the library's default),
// and how long after the start (or after dropping a backend) a better one is looked for: tests
// shorten them to see each at work.
struct Limits {
  std::uint32_t call_ms = 0;
  std::uint32_t open_ms = 0;
  std::uint32_t voice_list_ms = 0;
  std::uint32_t voice_list_hold_ms = 0;
  std::uint32_t stall_ms = 0;
  std::uint32_t seek_interval_ms = 0;
  std::chrono::milliseconds seek_window{30000};
  // How long after a line was handed over a voice list asked for behind it goes out anyway, on a
  // backend that cannot tell when speech begins (kListAfterLine).
  std::chrono::milliseconds list_after_line{kListAfterLine};
  // Between commands, how often the thread asks a speech server whether it is still there, and
  // how often it looks at a voice list on its way or a call the engine is slow to answer (unset:
  // a quarter and a twentieth of a second). Tests lengthen them to have a daemon's going met by
  // the next command itself.
  std::optional<std::chrono::milliseconds> watch_poll;
  std::optional<std::chrono::milliseconds> list_poll;
};
void set_limits(const Limits& limits);
Limits limits();
}  // namespace detail

}  // namespace quorvane::speech
