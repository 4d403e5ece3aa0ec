// The speech front end and its thread, on the capture backend.

#include "speech/speech.hpp"
#include "speech/prism/prism.hpp"
#include "speech_support.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

namespace capture = quorvane::speech::prism::capture;
using namespace std::chrono_literals;
using quorvane::log::Level;
using quorvane::speech::Channel;
using quorvane::speech::Cmd;
using quorvane::speech::Locked;
using quorvane::speech::Reply;
using quorvane::speech::Speech;
using quorvane::speech::VoiceState;

namespace {

// The speech thread's body on a thread the test can join.
class Rig {
public:
  // Runs detail::run on a thread the test owns, so the test can send Cmd values directly and join
  // without a Speech handle.
  Rig() {
    auto [tx, rx] = Channel<Cmd>::make();
    tx_ = std::move(tx);
    name_ = std::make_shared<Locked<std::string>>();
    // "none" is what the shared name reads when no backend is in use, the same text that
    // backend_name reports.
    name_->value = "none";
    thread_ = std::thread(quorvane::speech::detail::run, std::move(rx), name_,
                          std::make_shared<quorvane::speech::WholeLines>(), engine_, std::string("quorvane"));
  }
  ~Rig() { join(); }

  void send(Cmd c) { tx_.send(std::move(c)); }
  void speak(const std::string& text, bool interrupt) { send(Cmd{Cmd::Speak{text, interrupt}}); }
  void language(const std::string& code) { send(Cmd{Cmd::SetLanguage{code}}); }
  void voice(std::uint64_t index) { send(Cmd{Cmd::SetVoice{index, std::nullopt}}); }
  void voice_named(const std::string& name) { send(Cmd{Cmd::SetVoiceName{name}}); }
  void window_ready() { send(Cmd{Cmd::WindowReady{}}); }
  // Also a barrier: every command sent before it has been handled when it answers.
  VoiceState query() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto [reply, answer] = Reply<VoiceState>::make();
    send(Cmd{Cmd::QueryVoices{std::move(reply), deadline}});
    // On a time-out this returns a default VoiceState, so callers cannot tell a time-out from an
    // empty answer.
    return answer.recv_until(deadline).value_or(VoiceState{});
  }
  // A query whose asker waits until the deadline; its answer is read from the receiver.
  Reply<VoiceState>::Receiver ask(std::chrono::steady_clock::time_point deadline) {
    auto [reply, answer] = Reply<VoiceState>::make();
    send(Cmd{Cmd::QueryVoices{std::move(reply), deadline}});
    // The receiver is handed back so the test chooses when to read it and how long to wait.
    return std::move(answer);
  }
  std::string name() const {
    // The name is shared with the speech thread, so it is read under its mutex.
    std::lock_guard lock(name_->mutex);
    return name_->value;
  }
  void join() {
    // Replacing tx_ with an empty Sender drops the only sender. Together with the join this is how
    // the thread is ended, so a test's commands are all handled before it reads results.
    tx_ = Channel<Cmd>::Sender();
    if (thread_.joinable()) thread_.join();
  }

private:
  Channel<Cmd>::Sender tx_;
  std::shared_ptr<Locked<std::string>> name_;
  std::shared_ptr<std::atomic<std::uint64_t>> engine_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::thread thread_;
};

// These are the indexes of every voice-setting call, in the order the backend received them.
std::vector<std::uint64_t> voices_set() {
  std::vector<std::uint64_t> out;
  for (const auto& c : capture::calls())
    if (c.kind == capture::Kind::Voice) out.push_back(c.index);
  return out;
}

// This reports whether the backend with that name was freed; freed checks the current call list.
bool freed_in(const std::vector<capture::Call>& calls, const std::string& name) {
  for (const auto& c : calls)
    if (c.kind == capture::Kind::Free && c.backend == name) return true;
  return false;
}

bool freed(const std::string& name) { return freed_in(capture::calls(), name); }

// Blocks the capture backend in one call until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  // release wakes the blocked call through the same condition variable that wait_entered waits on.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  bool wait_entered() {
    std::unique_lock lock(mutex);
    // This waits at most ten seconds and returns false if the blocked call was never reached.
    return cv.wait_for(lock, 10s, [&] { return entered; });
  }
  std::function<bool(std::string_view)> hook(std::string call) {
    return [this, call](std::string_view c) {
      // A hook that returns true lets the call go ahead; only the named call blocks here.
      if (c != call) return true;
      std::unique_lock lock(mutex);
      entered = true;
      cv.notify_all();
      // The call holds the backend until release sets open, which is how a test makes the backend
      // hang.
      cv.wait(lock, [&] { return open; });
      return true;
    };
  }
};

}  // namespace

// Each test waits for the speech threads it started, so none records into the next test.
class SpeechFrontEnd : public speech_test::CaptureTest {
protected:
  // This waits up to ten seconds for every speech thread to end, so none still records into the
  // capture after the reset.
  void TearDown() override {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (quorvane::speech::detail::running() != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(quorvane::speech::detail::running(), 0u);
    CaptureTest::TearDown();
  }
};

TEST_F(SpeechFrontEnd, TextsAreTrimmedRecordedAndSent) {
  struct Case {
    const char* in;
    const char* out;  // null: dropped
  } cases[] = {
      {"  Play \t\n", "Play"},
      {"\xC2\xA0\xE3\x80\x80Shop\xE2\x80\xA9", "Shop"},  // no-break space, ideographic space, paragraph separator
      {"a  b", "a  b"},
      {"\xE2\x80\x8BZero", "\xE2\x80\x8BZero"},  // a zero-width space is not white space
      {" \t\r\n\v\f", nullptr},
      {"", nullptr},
  };
  // The first flag turns on the transcript and the second turns on speaking, as the disabled tests
  // below show.
  const Speech speech = Speech::with_enabled(true, true);
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // Texts are trimmed of Unicode white space, including the non-break and separator characters.
    // A text left empty is dropped from the transcript and from the backend.
    speech.send(c.in, false);
    if (c.out != nullptr) expected.emplace_back(c.out);
  }
  EXPECT_EQ(speech.transcript(), expected);
  // voice_state waits for the thread, so every text has reached the capture before it is read.
  speech.voice_state();
  EXPECT_EQ(capture::spoken(), expected);
  EXPECT_EQ(speech.backend_name(), "capture");
}

TEST_F(SpeechFrontEnd, InterruptAndQueueReachTheBackendAsSuch) {
  const Speech speech = Speech::with_enabled(false, true);
  speech.send("first", true);
  speech.send("second", false);
  speech.stop();
  speech.set_rate(0.75f);
  speech.voice_state();
  std::vector<std::tuple<capture::Kind, std::string, bool, float>> seen;
  // Volume calls are filtered out, so only the order of these four commands is compared.
  for (const auto& c : capture::calls())
    if (c.kind != capture::Kind::Volume) seen.emplace_back(c.kind, c.text, c.interrupt, c.value);
  using K = capture::Kind;
  EXPECT_EQ(seen, (std::vector<std::tuple<K, std::string, bool, float>>{{K::Speak, "first", true, 0.0f},
                                                                         {K::Speak, "second", false, 0.0f},
                                                                         {K::Stop, "", false, 0.0f},
                                                                         {K::Rate, "", false, 0.75f}}));
  // With the transcript off, nothing is recorded even though everything was spoken.
  EXPECT_TRUE(speech.transcript().empty());
}

TEST_F(SpeechFrontEnd, DisabledSpeechRecordsButNeverSpeaks) {
  const Speech speech = Speech::with_enabled(true, false);
  speech.send(" quiet ", true);
  speech.voice_state();
  EXPECT_EQ(speech.transcript(), std::vector<std::string>{"quiet"});
  EXPECT_TRUE(capture::spoken().empty());
}

TEST_F(SpeechFrontEnd, VoiceStateGivesUpOnABackendThatHangs) {
  Gate gate;
  capture::Setup s;
  s.hook = gate.hook("features");
  capture::configure(s);
  const Speech speech = Speech::with_enabled(false, true);
  const auto start = std::chrono::steady_clock::now();
  // The backend is blocked inside its features call, so this returns only when voice_state stops
  // waiting.
  const VoiceState state = speech.voice_state();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(gate.wait_entered());
  EXPECT_FALSE(state.voices_supported);
  EXPECT_FALSE(state.answered) << "a time-out is no answer";
  EXPECT_TRUE(state.voices.empty());
  // The wait lasts about two seconds, and the answer is marked as not answered.
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 10s);
  // After release the thread goes on, and the next voice_state gets a real answer.
  gate.release();
  // The thread goes on once the backend answers again.
  const VoiceState again = speech.voice_state();
  EXPECT_TRUE(again.voices_supported);
  EXPECT_TRUE(again.answered);
}

TEST_F(SpeechFrontEnd, WithoutTheLibraryVoiceStateAnswersAtOnce) {
  capture::Setup s;
  s.library_fails = true;
  capture::configure(s);
  const Speech speech = Speech::with_enabled(true, true);
  const auto start = std::chrono::steady_clock::now();
  const VoiceState state = speech.voice_state();
  // With no library there is nothing to wait for, so the answer comes well before the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_FALSE(state.voices_supported);
  EXPECT_FALSE(state.answered);
  EXPECT_FALSE(state.current_voice);
  EXPECT_FALSE(state.rate);
  speech.send("unheard", true);
  speech.window_ready();
  speech.voice_state();
  // A text sent anyway is still recorded, and the failure is logged as a warning.
  EXPECT_TRUE(log_.has(Level::Warn, "speech: Prism unavailable: Internal"));
  EXPECT_EQ(speech.transcript(), std::vector<std::string>{"unheard"});
  EXPECT_EQ(speech.backend_name(), "none");
}

TEST_F(SpeechFrontEnd, WindowReadyFindsABackendThatWasMissingAtStart) {
  capture::Setup s;
  s.available = false;
  capture::configure(s);
  const Speech speech = Speech::with_enabled(false, true);
  speech.send("lost", true);
  speech.voice_state();
  // With no backend available, the failure is logged once and the name stays "none".
  EXPECT_TRUE(log_.has(Level::Warn, "speech: no Prism backend: BackendNotAvailable"));
  EXPECT_EQ(speech.backend_name(), "none");
  // Still nothing once the window exists: the warning is not said twice.
  speech.window_ready();
  speech.voice_state();
  const auto warnings = log_.messages(Level::Warn);
  // A window_ready that still finds nothing does not log the warning again.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "speech: no Prism backend: BackendNotAvailable"), 1);
  s.available = true;
  capture::configure(s);
  // Once a backend is available, window_ready searches again and finds it. The text sent after
  // that is spoken.
  speech.window_ready();
  speech.send("heard", true);
  speech.voice_state();
  EXPECT_EQ(capture::spoken(), std::vector<std::string>{"heard"});
  EXPECT_EQ(speech.backend_name(), "capture");
  EXPECT_TRUE(log_.has(Level::Info, "speech: using capture"));
}

TEST_F(SpeechFrontEnd, LastHandleEndsTheThread) {
  {
    const Speech speech = Speech::with_enabled(false, true);
    {
      // A copy is a second handle on the same thread; destroying it does not end the thread.
      const Speech copy = speech;  // NOLINT: a second handle on the same speech
      copy.send("from a copy", false);
    }
    speech.send("still here", false);
    speech.voice_state();
    EXPECT_FALSE(freed("capture"));
  }
  // The backend is freed on the speech thread after the last handle goes, so the test waits for
  // the call instead of checking at once.
  EXPECT_TRUE(capture::wait_for([](const auto& calls) { return freed_in(calls, "capture"); }, 10s));
  EXPECT_EQ(capture::spoken(), (std::vector<std::string>{"from a copy", "still here"}));
}

TEST_F(SpeechFrontEnd, VoiceChoiceIsAnnouncedInTheNewVoice) {
  // The one text the announcement needs, in three languages.
  const test_support::TempDir locales("quorvane-locales");
  const std::pair<const char*, const char*> texts[] = {{"en", "New voice:"}, {"es", "Nueva voz:"}, {"pt", "Nova voz:"}};
  for (const auto& [code, text] : texts) {
    // The quoted space in {" "} keeps the trailing space, which Fluent would otherwise trim from
    // the message.
    std::ofstream(locales / (std::string(code) + ".ftl")) << "new-voice = " << text << "{\" \"}\n";
  }
  auto i18n = quorvane::i18n::I18n::load(locales.path(), "en");
  const Speech speech = Speech::with_enabled(true, true);
  const std::pair<const char*, const char*> cases[] = {
      {"en", "New voice: Portuguese (Brazil)"},
      {"es", "Nueva voz: Portuguese (Brazil)"},
      {"pt", "Nova voz: Portuguese (Brazil)"},
  };
  for (const auto& [code, said] : cases) {
    ASSERT_TRUE(i18n.set_locale(code));
    // Each announcement first sets voice 3, then speaks the locale's text and the voice name as an
    // interrupting line.
    quorvane::speech::announce_voice(speech, i18n, quorvane::speech::VoiceInfo{"Portuguese (Brazil)", "pt-br", 3});
  }
  speech.voice_state();
  std::vector<std::string> seen;
  for (const auto& c : capture::calls()) {
    if (c.kind == capture::Kind::Voice) seen.push_back("voice " + std::to_string(c.index));
    if (c.kind == capture::Kind::Speak) seen.push_back(std::string(c.interrupt ? "!" : "") + c.text);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"voice 3", "!New voice: Portuguese (Brazil)", "voice 3",
                                            "!Nueva voz: Portuguese (Brazil)", "voice 3",
                                            "!Nova voz: Portuguese (Brazil)"}));
}

// ---- the thread ---------------------------------------------------------------------------------

class SpeechThread : public speech_test::CaptureTest {};

// Waits (at most ten seconds) until the backend has been asked to say the text.
bool reaches_the_backend(const std::string& text) {
  // This waits until a call carrying the text is recorded, or gives up after ten seconds.
  return capture::wait_for(
      [&text](const std::vector<capture::Call>& calls) {
        return std::any_of(calls.begin(), calls.end(), [&text](const capture::Call& c) { return c.text == text; });
      },
      10s);
}

TEST_F(SpeechThread, LanguagePicksTheFirstFittingVoiceUnlessTheCurrentOneFits) {
  using V = capture::VoiceSpec;
  const std::vector<V> standard{{"English (America)", "en-us"},
                                {"English (Great Britain)", "en-gb"},
                                {"Spanish (Spain)", "es"},
                                {"Portuguese (Brazil)", "pt-br"},
                                {"Portuguese (Portugal)", "pt"}};
  struct Case {
    std::vector<V> voices;
    std::optional<std::uint64_t> current;
    const char* code;
    std::vector<std::uint64_t> chosen;
    std::optional<std::string> spoken = std::nullopt;  // the backend's own language
  } cases[] = {
      {standard, 0, "es-MX", {2}},
      {{{"English", "en"}, {"Castellano", "es-ES"}, {"Mexicano", "es-MX"}}, 1, "es-MX", {}},
      {standard, 0, "PT_pt", {3}},
      {standard, 0, "en-GB", {}},
      {standard, std::nullopt, "en", {0}},
      {standard, 4, "fr", {}},
      {{{"Plain", std::nullopt}, {"Deutsch", "de-DE"}}, 0, "de", {1}},
      // No voice known, but the backend's own language (a speech server's setting) fits: kept.
      {standard, std::nullopt, "en-US", {}, "en"},
      {standard, std::nullopt, "pt-BR", {3}, "en"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh capture and its own Rig; the Rig is joined when it goes out of scope
    // at the end of the loop body.
    capture::reset();
    capture::Setup s;
    s.voices = c.voices;
    s.current_voice = c.current;
    s.language = c.spoken;
    capture::configure(s);
    Rig rig;
    rig.language(c.code);
    // The query acts as a barrier, so the language command has been handled before the voice calls
    // are read.
    rig.query();
    EXPECT_EQ(voices_set(), c.chosen) << c.code;
  }
  EXPECT_TRUE(log_.has(Level::Info, "speech: voice Spanish (Spain) for language es-MX"));
  EXPECT_TRUE(log_.has(Level::Info, "speech: voice Portuguese (Brazil) for language PT_pt"));
}

TEST_F(SpeechThread, VoiceListOnItsWayHoldsQueriesAndTheLanguageMatchButNotSpeech) {
  std::atomic<bool> ready{false};
  capture::Setup s;
  s.current_voice = std::nullopt;
  // Until ready is set, the backend reports that its voice list is not yet ready.
  s.voices_ready = [&ready] { return ready.load(); };
  capture::configure(s);
  Rig rig;
  rig.language("es");
  auto held = rig.ask(std::chrono::steady_clock::now() + 60s);
  rig.speak("Hola", true);
  // Speech goes on while the query waits for the list, and no voice is chosen without it.
  ASSERT_TRUE(reaches_the_backend("Hola"));
  // recv_until with the current time only checks for an answer; it does not wait.
  EXPECT_FALSE(held.recv_until(std::chrono::steady_clock::now()).has_value());
  EXPECT_TRUE(voices_set().empty());
  // A query whose asker stops waiting before the list comes is answered in time without voices.
  auto short_wait = rig.ask(std::chrono::steady_clock::now() + 600ms);
  const auto early = short_wait.recv_until(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(early.has_value());
  EXPECT_TRUE(early->answered);
  EXPECT_FALSE(early->voices_supported);
  EXPECT_TRUE(early->voices.empty());
  // The early answer counts as answered and reports the rate, but no voices and no voice
  // selection.
  EXPECT_EQ(early->rate, 0.5f) << "the rate the player hears is told without the list";
  // The list comes: the language's voice is chosen, and the held query gets the voices.
  ready = true;
  const auto late = held.recv_until(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(late.has_value());
  EXPECT_TRUE(late->voices_supported);
  EXPECT_EQ(late->voices.size(), 5u);
  EXPECT_EQ(late->current_voice, 2u);
  EXPECT_EQ(voices_set(), std::vector<std::uint64_t>{2});
  EXPECT_TRUE(log_.has(Level::Info, "speech: voice Spanish (Spain) for language es"));
}

// A saved voice is asked for by its name, without waiting for a list a speech server may still
// be reading: it is chosen once the voices are known, and keeps the language's match from
// replacing it; a name no voice has leaves the language's voice.
TEST_F(SpeechThread, ASavedVoiceNamedBeforeTheListComesIsChosenWhenItDoes) {
  struct Case {
    const char* name;
    bool list_late;
    std::vector<std::uint64_t> chosen;
  } cases[] = {
      {"Portuguese (Brazil)", true, {3}},
      // Voices known at once: the language's voice first, then the saved one over it.
      {"Portuguese (Brazil)", false, {2, 3}},
      {"Klingon", true, {2}},
      {"Klingon", false, {2}},
  };
  for (const auto& c : cases) {
    capture::reset();
    // ready starts true when the list should be known at once.
    std::atomic<bool> ready{!c.list_late};
    capture::Setup s;
    s.current_voice = std::nullopt;
    s.voices_ready = [&ready] { return ready.load(); };
    capture::configure(s);
    Rig rig;
    rig.language("es");
    rig.voice_named(c.name);
    rig.speak("Hola", true);
    ASSERT_TRUE(reaches_the_backend("Hola")) << c.name;
    if (c.list_late) EXPECT_TRUE(voices_set().empty()) << c.name;
    ready = true;
    // A fresh query, asked after the list is ready, acts as the barrier for the voice calls.
    const auto state = rig.ask(std::chrono::steady_clock::now() + 60s).recv_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(state.has_value()) << c.name;
    EXPECT_EQ(voices_set(), c.chosen) << c.name << (c.list_late ? ", list late" : "");
  }
}

TEST_F(SpeechThread, PlayersVoiceChoiceStopsLanguageMatchingEvenWhenItFails) {
  capture::Setup s;
  s.set_voice_status = PRISM_ERROR_VOICE_NOT_FOUND;
  capture::configure(s);
  Rig rig;
  // The player's voice is asked for first. Its failure with VoiceNotFound still stops the language
  // match from choosing Spanish.
  rig.voice(9);
  rig.language("es");
  rig.speak("Voice: Spanish (Spain)", true);
  rig.query();
  EXPECT_EQ(voices_set(), std::vector<std::uint64_t>{9});
  EXPECT_TRUE(log_.has(Level::Warn, "speech: set_voice(9) failed: VoiceNotFound"));
  // The announcement still follows, in the voice in use.
  EXPECT_EQ(capture::spoken(), std::vector<std::string>{"Voice: Spanish (Spain)"});
}

TEST_F(SpeechThread, VoiceChosenWithoutABackendIsForgotten) {
  capture::Setup s;
  s.available = false;
  capture::configure(s);
  Rig rig;
  // Both commands arrive with no backend. The language is remembered, and the explicit voice 1 is
  // dropped.
  rig.language("pt-BR");
  rig.voice(1);
  rig.query();
  s.available = true;
  capture::configure(s);
  rig.window_ready();
  rig.query();
  // After window_ready finds the backend, only the language match runs, picking 3 for "pt-BR".
  EXPECT_EQ(voices_set(), std::vector<std::uint64_t>{3});
  EXPECT_EQ(rig.name(), "capture");
}

TEST_F(SpeechThread, WindowReadyKeepsAVoiceCapableBackend) {
  capture::Setup s;
  s.name = "first";
  capture::configure(s);
  Rig rig;
  rig.query();
  s.name = "second";
  capture::configure(s);
  // window_ready tries the newly available backend, but "first" already offers voice selection, so
  // "second" is freed and "first" keeps speaking.
  rig.window_ready();
  rig.speak("hello", false);
  rig.query();
  EXPECT_TRUE(log_.has(Level::Info, "speech: using second"));
  EXPECT_TRUE(freed("second"));
  EXPECT_EQ(rig.name(), "first");
  ASSERT_EQ(capture::calls().back().kind, capture::Kind::Speak);
  EXPECT_EQ(capture::calls().back().backend, "first");
}

TEST_F(SpeechThread, WindowReadyPrefersABackendWithoutVoiceSelection) {
  capture::Setup s;
  s.name = "first";
  capture::configure(s);
  Rig rig;
  rig.language("es");
  rig.query();
  s.name = "reader";
  // This backend can list and report voices but cannot select one, so window_ready switches to it
  // and frees "first".
  s.features = PRISM_FEATURE_SPEAK | PRISM_FEATURE_LIST_VOICES | PRISM_FEATURE_GET_VOICE;  // no voice selection
  capture::configure(s);
  rig.window_ready();
  rig.speak("hello", false);
  const VoiceState state = rig.query();
  EXPECT_TRUE(freed("first"));
  EXPECT_EQ(rig.name(), "reader");
  EXPECT_FALSE(state.voices_supported);
  EXPECT_TRUE(state.answered) << "it still takes a rate";
  // It still takes a rate and reports its own, even without voice selection.
  EXPECT_EQ(state.rate, 0.5f) << "and tells its own";
  EXPECT_TRUE(state.voices.empty());
  EXPECT_EQ(capture::calls().back().backend, "reader");
  // A backend without voice selection is never replaced.
  s.name = "third";
  // All feature bits are set, yet the backend already in use is kept.
  s.features = ~0ull;
  capture::configure(s);
  rig.window_ready();
  rig.query();
  EXPECT_FALSE(log_.has(Level::Info, "speech: using third"));
  EXPECT_EQ(rig.name(), "reader");
}

TEST_F(SpeechThread, UnreadableVoiceListStillOffersVoiceSelection) {
  capture::Setup s;
  // Counting the voices fails, but voice selection is still offered along with the current voice
  // and the rate.
  s.count_status = PRISM_ERROR_INTERNAL;
  s.current_voice = 2;
  capture::configure(s);
  Rig rig;
  const VoiceState state = rig.query();
  EXPECT_TRUE(state.voices_supported);
  EXPECT_TRUE(state.voices.empty());
  EXPECT_EQ(state.current_voice, 2u);
  EXPECT_EQ(state.rate, 0.5f);
}

TEST_F(SpeechThread, ShutdownDropsWhatIsQueuedBehindIt) {
  Gate gate;
  capture::Setup s;
  s.hook = gate.hook("speak");
  capture::configure(s);
  Rig rig;
  rig.speak("first", false);
  // The thread is now blocked inside speak, so Shutdown and the next text queue up behind it.
  ASSERT_TRUE(gate.wait_entered());
  rig.send(Cmd{Cmd::Shutdown{}});
  rig.speak("never", false);
  gate.release();
  rig.join();
  // Shutdown drops the text queued after it, and the backend is freed when the thread ends.
  EXPECT_EQ(capture::spoken(), std::vector<std::string>{"first"});
  EXPECT_TRUE(freed("capture"));
}

TEST_F(SpeechThread, BackendThatStopsAnsweringIsDroppedWithAWarning) {
  capture::Setup s;
  // A hook that returns false for speak makes that call go unanswered.
  s.hook = [](std::string_view call) { return call != "speak"; };
  capture::configure(s);
  Rig rig;
  rig.speak("hello", true);
  const VoiceState state = rig.query();
  EXPECT_TRUE(log_.has(Level::Warn, "speech: capture stopped answering; dropping it"));
  EXPECT_TRUE(freed("capture"));
  // Nothing else can be heard here, so speech goes on without a backend.
  EXPECT_TRUE(log_.has(Level::Warn, "speech: no Prism backend: BackendNotAvailable"));
  EXPECT_FALSE(state.voices_supported);
  EXPECT_FALSE(state.answered) << "nobody is left to answer";
  EXPECT_EQ(rig.name(), "none");
}

// ---- lines heard whole ------------------------------------------------------------------------

namespace {

// Every text takes this long to be heard on the capture backend.
constexpr auto kLineTime = 400ms;

void each_line_takes(std::chrono::milliseconds time) {
  capture::Setup s;
  // Every text gets the same speaking time. A fresh Setup leaves every other field at its default.
  s.speaking_time = [time](std::string_view) { return time; };
  capture::configure(s);
}

// Waits until no line said whole is being heard any more; false when that never came.
bool heard_out(const Speech& speech, std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // holding() is polled every five milliseconds until no line is held, or until the limit runs
  // out.
  while (speech.holding()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  speech.voice_state();  // every command sent so far has been handled
  return true;
}

std::vector<capture::Call> speaks_and_stops() {
  std::vector<capture::Call> out;
  // Only speak and stop calls are kept, moved out of the copy that calls() returns.
  for (auto& c : capture::calls())
    if (c.kind == capture::Kind::Speak || c.kind == capture::Kind::Stop) out.push_back(std::move(c));
  return out;
}

}  // namespace

TEST_F(SpeechFrontEnd, TheGamesOwnSpeechNeverCutsALineSaidWhole) {
  enum class Op { Whole, Say, Queue, Stop };
  struct Step {
    Op op;
    const char* text = "";
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> heard;  // what reaches the backend, in order
  } cases[] = {
      {"a later line follows it", {{Op::Whole, "result"}, {Op::Say, "menu"}}, {"result", "menu"}},
      {"lines said whole follow one another",
       {{Op::Whole, "cash"}, {Op::Whole, "mission"}, {Op::Say, "menu"}},
       {"cash", "mission", "menu"}},
      {"an interrupting line replaces what waited, as it would have cut it",
       {{Op::Whole, "result"}, {Op::Queue, "queued"}, {Op::Say, "title"}, {Op::Say, "item"}},
       {"result", "item"}},
      {"a stop leaves the line and drops what waited",
       {{Op::Whole, "result"}, {Op::Say, "menu"}, {Op::Stop}},
       {"result"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture::reset();
    each_line_takes(kLineTime);
    const Speech speech = Speech::with_enabled(true, true);
    // The first voice_state makes sure the backend is chosen, so the speaking time applies to the
    // first line.
    speech.voice_state();  // the backend is chosen: it tells when speech ends
    for (const auto& step : c.steps) {
      switch (step.op) {
        // Each case can be traced through its steps. For example, after result, a queued line,
        // title and item, each interrupting line replaces whatever was waiting, so only result and
        // item are heard. A stop drops what was waiting but leaves the held line to finish.
        case Op::Whole: speech.say_whole(step.text); break;
        case Op::Say: speech.send(step.text, true); break;
        case Op::Queue: speech.send(step.text, false); break;
        case Op::Stop: speech.stop(); break;
      }
    }
    // Straight after the steps the first line is still being heard, so speech is still held back.
    EXPECT_TRUE(speech.holding());
    ASSERT_TRUE(heard_out(speech));
    std::vector<std::string> heard;
    for (const auto& call : speaks_and_stops()) {
      // No stop reaches the backend, and an empty cut means no line was cut off.
      EXPECT_EQ(call.kind, capture::Kind::Speak);
      EXPECT_EQ(call.cut, "") << call.text << " cut off " << call.cut;
      heard.push_back(call.text);
    }
    EXPECT_EQ(heard, c.heard);
  }
}

// What the log says was spoken, and when: the speech thread writes one debug record per text as
// it hands the text over.
class SpokenRecords {
public:
  struct Spoken {
    std::string message;
    std::chrono::steady_clock::time_point at;
  };
  SpokenRecords() {
    // The sink keeps only debug records from the speech target, stamped with the time they arrive.
    quorvane::log::set_sink([this](const quorvane::log::Record& r) {
      if (r.level != Level::Debug || r.target != "quorvane::speech") return;
      std::lock_guard lock(mutex_);
      spoken_.push_back({r.message, std::chrono::steady_clock::now()});
    });
  }
  // The sink is cleared on destruction, so the lambda never outlives this.
  ~SpokenRecords() { quorvane::log::set_sink(nullptr); }
  std::vector<Spoken> spoken() const {
    std::lock_guard lock(mutex_);
    return spoken_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Spoken> spoken_;
};

// A line that waits behind one said whole is spoken, and logged, only once that line has been
// heard; a line queued after one said whole is handed over queued and cuts nothing. (A download's
// progress and then the purchase question; a die's face and then its outcome.)
TEST_F(SpeechFrontEnd, WhatFollowsALineSaidWholeIsSpokenAndLoggedAfterIt) {
  enum class Op { Whole, WholeQueued, Say };
  struct Case {
    const char* name;
    std::vector<std::pair<Op, const char*>> steps;
    // An interrupting line is logged as "speech!: " and a queued one as "speech: ".
    std::vector<std::string> logged;  // in order, each at least a line's time after the one before
  } cases[] = {
      {"progress lines and then a question",
       {{Op::Whole, "Downloading pack 1 of 1."}, {Op::Whole, "Installing."}, {Op::Say, "Buy it?"}},
       {"speech!: Downloading pack 1 of 1.", "speech!: Installing.", "speech!: Buy it?"}},
      {"an outcome queued after its die's face",
       {{Op::Whole, "1!"}, {Op::WholeQueued, "A one! You lose the pot."}},
       {"speech!: 1!", "speech: A one! You lose the pot."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture::reset();
    each_line_takes(kLineTime);
    SpokenRecords records;
    {
      const Speech speech = Speech::with_enabled(false, true);
      speech.voice_state();
      for (const auto& [op, text] : c.steps) {
        switch (op) {
          case Op::Whole: speech.say_whole(text); break;
          // The false flag hands the line over queued instead of interrupting.
          case Op::WholeQueued: speech.say_whole(text, false); break;
          case Op::Say: speech.send(text, true); break;
        }
      }
      // The Speech is destroyed at the end of this scope, before the records are read.
      ASSERT_TRUE(heard_out(speech));
    }
    const auto spoken = records.spoken();
    std::vector<std::string> messages;
    for (const auto& r : spoken) messages.push_back(r.message);
    EXPECT_EQ(messages, c.logged);
    for (std::size_t i = 1; i < spoken.size(); ++i) {
      // Each record must come at least one line's time after the one before; 20 ms is allowed for
      // timing slack.
      EXPECT_GE(spoken[i].at - spoken[i - 1].at, kLineTime - 20ms) << spoken[i].message << " came too soon";
    }
    for (const auto& call : speaks_and_stops()) {
      EXPECT_EQ(call.cut, "") << call.text << " cut off " << call.cut;
      if (call.text.find("You lose") != std::string::npos) EXPECT_FALSE(call.interrupt) << "the outcome interrupts";
    }
  }
}

TEST_F(SpeechFrontEnd, AKeyLetsTheSpeechItCausesCutALineSaidWhole) {
  // The line lasts four seconds, much longer than the test needs, so only the key can end the
  // hold.
  each_line_takes(kLineTime * 10);
  const Speech speech = Speech::with_enabled(false, true);
  speech.voice_state();
  speech.say_whole("You win 10 kelmcoins!");
  speech.send("Main menu", true);
  EXPECT_TRUE(speech.holding());
  // A key press clears the hold at once, and the speech sent after it is allowed to cut the held
  // line.
  speech.key_pressed();
  EXPECT_FALSE(speech.holding());  // at once, on the main thread
  speech.send("Start", true);
  speech.voice_state();
  const auto calls = speaks_and_stops();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().text, "Start");
  // The held line shows up as the cut text of a later interrupting call.
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.cut == "You win 10 kelmcoins!"; }));
}

TEST_F(SpeechFrontEnd, ALineThatNeverEndsHoldsSpeechBackOnlyForTheLimit) {
  // The line lasts an hour, so only the hold limit can release "menu".
  each_line_takes(std::chrono::hours(1));
  // The limit itself, shortened: what is tested is that it ends the hold.
  quorvane::speech::detail::set_whole_limit(1500ms);
  struct Restore {
    // The destructor restores the default limit even when an assertion returns early from the
    // test.
    ~Restore() { quorvane::speech::detail::set_whole_limit(quorvane::speech::kWholeLimit); }
  } restore;
  const Speech speech = Speech::with_enabled(false, true);
  speech.voice_state();
  const auto start = std::chrono::steady_clock::now();
  speech.say_whole("endless");
  speech.send("menu", true);
  ASSERT_TRUE(heard_out(speech, 60s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms - 100ms);
  const auto calls = speaks_and_stops();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].text, "menu");
  // When the limit ends the hold, "menu" is spoken and cuts the endless line.
  EXPECT_EQ(calls[1].cut, "endless");
}

TEST_F(SpeechFrontEnd, WithoutASpeakingTimeNothingWaitsForALine) {
  const Speech speech = Speech::with_enabled(false, true);
  speech.voice_state();
  speech.say_whole("result");
  // Without a speaking time the backend cannot tell when a line ends, so say_whole holds nothing
  // back.
  EXPECT_FALSE(speech.holding());
  speech.send("menu", true);
  speech.voice_state();
  EXPECT_EQ(capture::spoken(), (std::vector<std::string>{"result", "menu"}));
}
