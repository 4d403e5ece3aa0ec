// Our speech library: voice order, argument checks, unresponsive backends, and the real backends
// (speech-dispatcher against a fake daemon on a local socket, espeak-ng into SDL's disk output).

#include "speech/prism/capture.hpp"
#include "speech/prism/driver.hpp"
#include "speech/prism/prism.hpp"
#include "speech/speech.hpp"
#include "speech_support.hpp"
#include "support/fake_daemon.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace capture = quorvane::speech::prism::capture;
namespace lib = quorvane::speech::prism;
using namespace std::chrono_literals;
using speech_test::EnvGuard;
using test_support::FakeDaemon;

namespace {

// A context limited to the given backends, with short time limits (the voice list's included,
// when given).
PrismContext* context_for(std::vector<std::int32_t> ids, std::uint32_t limit_ms = 300, std::uint32_t list_limit_ms = 0,
                          std::uint32_t stall_limit_ms = 0, std::uint32_t open_limit_ms = 0) {
  PrismConfig c = prism_config_init();
  c.stall_limit_ms = stall_limit_ms;
  c.registry = prism_registry_create(ids.data(), ids.size());
  c.call_timeout_ms = limit_ms;
  c.open_timeout_ms = open_limit_ms != 0 ? open_limit_ms : limit_ms;
  c.voice_list_timeout_ms = list_limit_ms;
  PrismContext* ctx = prism_init(&c);
  prism_registry_release(c.registry);
  return ctx;
}

// Waits up to 20 s for the condition.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return done();
}

std::vector<std::string> languages(const std::vector<lib::VoiceEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.language.value_or("-"));
  return out;
}

}  // namespace

TEST(SpeechVoiceOrder, CommonRegionalVoiceComesFirstInItsLanguage) {
  std::vector<lib::VoiceEntry> v;
  for (const char* lang : {"en-029", "pt", "en-gb-scotland", "es-419", "en-gb", "pt-BR", "de", "en-us", "es",
                           "", "en_US_nyc"}) {
    lib::VoiceEntry e;
    e.name = lang;
    if (*lang != '\0') e.language = lang;
    v.push_back(e);
  }
  lib::order_voices(v);
  EXPECT_EQ(languages(v), (std::vector<std::string>{"de", "en-us", "en-gb", "en-029", "en-gb-scotland", "en_US_nyc",
                                                    "es", "es-419", "pt-BR", "pt", "-"}));
  EXPECT_EQ(lib::language_key("PT_pt"), "pt");
  EXPECT_EQ(lib::language_key("pt-BR"), "pt");
  EXPECT_EQ(lib::language_key("en"), "en");
}

class SpeechLibrary : public speech_test::CaptureTest {};

TEST_F(SpeechLibrary, RefusesBadArgumentsWithTheirStatus) {
  PrismContext* ctx = context_for({PRISM_BACKEND_CAPTURE});
  ASSERT_NE(ctx, nullptr);
  PrismBackend* b = prism_registry_create_best(ctx);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(prism_backend_name(b), "capture");
  EXPECT_EQ(prism_backend_set_rate(b, std::nanf("")), PRISM_ERROR_RANGE_OUT_OF_BOUNDS);
  EXPECT_EQ(prism_backend_set_rate(b, 1.5f), PRISM_ERROR_RANGE_OUT_OF_BOUNDS);
  EXPECT_EQ(prism_backend_set_volume(b, -0.1f), PRISM_ERROR_RANGE_OUT_OF_BOUNDS);
  EXPECT_EQ(prism_backend_set_rate(b, 0.25f), PRISM_OK);
  EXPECT_EQ(prism_backend_speak(b, "bad \xff text", false), PRISM_ERROR_INVALID_UTF8);
  EXPECT_EQ(prism_backend_speak(b, nullptr, false), PRISM_ERROR_INVALID_PARAM);
  EXPECT_EQ(prism_backend_speak(nullptr, "x", false), PRISM_ERROR_INVALID_PARAM);
  EXPECT_TRUE(capture::spoken().empty());
  prism_backend_free(b);
  prism_shutdown(ctx);
  EXPECT_EQ(prism_init(nullptr), nullptr);
  PrismConfig wrong = prism_config_init();
  wrong.version = 99;
  EXPECT_EQ(prism_init(&wrong), nullptr);
}

TEST_F(SpeechLibrary, BackendThatStopsAnsweringIsNeverOfferedAgainByItsContext) {
  capture::Setup s;
  s.hook = [](std::string_view call) { return call != "speak"; };
  capture::configure(s);
  PrismContext* ctx = context_for({PRISM_BACKEND_CAPTURE});
  PrismBackend* b = prism_registry_create_best(ctx);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(prism_backend_health(b), PRISM_OK);
  EXPECT_EQ(prism_backend_speak(b, "hello", true), PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE);
  EXPECT_EQ(prism_backend_health(b), PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE);
  EXPECT_EQ(prism_backend_stop(b), PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE);
  EXPECT_EQ(prism_backend_get_features(b), 0u);
  EXPECT_EQ(prism_registry_create_best(ctx), nullptr);
  prism_backend_free(b);
  prism_shutdown(ctx);
  // A new context tries it again.
  ctx = context_for({PRISM_BACKEND_CAPTURE});
  b = prism_registry_create_best(ctx);
  EXPECT_NE(b, nullptr);
  prism_backend_free(b);
  prism_shutdown(ctx);
}

TEST_F(SpeechLibrary, EnvironmentChoosesTheBackend) {
  {
    EnvGuard none("QUORVANE_SPEECH", "none");
    PrismConfig c = prism_config_init();
    PrismContext* ctx = prism_init(&c);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(prism_registry_create_best(ctx), nullptr);
    prism_shutdown(ctx);
  }
  PrismConfig c = prism_config_init();
  PrismContext* ctx = prism_init(&c);
  PrismBackend* b = prism_registry_create_best(ctx);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(prism_backend_name(b), "capture");
  prism_backend_free(b);
  prism_shutdown(ctx);
}

// ---- speech-dispatcher ------------------------------------------------------------------------

namespace {

// Waits up to 20 s for the backend's voices to be offered.
bool voices_offered(PrismBackend* b) {
  const std::uint64_t voice_bits = PRISM_FEATURE_LIST_VOICES | PRISM_FEATURE_GET_VOICE | PRISM_FEATURE_SET_VOICE;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while ((prism_backend_get_features(b) & voice_bits) != voice_bits && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  return (prism_backend_get_features(b) & voice_bits) == voice_bits;
}

std::vector<std::string> voice_names(PrismBackend* b) {
  std::uint64_t count = 0;
  EXPECT_EQ(prism_backend_count_voices(b, &count), PRISM_OK);
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    const char* name = nullptr;
    EXPECT_EQ(prism_backend_get_voice_name(b, i, &name), PRISM_OK);
    out.emplace_back(name);
  }
  return out;
}

// Waits up to 20 s for the backend's health to be the status.
bool health_becomes(PrismBackend* b, std::int32_t status) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (prism_backend_health(b) != status && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return prism_backend_health(b) == status;
}

std::vector<std::string> unsaid(PrismBackend* b) {
  std::vector<std::string> out;
  prism_backend_take_unsaid(
      b, [](void* to, const char* text, bool) { static_cast<std::vector<std::string>*>(to)->emplace_back(text); }, &out);
  return out;
}

long count_of(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

}  // namespace

TEST(SpeechDispatcher, NoDaemonMeansNotAvailable) {
  speech_test::LogCapture log;
  EnvGuard address("SPEECHD_ADDRESS", "unix_socket:/nonexistent/kelmoran/speechd.sock");
  PrismContext* ctx = context_for({PRISM_BACKEND_SPEECH_DISPATCHER});
  EXPECT_EQ(prism_registry_create_best(ctx), nullptr);
  EXPECT_EQ(prism_registry_create_best(ctx), nullptr);  // the search again, once the window exists
  prism_shutdown(ctx);
  // When nothing can speak, a warning says so in plain words, with each backend's reason, once.
  EXPECT_TRUE(log.has_containing(quorvane::log::Level::Warn, "speech: no speech engine works, so nothing will be heard (speech-dispatcher: "));
  EXPECT_TRUE(log.has_containing(quorvane::log::Level::Warn, "logged at debug level under quorvane::speech"));
  const auto warnings = log.messages(quorvane::log::Level::Warn);
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& m) { return m.find("no speech engine works") != std::string::npos; }),
            1);
}

TEST(SpeechDispatcher, DaemonThatNeverAnswersIsGivenUpInTime) {
  speech_test::LogCapture log;
  {
    FakeDaemon daemon(/*accept_clients=*/false);
    EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
    PrismContext* ctx = context_for({PRISM_BACKEND_SPEECH_DISPATCHER}, 200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(prism_registry_create_best(ctx), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(log.has(quorvane::log::Level::Warn,
                        "speech: speech-dispatcher did not answer within 200 ms; not using it"));
    prism_shutdown(ctx);
  }
  // The abandoned opening ends once the daemon's socket is gone.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (lib::openings_in_flight() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lib::openings_in_flight(), 0u);
}

// Every look for a daemon that stays silent would otherwise leave one more opening waiting for
// its answer; one is left at most. A daemon started again (a new socket) is looked for at once.
TEST(SpeechDispatcher, ADaemonThatStaysSilentKeepsOneGivenUpOpeningWaitingAtMost) {
  speech_test::LogCapture log;
  {
    FakeDaemon silent(/*accept_clients=*/false);
    EnvGuard address("SPEECHD_ADDRESS", silent.address().c_str());
    PrismContext* ctx = context_for({PRISM_BACKEND_SPEECH_DISPATCHER}, 200);
    for (int look = 0; look < 4; ++look) EXPECT_EQ(prism_registry_create_best(ctx), nullptr);
    EXPECT_EQ(lib::openings_in_flight(), 1u);
    {
      FakeDaemon again;  // takes the socket's place while the silent one still holds its opening
      PrismBackend* b = prism_registry_create_best(ctx);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(prism_backend_speak(b, "heard", false), PRISM_OK);
      EXPECT_EQ(count_of(again.lines(), "heard"), 1);
      prism_backend_free(b);
    }
    prism_shutdown(ctx);
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (lib::openings_in_flight() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lib::openings_in_flight(), 0u);
}

// A daemon slow to answer (a busy machine) is used when it answers each of its first questions
// within the opening's limit, however many there are; one that dribbles its answers, each in
// time but three times that limit in all, is not waited for.
TEST(SpeechDispatcher, ADaemonThatAnswersEachFirstQuestionInTimeIsUsedUnlessItDribbles) {
  struct Case {
    std::chrono::milliseconds each;
    bool used;
  } cases[] = {{300ms, true}, {600ms, false}};
  // Eight answers: 2.4 s in all against 3.6, each 300 ms against 1.2 s, room for a busy machine.
  const std::uint32_t open_ms = 1200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.each.count());
    speech_test::LogCapture log;
    FakeDaemon daemon;
    daemon.answer_after(c.each);
    EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
    PrismContext* ctx = context_for({PRISM_BACKEND_SPEECH_DISPATCHER}, 5000, 0, 0, open_ms);
    PrismBackend* b = prism_registry_create_best(ctx);
    EXPECT_EQ(b != nullptr, c.used);
    if (b != nullptr) {
      EXPECT_EQ(prism_backend_speak(b, "heard", false), PRISM_OK);
      EXPECT_EQ(count_of(daemon.lines(), "heard"), 1);
      prism_backend_free(b);
    } else {
      // On a busy machine one of its answers may come too late as well.
      EXPECT_TRUE(log.has_containing(quorvane::log::Level::Warn, "speech: speech-dispatcher did not answer"));
    }
    prism_shutdown(ctx);
  }
}

TEST(SpeechDispatcher, SpeaksThroughTheDaemonAndDropsItWhenItStopsAnswering) {
  FakeDaemon daemon;
  EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
  // A busy machine gets time to connect; a daemon that hangs is dropped soon.
  PrismContext* ctx = context_for({PRISM_BACKEND_SPEECH_DISPATCHER}, 500, 0, 1500, 10000);
  PrismBackend* b = prism_registry_create_best(ctx);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(prism_backend_name(b), "speech-dispatcher");
  // Its voices come only when asked for: listing them holds the daemon up for every client.
  EXPECT_EQ(prism_backend_get_features(b) & (PRISM_FEATURE_LIST_VOICES | PRISM_FEATURE_VOICES_ON_REQUEST),
            PRISM_FEATURE_VOICES_ON_REQUEST);
  EXPECT_EQ(count_of(daemon.lines(), "LIST SYNTHESIS_VOICES"), 0);
  EXPECT_EQ(prism_backend_request_voices(b), PRISM_OK);
  ASSERT_TRUE(voices_offered(b));
  EXPECT_EQ(voice_names(b), (std::vector<std::string>{"American", "Ingles", "Brasil", "Portuguese"}));
  EXPECT_EQ(prism_backend_get_features(b) & PRISM_FEATURE_VOICES_PENDING, 0u);
  float rate = -1.0f;
  EXPECT_EQ(prism_backend_get_rate(b, &rate), PRISM_OK);
  EXPECT_FLOAT_EQ(rate, 0.5f);

  // The daemon cannot tell its synthesis voice, only its language, until a voice is chosen.
  std::uint64_t unknown = 9;
  EXPECT_EQ(prism_backend_get_voice(b, &unknown), PRISM_ERROR_VOICE_NOT_FOUND);
  const char* spoken_language = nullptr;
  EXPECT_EQ(prism_backend_get_language(b, &spoken_language), PRISM_OK);
  EXPECT_STREQ(spoken_language, "pt");

  EXPECT_EQ(prism_backend_speak(b, "first", false), PRISM_OK);
  // Until the daemon reports its end, the text is still being heard.
  bool speaking = false;
  EXPECT_EQ(prism_backend_is_speaking(b, &speaking), PRISM_OK);
  EXPECT_TRUE(speaking);
  daemon.end_last();
  const auto heard_by = std::chrono::steady_clock::now() + 10s;
  while (speaking && std::chrono::steady_clock::now() < heard_by) {
    std::this_thread::sleep_for(5ms);
    ASSERT_EQ(prism_backend_is_speaking(b, &speaking), PRISM_OK);
  }
  EXPECT_FALSE(speaking);
  EXPECT_EQ(prism_backend_speak(b, "second", true), PRISM_OK);
  EXPECT_EQ(prism_backend_set_voice(b, 0), PRISM_OK);
  std::uint64_t current = 9;
  EXPECT_EQ(prism_backend_get_voice(b, &current), PRISM_OK);
  EXPECT_EQ(current, 0u);
  const auto lines = daemon.lines();
  const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  ASSERT_LT(at("first"), static_cast<long>(lines.size()));
  ASSERT_LT(at("second"), static_cast<long>(lines.size()));
  // Only the interrupting text cancels what came before it.
  EXPECT_EQ(std::count(lines.begin(), lines.begin() + at("first"), "CANCEL SELF"), 0);
  EXPECT_EQ(std::count(lines.begin() + at("first"), lines.begin() + at("second"), "CANCEL SELF"), 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SET SELF SYNTHESIS_VOICE American"), lines.end());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return FakeDaemon::upper(l).find("NOTIFICATION END") != std::string::npos; }));

  // A call past its time limit is only no longer waited for: what comes after waits behind it.
  daemon.hang();
  EXPECT_EQ(prism_backend_speak(b, "lost", false), PRISM_OK);
  EXPECT_EQ(prism_backend_speak(b, "waiting", false), PRISM_OK);
  EXPECT_EQ(prism_backend_health(b), PRISM_ERROR_BACKEND_BUSY);
  // Silent for the stall limit: given up, and both texts, which it never took, are handed back.
  ASSERT_TRUE(health_becomes(b, PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE));
  EXPECT_EQ(unsaid(b), (std::vector<std::string>{"lost", "waiting"}));
  EXPECT_TRUE(unsaid(b).empty()) << "handed back once";
  EXPECT_EQ(prism_backend_speak(b, "again", false), PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE);
  EXPECT_EQ(prism_registry_create_best(ctx), nullptr);
  EXPECT_EQ(count_of(daemon.lines(), "lost"), 0);
  prism_backend_free(b);
  prism_shutdown(ctx);
}

TEST(SpeechDispatcher, LinesSaidWhileItListsItsVoicesFollowTheListAndKeepTheDaemon) {
  FakeDaemon daemon;
  // The list takes three times the call limit, and longer than the daemon may be silent.
  daemon.list_after(1500ms);
  EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
  PrismContext* ctx = context_for({PRISM_BACKEND_SPEECH_DISPATCHER}, 500, 0, 1000, 10000);
  PrismBackend* b = prism_registry_create_best(ctx);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(prism_backend_speak(b, "before the list", true), PRISM_OK);
  EXPECT_EQ(prism_backend_request_voices(b), PRISM_OK);
  const std::uint64_t voice_bits = PRISM_FEATURE_LIST_VOICES | PRISM_FEATURE_GET_VOICE | PRISM_FEATURE_SET_VOICE;
  EXPECT_EQ(prism_backend_get_features(b) & (voice_bits | PRISM_FEATURE_VOICES_PENDING), PRISM_FEATURE_VOICES_PENDING);
  // Taken at once, sent after the list: the daemon answers nobody while it lists.
  EXPECT_EQ(prism_backend_speak(b, "during the list", false), PRISM_OK);
  EXPECT_EQ(prism_backend_set_rate(b, 0.75f), PRISM_OK);
  EXPECT_EQ(prism_backend_speak(b, "cut by the next", false), PRISM_OK);
  EXPECT_EQ(prism_backend_speak(b, "interrupting", true), PRISM_OK);
  EXPECT_EQ(prism_backend_speak(b, "queued after it", false), PRISM_OK);
  EXPECT_EQ(count_of(daemon.lines(), "(voices sent)"), 0) << "nothing waited for the daemon";
  bool speaking = false;
  EXPECT_EQ(prism_backend_is_speaking(b, &speaking), PRISM_OK);
  EXPECT_TRUE(speaking) << "what waits is still to be heard";
  ASSERT_TRUE(voices_offered(b));
  EXPECT_EQ(voice_names(b), (std::vector<std::string>{"American", "Ingles", "Brasil", "Portuguese"}));
  EXPECT_EQ(prism_backend_set_voice(b, 2), PRISM_OK);
  EXPECT_EQ(prism_backend_speak(b, "after the list", false), PRISM_OK);
  // On a busy machine a call may still outrun its limit: the backend catches up as it is asked.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (count_of(daemon.lines(), "after the list") == 0 && std::chrono::steady_clock::now() < until) {
    ASSERT_NE(prism_backend_health(b), PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE);
    std::this_thread::sleep_for(10ms);
  }
  const auto lines = daemon.lines();
  const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  ASSERT_LT(at("(voices sent)"), static_cast<long>(lines.size()));
  EXPECT_LT(at("before the list"), at("(voices sent)"));
  EXPECT_EQ(count_of(lines, "during the list"), 0) << "an interrupting text replaced it";
  EXPECT_EQ(count_of(lines, "cut by the next"), 0);
  EXPECT_LT(at("(voices sent)"), at("SET SELF RATE 50"));
  EXPECT_LT(at("SET SELF RATE 50"), at("interrupting"));
  EXPECT_LT(at("interrupting"), at("queued after it"));
  EXPECT_EQ(count_of(lines, "interrupting"), 1);
  EXPECT_EQ(count_of(lines, "queued after it"), 1);
  EXPECT_LT(at("queued after it"), at("SET SELF SYNTHESIS_VOICE Brasil"));
  EXPECT_LT(at("SET SELF SYNTHESIS_VOICE Brasil"), at("after the list"));
  // What the interrupting text cut (the line before the list) was cancelled first.
  EXPECT_EQ(std::count(lines.begin() + at("(voices sent)"), lines.begin() + at("interrupting"), "CANCEL SELF"), 1);
  // Asked again, the kept list comes at once.
  EXPECT_EQ(prism_backend_request_voices(b), PRISM_OK);
  EXPECT_EQ(prism_backend_get_features(b) & PRISM_FEATURE_VOICES_PENDING, 0u);
  EXPECT_EQ(count_of(daemon.lines(), "LIST SYNTHESIS_VOICES"), 1);
  prism_backend_free(b);
  prism_shutdown(ctx);
}

// A list still on its way holds speech for its hold only, is never asked for again, and goes
// on being waited for (no warning: it has not failed) until its connection ends, which ends the
// wait too.
TEST(SpeechDispatcher, VoiceListThatNeverComesLeavesTheDaemonSpeakingWithoutVoices) {
  speech_test::LogCapture log;
  FakeDaemon daemon;
  daemon.never_list();
  EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
  PrismContext* ctx = context_for({PRISM_BACKEND_SPEECH_DISPATCHER}, 2000, 400, 0, 10000);
  PrismBackend* b = prism_registry_create_best(ctx);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(prism_backend_request_voices(b), PRISM_OK);
  EXPECT_EQ(prism_backend_speak(b, "said while waiting", false), PRISM_OK);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while ((prism_backend_get_features(b) & PRISM_FEATURE_VOICES_PENDING) != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(prism_backend_get_features(b) & (PRISM_FEATURE_VOICES_PENDING | PRISM_FEATURE_LIST_VOICES), 0u);
  EXPECT_NE(prism_backend_get_features(b) & PRISM_FEATURE_VOICES_COMING, 0u) << "still on its way";
  EXPECT_FALSE(log.has_containing(quorvane::log::Level::Warn, "its voices cannot be chosen"));
  EXPECT_EQ(prism_backend_health(b), PRISM_OK);
  EXPECT_TRUE(eventually([&] { return count_of(daemon.lines(), "said while waiting") == 1; }));
  // Asked again: nothing more is asked of the daemon, and nothing waits for the list again.
  EXPECT_EQ(prism_backend_request_voices(b), PRISM_OK);
  EXPECT_EQ(prism_backend_get_features(b) & PRISM_FEATURE_VOICES_PENDING, 0u);
  EXPECT_EQ(prism_backend_speak(b, "still heard", false), PRISM_OK);
  EXPECT_EQ(count_of(daemon.lines(), "still heard"), 1);
  EXPECT_EQ(count_of(daemon.lines(), "LIST SYNTHESIS_VOICES"), 1);
  EXPECT_EQ(prism_backend_set_voice(b, 0), PRISM_ERROR_VOICE_NOT_FOUND);
  // Re-choosing the backend keeps the connection, still without voices.
  PrismBackend* again = prism_registry_create_best(ctx);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(prism_backend_get_features(again) & PRISM_FEATURE_LIST_VOICES, 0u);
  prism_backend_free(again);
  prism_backend_free(b);
  EXPECT_GE(lib::openings_in_flight(), 1u) << "the list is still waited for";
  prism_shutdown(ctx);
  // Nobody can take the list any more: its wait ends with the connection, not with the daemon.
  EXPECT_TRUE(eventually([] { return lib::openings_in_flight() == 0; }));
}

// ---- espeak-ng ---------------------------------------------------------------------------------

// espeak-ng speaking into SDL's disk output, a file the test can watch grow.
class EspeakOnDisk : public ::testing::Test {
protected:
  void SetUp() override {
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << "audio already started in this process";
    driver.emplace("SDL_AUDIODRIVER", "disk");
    out.emplace("SDL_DISKAUDIOFILE", file.c_str());
    ctx = context_for({PRISM_BACKEND_ESPEAK_NG});
    b = prism_registry_create_best(ctx);
    ASSERT_NE(b, nullptr);
  }
  void TearDown() override {
    if (b != nullptr) prism_backend_free(b);
    if (ctx != nullptr) prism_shutdown(ctx);
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kelmoran-espeak-" + std::to_string(getpid()) + ".raw");
  std::optional<EnvGuard> driver;
  std::optional<EnvGuard> out;
  PrismContext* ctx = nullptr;
  PrismBackend* b = nullptr;
};

TEST_F(EspeakOnDisk, SpeaksIntoTheAudioOutputAndListsRegionalVoicesFirst) {
  EXPECT_STREQ(prism_backend_name(b), "espeak-ng");
  std::uint64_t count = 0;
  ASSERT_EQ(prism_backend_count_voices(b, &count), PRISM_OK);
  std::vector<std::string> langs;
  for (std::uint64_t i = 0; i < count; ++i) {
    const char* lang = nullptr;
    if (prism_backend_get_voice_language(b, i, &lang) == PRISM_OK) langs.emplace_back(lang);
  }
  const auto first_of = [&](const std::string& key) {
    for (const auto& l : langs)
      if (lib::language_key(l) == key) return l;
    return std::string();
  };
  EXPECT_EQ(first_of("en"), "en-us");
  EXPECT_EQ(first_of("pt"), "pt-br");
  EXPECT_EQ(prism_backend_set_volume(b, 1.0f), PRISM_OK);
  EXPECT_EQ(prism_backend_speak(b, "Kelmoran speaks.", true), PRISM_OK);
  // The disk output writes what it plays, in real time.
  const auto until = std::chrono::steady_clock::now() + 10s;
  std::uintmax_t size = 0;
  while (std::chrono::steady_clock::now() < until && size < 8000) {
    std::this_thread::sleep_for(50ms);
    std::error_code ec;
    size = std::filesystem::file_size(file, ec);
  }
  EXPECT_GE(size, 8000u);
}

TEST_F(EspeakOnDisk, InterruptCutsOffALongTextAtOnce) {
  std::string chapter;
  for (int i = 0; i < 200; ++i) chapter += "This sentence is one of many in a very long chapter. ";
  EXPECT_EQ(prism_backend_speak(b, chapter.c_str(), false), PRISM_OK);
  // Speaking never waits for synthesis: the chapter is minutes long, far from done yet.
  EXPECT_LT(lib::espeak_queued_bytes(), 22050u * 2 * 60);
  // Minutes of speech pile up on the device while the chapter is synthesised...
  const auto wait_until = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return done();
  };
  ASSERT_TRUE(wait_until([] { return lib::espeak_queued_bytes() > 22050 * 2 * 10; }));
  // ...and an interrupting text replaces all of it: the device runs dry after a short word.
  EXPECT_EQ(prism_backend_speak(b, "Stop.", true), PRISM_OK);
  std::this_thread::sleep_for(1s);  // "Stop." is said in well under a second
  EXPECT_TRUE(wait_until([] { return lib::espeak_queued_bytes() == 0; }));
  // The rest of the chapter was abandoned, not merely delayed.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lib::espeak_queued_bytes(), 0u);
}

TEST(SpeechEspeak, SilentAudioDriverIsNotHeardSoNotAvailable) {
  if (SDL_WasInit(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << "audio already started in this process";
  EnvGuard driver("SDL_AUDIODRIVER", "dummy");
  PrismContext* ctx = context_for({PRISM_BACKEND_ESPEAK_NG});
  EXPECT_EQ(prism_registry_create_best(ctx), nullptr);
  prism_shutdown(ctx);
}

// ---- the speech thread over speech-dispatcher ------------------------------------------------

namespace {

using quorvane::speech::Speech;
using quorvane::speech::VoiceState;

// The game's speech thread with the speech library's limits shortened, speaking through the
// stand-in daemon and, after it, the capture backend.
class SpeechOverDaemon : public ::testing::Test {
protected:
  void SetUp() override {
    capture::reset();
    // Long enough for a busy machine to connect, short enough to see the daemon dropped.
    limits_.call_ms = 500;
    limits_.open_ms = 10000;
    limits_.stall_ms = 1500;
    limits_.seek_interval_ms = 100;
  }
  void TearDown() override {
    quorvane::speech::detail::set_limits({});
    // The threads end once their handles are gone (and an abandoned call with its daemon).
    EXPECT_TRUE(eventually([] { return quorvane::speech::detail::running() == 0; }));
    capture::reset();
  }
  Speech start() {
    quorvane::speech::detail::set_limits(limits_);
    return Speech::with_enabled(false, true);
  }

  quorvane::speech::detail::Limits limits_;
  EnvGuard order_{"QUORVANE_SPEECH", "speech-dispatcher,capture"};
  speech_test::LogCapture log_;
};

}  // namespace

TEST_F(SpeechOverDaemon, TheVoicesAreListedOnlyForTheVoiceSettingsStartingOnTheVoiceInUse) {
  struct Case {
    std::optional<std::string> saved;
    std::optional<std::uint64_t> current;  // the saved voice; the daemon cannot tell another
  } cases[] = {{"Portuguese", 3}, {std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    FakeDaemon daemon;
    daemon.speak_language("en");
    daemon.list_after(300ms);
    EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
    {
      Speech speech = start();
      speech.set_language("pt");
      if (c.saved) speech.set_voice_by_name(*c.saved);
      speech.send("hello", false);
      // The menu's own question never asks for the list.
      const VoiceState plain = speech.voice_state();
      EXPECT_TRUE(plain.answered);
      EXPECT_TRUE(plain.list_on_request);
      EXPECT_TRUE(plain.voices.empty());
      auto lines = daemon.lines();
      const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
      EXPECT_EQ(count_of(lines, "LIST SYNTHESIS_VOICES"), 0);
      // The language goes to the daemon in the region the voices would be chosen by, and a
      // saved voice by its name after it (a language may choose a voice of its own).
      EXPECT_LT(at("SET SELF LANGUAGE pt-BR"), at("hello"));
      if (c.saved) {
        EXPECT_LT(at("SET SELF LANGUAGE pt-BR"), at("SET SELF SYNTHESIS_VOICE " + *c.saved));
        EXPECT_LT(at("SET SELF SYNTHESIS_VOICE " + *c.saved), at("hello"));
      }
      // The daemon begins the line said before the list.
      daemon.begin_last();
      const VoiceState listed = speech.list_voices();
      EXPECT_FALSE(listed.list_on_request);
      ASSERT_EQ(listed.voices.size(), 4u);
      EXPECT_EQ(listed.current_voice, c.current);
      // The first of the interface language is told apart: the voice a first step would choose.
      ASSERT_EQ(listed.language_voice, 2u);
      EXPECT_EQ(listed.voices[2].name, "Brasil");
      if (c.saved) EXPECT_EQ(listed.voices[*c.current].name, *c.saved);
      EXPECT_EQ(speech.backend_name(), "speech-dispatcher");
      // Kept for the session: asked again, nothing is listed again.
      EXPECT_EQ(speech.list_voices().voices.size(), 4u);
      EXPECT_EQ(count_of(daemon.lines(), "LIST SYNTHESIS_VOICES"), 1);
    }
    EXPECT_TRUE(eventually([] { return quorvane::speech::detail::running() == 0; }));
  }
}

// The voice list holds the daemon up, so the line saying why the player waits goes first: the
// list is asked for once the daemon has begun that line, or ended it, however long after the
// bound that lets it go from a daemon that never tells when speech begins (a busy machine takes
// seconds to begin); and nothing cuts the line. The daemon's own rate is told without the list,
// and its volume (the player's) is never set.
TEST_F(SpeechOverDaemon, TheVoiceListIsAskedForOnlyOnceTheLineBeforeItIsBeingHeard) {
  enum class Event { Begin, End, None };
  struct Case {
    Event event;  // None: a daemon that does not report beginnings; the bound lets the list go
  } cases[] = {{Event::Begin}, {Event::End}, {Event::None}};
  const auto bound = 200ms;
  for (const Case& c : cases) {
    limits_.list_after_line = bound;
    FakeDaemon daemon;
    daemon.speak_language("en");
    daemon.speak_rate(25);
    // Long enough for the list's own connection to be seen while it is on its way.
    daemon.list_after(300ms);
    if (c.event == Event::None) daemon.refuse_begin_events();
    EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
    {
      Speech speech = start();
      speech.set_language("en");
      speech.window_ready();
      const VoiceState before = speech.voice_state();
      EXPECT_TRUE(before.list_on_request);
      ASSERT_TRUE(before.rate.has_value());
      EXPECT_FLOAT_EQ(*before.rate, 0.625f) << "SSIP 25";
      speech.send("why they wait", true);
      quorvane::speech::VoiceList listing = speech.ask_voices();
      ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "why they wait") == 1; }));
      if (c.event != Event::None) {
        // The line begins later than the bound after it was handed over.
        std::this_thread::sleep_for(bound);
        // A command behind the list's: the thread has seen the list asked for, and held it (the
        // list's own connection would be counted from the moment it was asked for).
        (void)speech.voice_state();
        EXPECT_EQ(lib::openings_in_flight(), 0u) << "the list was asked for before the line began";
        c.event == Event::Begin ? daemon.begin_last() : daemon.end_last();
      }
      EXPECT_EQ(listing.wait().voices.size(), 4u);
      const auto lines = daemon.lines();
      const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
      const auto list_at = at("LIST SYNTHESIS_VOICES");
      EXPECT_LT(at("why they wait"), list_at);
      if (c.event == Event::Begin) EXPECT_LT(at("(begun)"), list_at);
      for (auto i = at("why they wait"); i < static_cast<long>(lines.size()); ++i) {
        EXPECT_EQ(FakeDaemon::upper(lines[i]).find("CANCEL"), std::string::npos) << "the line was cut: " << lines[i];
      }
      for (const std::string& l : lines) {
        EXPECT_EQ(FakeDaemon::upper(l).find("VOLUME"), std::string::npos) << "the player's volume was set: " << l;
      }
    }
    EXPECT_TRUE(eventually([] { return quorvane::speech::detail::running() == 0; }));
  }
}

// A daemon started again numbers its texts from 1: what the first one reported (more texts than
// the new one will say) must not count for the new one's. A line said whole on the new daemon
// holds what follows until its own end, and the voice list waits for its own line's beginning.
TEST_F(SpeechOverDaemon, ADaemonStartedAgainHasItsOwnLinesHeardWholeAndBegunBeforeTheList) {
  EnvGuard address("SPEECHD_ADDRESS", FakeDaemon::next_address().c_str());
  std::optional<FakeDaemon> first(std::in_place);
  Speech speech = start();
  for (int i = 1; i <= 5; ++i) {
    const std::string line = "first daemon " + std::to_string(i);
    speech.say_whole(line);
    ASSERT_TRUE(eventually([&] { return count_of(first->lines(), line) == 1; }));
    first->begin_last();
    first->end_last();
    // Heard to its end: the thread has taken the daemon's events.
    ASSERT_TRUE(eventually([&] { return !speech.holding(); })) << line;
  }
  first.reset();
  FakeDaemon second;
  // The next text finds the first daemon gone: the next backend says it, and the new daemon is
  // taken over.
  speech.send("the first one is gone", false);
  ASSERT_TRUE(eventually([] { return count_of(capture::spoken(), "the first one is gone") == 1; }));
  ASSERT_TRUE(eventually([&] { return speech.backend_name() == "speech-dispatcher"; }));
  (void)speech.voice_state();  // the takeover, which names the backend first, is complete
  speech.say_whole("whole on the new one");
  ASSERT_TRUE(eventually([&] { return count_of(second.lines(), "whole on the new one") == 1; }));
  speech.send("after it", true);
  (void)speech.voice_state();
  EXPECT_TRUE(speech.holding()) << "the line counted as heard before its end";
  EXPECT_EQ(count_of(second.lines(), "after it"), 0) << "the line was cut";
  second.end_last();
  ASSERT_TRUE(eventually([&] { return count_of(second.lines(), "after it") == 1; }));
  EXPECT_FALSE(speech.holding());

  second.list_after(300ms);
  speech.send("why they wait", true);
  quorvane::speech::VoiceList listing = speech.ask_voices();
  ASSERT_TRUE(eventually([&] { return count_of(second.lines(), "why they wait") == 1; }));
  (void)speech.voice_state();
  EXPECT_EQ(lib::openings_in_flight(), 0u) << "the list was asked for before the line began";
  second.begin_last();
  EXPECT_EQ(listing.wait().voices.size(), 4u);
  const auto lines = second.lines();
  const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  ASSERT_LT(at("LIST SYNTHESIS_VOICES"), static_cast<long>(lines.size()));
  EXPECT_LT(at("(begun)"), at("LIST SYNTHESIS_VOICES"));
}

// A list that comes after what was said stopped waiting for it (and the player with it) is still
// taken: the next visit has it at once, and the daemon is not asked to list again.
TEST_F(SpeechOverDaemon, AVoiceListThatComesAfterTheWaitEndedIsKeptForTheNextVisit) {
  limits_.voice_list_hold_ms = 1000;
  FakeDaemon daemon;
  daemon.list_when_told();
  EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
  Speech speech = start();
  speech.send("why they wait", true);
  quorvane::speech::VoiceList first_visit = speech.ask_voices();
  ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "why they wait") == 1; }));
  daemon.begin_last();
  ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "LIST SYNTHESIS_VOICES") == 1; }));
  speech.send("said while it lists", false);
  const VoiceState gave_up = first_visit.wait();
  EXPECT_TRUE(gave_up.answered);
  EXPECT_TRUE(gave_up.voices.empty());
  EXPECT_EQ(count_of(daemon.lines(), "LIST SYNTHESIS_VOICES"), 1);
  // What was said during the wait goes out once it is over, ahead of what is said afterwards
  // (the daemon answers either only when its list is done).
  speech.send("said after the wait", false);
  daemon.send_list();
  ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "(voices sent)") == 1; }));
  ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "said after the wait") == 1; }));
  const auto lines = daemon.lines();
  const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  EXPECT_LT(at("said while it lists"), at("said after the wait"));
  const VoiceState next_visit = speech.list_voices();
  EXPECT_EQ(next_visit.voices.size(), 4u);
  EXPECT_EQ(count_of(daemon.lines(), "LIST SYNTHESIS_VOICES"), 1);
  // The menu's own question still carries none of them.
  const VoiceState summary = speech.voice_summary();
  EXPECT_TRUE(summary.answered);
  EXPECT_TRUE(summary.voices_supported);
  EXPECT_TRUE(summary.voices.empty());
}

// A voice list can come long after the while it keeps its daemon from being given up (a busy
// machine took 90 s of a minute): it is kept, and the daemon is never asked for it again, so the
// next visit has it at once. A daemon that stops answering while it lists is still given up,
// once that while is over, by the stall limit.
TEST_F(SpeechOverDaemon, AVoiceListPastItsTimeLimitIsKeptAndAHungDaemonStillDropped) {
  limits_.voice_list_ms = 300;
  limits_.voice_list_hold_ms = 200;
  struct Case {
    const char* what;
    bool comes;  // the list comes; otherwise the daemon answers nobody again
  } cases[] = {{"a late list", true}, {"a hung daemon", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture::reset();
    FakeDaemon daemon;
    daemon.list_when_told();
    EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
    {
      Speech speech = start();
      speech.send("why they wait", true);
      quorvane::speech::VoiceList visit = speech.ask_voices();
      ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "why they wait") == 1; }));
      daemon.begin_last();
      ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "LIST SYNTHESIS_VOICES") == 1; }));
      const VoiceState first = visit.wait();
      EXPECT_TRUE(first.voices.empty()) << "the hold ran out first";
      EXPECT_TRUE(first.list_coming);
      // Past the list's time limit (a lower bound: a slower machine only waits longer).
      std::this_thread::sleep_for(2 * std::chrono::milliseconds(limits_.voice_list_ms));
      if (c.comes) {
        daemon.send_list();
        const VoiceState next_visit = speech.list_voices();
        EXPECT_EQ(next_visit.voices.size(), 4u);
        EXPECT_EQ(count_of(daemon.lines(), "LIST SYNTHESIS_VOICES"), 1) << "asked for again";
        EXPECT_EQ(speech.backend_name(), "speech-dispatcher");
        EXPECT_FALSE(log_.has_containing(quorvane::log::Level::Warn, "its voices cannot be chosen"));
      } else {
        speech.send("to a daemon that answers nobody", false);
        ASSERT_TRUE(eventually([] { return count_of(capture::spoken(), "to a daemon that answers nobody") == 1; }));
        EXPECT_EQ(speech.backend_name(), "capture");
      }
    }
    EXPECT_TRUE(eventually([] { return quorvane::speech::detail::running() == 0; }));
  }
}

TEST_F(SpeechOverDaemon, ADaemonThatStopsAnsweringForGoodIsDroppedAndTheNextBackendSaysWhatItNeverTook) {
  limits_.seek_window = 0ms;  // not looked for again: the daemon hangs
  FakeDaemon daemon;
  EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
  {
    Speech speech = start();
    speech.send("taken", false);
    ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "taken") == 1; }));
    daemon.hang();
    speech.send("never taken", false);
    speech.send("behind it", false);
    ASSERT_TRUE(eventually([] { return count_of(capture::spoken(), "behind it") == 1; }));
    EXPECT_EQ(capture::spoken(), (std::vector<std::string>{"never taken", "behind it"}))
        << "each said once, and what the daemon took not again";
    EXPECT_EQ(count_of(daemon.lines(), "never taken"), 0);
    EXPECT_EQ(speech.backend_name(), "capture");
    EXPECT_TRUE(log_.has(quorvane::log::Level::Warn, "speech: speech-dispatcher stopped answering; dropping it"));
  }
}

TEST_F(SpeechOverDaemon, ADaemonThatComesUpAfterTheStartIsTakenOver) {
  EnvGuard address("SPEECHD_ADDRESS", FakeDaemon::next_address().c_str());
  std::optional<Speech> speech(start());
  speech->set_rate(0.75f);
  speech->send("before it", false);
  ASSERT_TRUE(eventually([] { return count_of(capture::spoken(), "before it") == 1; }));
  EXPECT_EQ(speech->backend_name(), "capture");
  FakeDaemon daemon;
  ASSERT_TRUE(eventually([&] { return speech->backend_name() == "speech-dispatcher"; }));
  speech->send("after it", false);
  ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "after it") == 1; }));
  const auto lines = daemon.lines();
  const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  EXPECT_LT(at("SET SELF RATE 50"), at("after it")) << "the rate came along";
  EXPECT_EQ(count_of(capture::spoken(), "after it"), 0);
  // The thread lets the daemon go before the daemon goes.
  speech.reset();
  EXPECT_TRUE(eventually([] { return quorvane::speech::detail::running() == 0; }));
}

namespace {

long asked(const std::vector<std::string>& lines, const std::string& question) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return FakeDaemon::upper(l).rfind(question, 0) == 0; });
}

std::size_t entries_of(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace

// libspeechd's own getters read a missing reply as text, so a daemon that breaks off the first
// exchange (silent past the time limit, which shuts the socket under the question, or closing the
// connection itself) must not end the game: it is given up, what is said goes to the next engine
// meanwhile, and the daemon is taken once it answers.
TEST_F(SpeechOverDaemon, ADaemonThatBreaksOffTheFirstExchangeIsGivenUpSafelyAndTakenOnceItAnswers) {
  using Fault = FakeDaemon::Fault;
  struct Case {
    const char* question;
    Fault fault;
  } cases[] = {
      {"GET RATE", Fault::Silent},       {"GET RATE", Fault::Closes},
      {"GET LANGUAGE", Fault::Silent},   {"GET LANGUAGE", Fault::Closes},
      {"SET SELF NOTIFICATION END ON", Fault::Silent}, {"SET SELF NOTIFICATION END ON", Fault::Closes},
  };
  // Short enough to see a silent daemon given up; a slow machine that misses it on a healthy
  // daemon only looks again.
  limits_.open_ms = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.question) + (c.fault == Fault::Silent ? " (silent)" : " (closes)"));
    capture::reset();
    FakeDaemon daemon;
    daemon.fault_on(c.question, c.fault);
    EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
    {
      Speech speech = start();
      speech.send("said meanwhile", false);
      ASSERT_TRUE(eventually([] { return count_of(capture::spoken(), "said meanwhile") == 1; }));
      EXPECT_GE(asked(daemon.lines(), c.question), 1);
      daemon.heal();
      ASSERT_TRUE(eventually([&] { return speech.backend_name() == "speech-dispatcher"; }));
      (void)speech.voice_state();
      speech.send("once it answers", false);
      ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "once it answers") == 1; }));
      EXPECT_EQ(count_of(capture::spoken(), "once it answers"), 0);
    }
    EXPECT_TRUE(eventually([] { return quorvane::speech::detail::running() == 0; }));
  }
}

// On a busy machine the voice list can come long after what is said stopped waiting for it. The
// lines that waited then reach the daemon one at a time: a line said whole is heard to its end
// before the next text goes (the daemon says only the newest of texts sent back to back), and
// nothing that waited is cancelled. Its limit counts from when it began to be heard.
TEST_F(SpeechOverDaemon, LinesThatWaitedForALateVoiceListAreHeardWholeOneAtATime) {
  limits_.voice_list_hold_ms = 300;
  const auto limit = 3s;
  quorvane::speech::detail::set_whole_limit(limit);
  struct Restore {
    ~Restore() { quorvane::speech::detail::set_whole_limit(quorvane::speech::kWholeLimit); }
  } restore;
  FakeDaemon daemon;
  daemon.list_when_told();
  EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
  Speech speech = start();
  speech.say_whole("why they wait");
  quorvane::speech::VoiceList visit = speech.ask_voices();
  ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "why they wait") == 1; }));
  daemon.begin_last();
  ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "LIST SYNTHESIS_VOICES") == 1; }));
  daemon.end_last();
  EXPECT_TRUE(visit.wait().voices.empty()) << "the hold ran out first";
  speech.say_whole("the instructions");
  speech.say_whole("a second whole line", false);
  speech.send("the new rate", false);
  // Longer than the limit: a limit counted from the hand-over would have let what follows go by
  // now, behind the instructions, still waiting for the daemon.
  std::this_thread::sleep_for(limit + 500ms);
  daemon.send_list();
  for (const char* line : {"the instructions", "a second whole line"}) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), line) == 1; }));
    daemon.begin_last();
    (void)speech.voice_state();
    daemon.end_last();
  }
  ASSERT_TRUE(eventually([&] { return count_of(daemon.lines(), "the new rate") == 1; }));
  const auto lines = daemon.lines();
  const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  std::vector<long> ends;  // after the instructions
  for (auto i = at("the instructions"); i < static_cast<long>(lines.size()); ++i) {
    if (lines[i] == "(ended)") ends.push_back(i);
    EXPECT_EQ(FakeDaemon::upper(lines[i]).find("CANCEL"), std::string::npos) << "a line that waited was cut";
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_LT(at("(voices sent)"), at("the instructions"));
  EXPECT_LT(ends[0], at("a second whole line")) << "sent before the instructions were heard to their end";
  EXPECT_LT(at("a second whole line"), ends[1]);
  EXPECT_LT(ends[1], at("the new rate")) << "sent before the second line was heard to its end";
}

// A daemon killed while a line said whole is being heard cannot end it: what waited behind the
// line goes to the next engine as soon as the daemon is gone, not after the line's limit.
TEST_F(SpeechOverDaemon, WhatWaitedBehindALineSaidWholeGoesOnAtOnceWhenTheDaemonGoesAway) {
  quorvane::speech::detail::set_whole_limit(std::chrono::hours(1));
  struct Restore {
    ~Restore() { quorvane::speech::detail::set_whole_limit(quorvane::speech::kWholeLimit); }
  } restore;
  std::optional<FakeDaemon> daemon(std::in_place);
  EnvGuard address("SPEECHD_ADDRESS", daemon->address().c_str());
  Speech speech = start();
  speech.say_whole("being heard");
  ASSERT_TRUE(eventually([&] { return count_of(daemon->lines(), "being heard") == 1; }));
  daemon->begin_last();
  speech.send("behind it", true);
  speech.say_whole("a whole line after it", false);
  (void)speech.voice_state();
  EXPECT_EQ(count_of(daemon->lines(), "behind it"), 0);
  daemon.reset();
  ASSERT_TRUE(eventually([] { return count_of(capture::spoken(), "a whole line after it") == 1; }));
  EXPECT_EQ(capture::spoken(), (std::vector<std::string>{"behind it", "a whole line after it"}));
  EXPECT_FALSE(speech.holding());
}

namespace {
// Says "heard" through the daemon, which begins it: the line being heard when what a test queues
// behind it is handed over. The thread has handed it over (and had its message id) once it
// answers a later question.
void hear_first(const Speech& speech, FakeDaemon& daemon) {
  speech.send("heard", false);
  (void)speech.voice_state();
  ASSERT_EQ(count_of(daemon.lines(), "heard"), 1);
  daemon.begin_last();
}
}  // namespace

// A daemon that closes takes its queue with it: what it took and had not begun is said by the
// next engine, once each, in order, ahead of what waited behind it; not the line being heard
// when it went (begun), nor what the player cut. A daemon that never tells beginnings cannot
// tell what it had said, so nothing it took is said again.
TEST_F(SpeechOverDaemon, WhatTheDaemonTookAndHadNotBegunIsSaidByTheNextEngineWhenItCloses) {
  limits_.stall_ms = 60000;  // a daemon slow to answer is not given up by its silence here
  limits_.seek_window = 0ms;  // nor looked for again once it has gone
  struct Case {
    const char* what;
    std::function<void(const Speech&, FakeDaemon&)> after_heard;  // once "heard" is being heard
    std::vector<std::string> next_engine_says;
    bool begin_events = true;
  } cases[] = {
      {"queued behind the line being heard",
       [](const Speech& s, FakeDaemon&) {
         s.send("two", false);
         s.send("three", false);
       },
       {"two", "three", "after"}},
      {"cut by an interrupting line",
       [](const Speech& s, FakeDaemon&) {
         s.send("two", false);
         s.send("three", true);
         s.send("four", false);
       },
       {"three", "four", "after"}},
      {"cut by a stop",
       [](const Speech& s, FakeDaemon&) {
         s.send("two", false);
         s.stop();
         s.send("three", false);
       },
       {"three", "after"}},
      {"taken before a call the daemon never answered, and what waited behind it",
       [](const Speech& s, FakeDaemon& d) {
         s.send("two", false);
         (void)s.voice_state();
         d.hang();
         s.send("never taken", false);
         s.send("waiting", false);
       },
       {"two", "never taken", "waiting", "after"}},
      {"from a daemon that does not tell beginnings",
       [](const Speech& s, FakeDaemon&) {
         s.send("two", false);
         s.send("three", false);
       },
       {"after"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture::reset();
    std::optional<FakeDaemon> daemon(std::in_place);
    if (!c.begin_events) daemon->refuse_begin_events();
    EnvGuard address("SPEECHD_ADDRESS", daemon->address().c_str());
    {
      Speech speech = start();
      ASSERT_NO_FATAL_FAILURE(hear_first(speech, *daemon));
      c.after_heard(speech, *daemon);
      (void)speech.voice_state();
      daemon.reset();
      speech.send("after", false);
      ASSERT_TRUE(eventually([] { return count_of(capture::spoken(), "after") == 1; }));
      EXPECT_EQ(capture::spoken(), c.next_engine_says);
    }
    EXPECT_TRUE(eventually([] { return quorvane::speech::detail::running() == 0; }));
  }
}

// A stop or an interrupting line that comes just as the daemon closes, before anything else has
// noticed it, still cuts what was handed over before it and not begun: taken by the daemon, or
// waiting behind its voice list; whether the command itself meets the close, or the look at the
// list on the way to it does. A stop leaves the next engine silent; an interrupting line is the
// first thing it says. A line that does not interrupt cuts nothing.
TEST_F(SpeechOverDaemon, ACutThatMeetsTheDaemonClosingStaysCut) {
  limits_.stall_ms = 60000;
  limits_.seek_window = 0ms;
  // Nothing looks at the daemon between commands: the close is met by the command that follows.
  limits_.watch_poll = std::chrono::hours(1);
  limits_.list_poll = std::chrono::hours(1);
  struct Case {
    const char* what;
    bool list;  // a voice list on its way, which the lines wait behind
    std::function<void(const Speech&)> cut;
    std::vector<std::string> next_engine_says;
  } cases[] = {
      {"a stop", false, [](const Speech& s) { s.stop(); }, {"after"}},
      {"an interrupting line", false, [](const Speech& s) { s.send("cutting", true); }, {"cutting", "after"}},
      {"a stop, with a list on its way", true, [](const Speech& s) { s.stop(); }, {"after"}},
      {"an interrupting line, with a list on its way", true, [](const Speech& s) { s.send("cutting", true); },
       {"cutting", "after"}},
      {"a queued line", false, [](const Speech& s) { s.send("queued", false); }, {"two", "three", "queued", "after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture::reset();
    std::optional<FakeDaemon> daemon(std::in_place);
    daemon->list_when_told();
    EnvGuard address("SPEECHD_ADDRESS", daemon->address().c_str());
    {
      Speech speech = start();
      ASSERT_NO_FATAL_FAILURE(hear_first(speech, *daemon));
      std::optional<quorvane::speech::VoiceList> listing;
      if (c.list) {
        listing.emplace(speech.ask_voices());
        // Asked once the thread sees "heard" begun: at a command, as nothing looks meanwhile.
        ASSERT_TRUE(eventually([&] {
          (void)speech.voice_summary();
          return count_of(daemon->lines(), "LIST SYNTHESIS_VOICES") == 1;
        }));
      }
      speech.send("two", false);
      speech.send("three", false);
      // Handed over (or left waiting behind the list) once a later question is answered; a brief
      // one, after whose answer the thread touches the daemon no more until the next command.
      (void)speech.voice_summary();
      EXPECT_EQ(count_of(daemon->lines(), "two"), c.list ? 0 : 1);
      daemon.reset();
      c.cut(speech);
      speech.send("after", false);
      ASSERT_TRUE(eventually([] { return count_of(capture::spoken(), "after") == 1; }));
      EXPECT_EQ(capture::spoken(), c.next_engine_says);
    }
    EXPECT_TRUE(eventually([] { return quorvane::speech::detail::running() == 0; }));
  }
}

// Every restart of the daemon is noticed, given up and taken back; none leaves a descriptor or a
// thread behind. Counted from the test's own start: what earlier tests opened may still be
// closing then (and only ever ends), so the end may count fewer, never more.
TEST_F(SpeechOverDaemon, RestartsOfTheDaemonLeaveNoDescriptorOrThreadBehind) {
  ASSERT_TRUE(eventually([] { return quorvane::speech::detail::running() == 0 && lib::openings_in_flight() == 0; }));
  EnvGuard address("SPEECHD_ADDRESS", FakeDaemon::next_address().c_str());
  std::optional<FakeDaemon> daemon(std::in_place);
  Speech speech = start();
  speech.send("first", false);
  ASSERT_TRUE(eventually([&] { return count_of(daemon->lines(), "first") == 1; }));
  ASSERT_TRUE(eventually([] { return lib::openings_in_flight() == 0; }));
  const std::size_t descriptors = entries_of("/proc/self/fd");
  const std::size_t threads = entries_of("/proc/self/task");
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE(i);
    daemon.reset();
    ASSERT_TRUE(eventually([&] { return speech.backend_name() == "capture"; }));
    daemon.emplace();
    ASSERT_TRUE(eventually([&] { return speech.backend_name() == "speech-dispatcher"; }));
    const std::string line = "after restart " + std::to_string(i);
    speech.send(line, false);
    ASSERT_TRUE(eventually([&] { return count_of(daemon->lines(), line) == 1; }));
  }
  EXPECT_TRUE(eventually([&] { return entries_of("/proc/self/fd") <= descriptors; }))
      << entries_of("/proc/self/fd") << " open descriptors, " << descriptors << " before";
  EXPECT_TRUE(eventually([&] { return entries_of("/proc/self/task") <= threads; }))
      << entries_of("/proc/self/task") << " threads, " << threads << " before";
}

// The voice list on its way goes with a daemon that goes away: whoever waits for it is answered
// as soon as the next engine takes over (the settings then go on without voices to choose), not
// when their own wait runs out.
TEST_F(SpeechOverDaemon, AVoiceListLostWithItsDaemonIsAnsweredAtOnce) {
  std::optional<FakeDaemon> daemon(std::in_place);
  daemon->list_when_told();
  EnvGuard address("SPEECHD_ADDRESS", daemon->address().c_str());
  Speech speech = start();
  speech.send("why they wait", true);
  quorvane::speech::VoiceList listing = speech.ask_voices();
  ASSERT_TRUE(eventually([&] { return count_of(daemon->lines(), "why they wait") == 1; }));
  daemon->begin_last();
  ASSERT_TRUE(eventually([&] { return count_of(daemon->lines(), "LIST SYNTHESIS_VOICES") == 1; }));
  daemon.reset();
  speech.send("the next engine took over", false);
  ASSERT_TRUE(eventually([] { return count_of(capture::spoken(), "the next engine took over") == 1; }));
  const std::optional<VoiceState> answer = listing.answered();
  ASSERT_TRUE(answer.has_value()) << "still waiting for a list that cannot come";
  EXPECT_TRUE(answer->voices.empty());
}
