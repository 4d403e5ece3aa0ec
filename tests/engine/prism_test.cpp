// Our speech library: voice order, argument checks, unresponsive backends, and the real backends
// (speech-dispatcher against a fake daemon on a local socket, espeak-ng into SDL's disk output).

#include "speech/prism/capture.hpp"
#include "speech/prism/driver.hpp"
#include "speech/prism/prism.hpp"
#include "speech_support.hpp"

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
#include <optional>
#include <thread>

namespace capture = quorvane::speech::prism::capture;
namespace lib = quorvane::speech::prism;
using namespace std::chrono_literals;
using speech_test::EnvGuard;

namespace {

// A context limited to the given backends, with short time limits (the voice list's included,
// when given).
PrismContext* context_for(std::vector<std::int32_t> ids, std::uint32_t limit_ms = 300, std::uint32_t list_limit_ms = 0) {
  PrismConfig c = prism_config_init();
  c.registry = prism_registry_create(ids.data(), ids.size());
  c.call_timeout_ms = limit_ms;
  c.open_timeout_ms = limit_ms;
  c.voice_list_timeout_ms = list_limit_ms;
  PrismContext* ctx = prism_init(&c);
  prism_registry_release(c.registry);
  return ctx;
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

// A stand-in for the speech-dispatcher daemon on a Unix socket: enough of its protocol for the
// client library, each client served on a thread of its own as the daemon does, a voice list that
// can be made to come late (a fresh daemon takes seconds), and a switch that makes it stop
// answering (reading on, replying never).
class FakeDaemon {
public:
  explicit FakeDaemon(bool accept_clients = true) {
    dir_ = std::filesystem::temp_directory_path() / ("kelmoran-spd-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "speechd.sock").string();
    std::filesystem::remove(path_);
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
    if (accept_clients) server_ = std::thread([this] { serve(); });
  }
  ~FakeDaemon() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    for (std::thread& t : clients_) t.join();
    close(listener_);
    std::filesystem::remove_all(dir_);
  }

  std::string address() const { return "unix_socket:" + path_; }
  void hang() { hang_ = true; }
  // The voice list is sent this long after it was asked for.
  void list_after(std::chrono::milliseconds delay) { list_delay_ = delay; }
  // Reports the last text queued as spoken to its end, as the daemon does for a client that
  // asked for end-of-speech events.
  void end_last() {
    std::lock_guard lock(write_mutex_);
    const std::string event = "702-" + std::to_string(last_id_) + "\r\n702-1\r\n702 END\r\n";
    if (speaker_ >= 0) (void)!send(speaker_, event.data(), event.size(), MSG_NOSIGNAL);
  }
  // Every line received, from every client, and "(voices sent)" where the voice list went out.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      clients_.emplace_back([this, fd] {
        talk(fd);
        {
          std::lock_guard lock(write_mutex_);
          if (speaker_ == fd) speaker_ = -1;
        }
        close(fd);
      });
    }
  }

public:
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

private:
  void note(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }

  void reply(int fd, const std::string& s) {
    std::lock_guard lock(write_mutex_);
    // A client gone away is no signal to the test.
    if (!hang_) (void)!send(fd, s.data(), s.size(), MSG_NOSIGNAL);
  }

  void talk(int fd) {
    std::string buffer;
    bool data = false;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t eol;
      while ((eol = buffer.find("\r\n")) != std::string::npos) {
        const std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        note(line);
        if (data) {
          if (line == ".") {
            data = false;
            // Message ids grow over the whole run, as one daemon's do.
            last_id_ = next_id.fetch_add(1);
            {
              std::lock_guard lock(write_mutex_);
              speaker_ = fd;
            }
            reply(fd, "225-" + std::to_string(last_id_) + "\r\n225 OK MESSAGE QUEUED\r\n");
          }
        } else if (upper(line) == "SPEAK") {
          data = true;
          reply(fd, "230 OK RECEIVING DATA\r\n");
        } else if (line == "LIST SYNTHESIS_VOICES") {
          const auto until = std::chrono::steady_clock::now() + list_delay_.load();
          while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
          note("(voices sent)");
          reply(fd, "249-Portuguese\tpt-PT\tnone\r\n249-Ingles\ten-GB\tnone\r\n249-Brasil\tpt-BR\tnone\r\n"
                    "249-American\ten-US\tnone\r\n249 OK VOICE LIST SENT\r\n");
        } else if (upper(line) == "GET LANGUAGE") {
          reply(fd, "251-pt\r\n251 OK GET RETURNED\r\n");
        } else if (upper(line).rfind("GET", 0) == 0) {
          reply(fd, "251-0\r\n251 OK GET RETURNED\r\n");
        } else {
          reply(fd, "200 OK\r\n");
        }
      }
    }
  }

  std::filesystem::path dir_;
  std::string path_;
  int listener_ = -1;
  std::thread server_;
  std::vector<std::thread> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hang_{false};
  std::atomic<std::chrono::milliseconds> list_delay_{0ms};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::mutex write_mutex_;
  int speaker_ = -1;  // the client that queued the last text
  std::atomic<std::size_t> last_id_{0};
  static inline std::atomic<std::size_t> next_id{1000};
};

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

TEST(SpeechDispatcher, SpeaksThroughTheDaemonAndDropsItWhenItStopsAnswering) {
  FakeDaemon daemon;
  EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
  PrismContext* ctx = context_for({PRISM_BACKEND_SPEECH_DISPATCHER}, 300);
  PrismBackend* b = prism_registry_create_best(ctx);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(prism_backend_name(b), "speech-dispatcher");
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

  daemon.hang();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(prism_backend_speak(b, "lost", false), PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(prism_backend_health(b), PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE);
  EXPECT_EQ(prism_backend_speak(b, "again", false), PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE);
  EXPECT_EQ(prism_registry_create_best(ctx), nullptr);
  prism_backend_free(b);
  prism_shutdown(ctx);
}

TEST(SpeechDispatcher, DaemonSlowToListItsVoicesSpeaksAtOnceAndOffersThemWhenTheyCome) {
  FakeDaemon daemon;
  daemon.list_after(3s);
  EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
  PrismContext* ctx = context_for({PRISM_BACKEND_SPEECH_DISPATCHER}, 2000);
  PrismBackend* b = prism_registry_create_best(ctx);
  ASSERT_NE(b, nullptr);
  // Present, and speaking, while the list is still on its way: its features say so.
  const std::uint64_t voice_bits = PRISM_FEATURE_LIST_VOICES | PRISM_FEATURE_GET_VOICE | PRISM_FEATURE_SET_VOICE;
  EXPECT_EQ(prism_backend_get_features(b) & (voice_bits | PRISM_FEATURE_VOICES_PENDING), PRISM_FEATURE_VOICES_PENDING);
  std::uint64_t count = 9;
  EXPECT_EQ(prism_backend_count_voices(b, &count), PRISM_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(prism_backend_speak(b, "before the voices", true), PRISM_OK);
  EXPECT_EQ(prism_backend_set_rate(b, 0.75f), PRISM_OK);
  ASSERT_TRUE(voices_offered(b));
  EXPECT_EQ(prism_backend_get_features(b) & PRISM_FEATURE_VOICES_PENDING, 0u);
  EXPECT_EQ(voice_names(b), (std::vector<std::string>{"American", "Ingles", "Brasil", "Portuguese"}));
  EXPECT_EQ(prism_backend_health(b), PRISM_OK);
  EXPECT_EQ(prism_backend_set_voice(b, 2), PRISM_OK);
  EXPECT_EQ(prism_backend_speak(b, "after the voices", true), PRISM_OK);
  const auto lines = daemon.lines();
  const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  // The line and the rate went out while the daemon was still listing, on their own connection.
  ASSERT_LT(at("(voices sent)"), static_cast<long>(lines.size()));
  EXPECT_LT(at("before the voices"), at("(voices sent)"));
  EXPECT_LT(at("SET SELF RATE 50"), at("(voices sent)"));
  EXPECT_LT(at("(voices sent)"), at("SET SELF SYNTHESIS_VOICE Brasil"));
  EXPECT_LT(at("SET SELF SYNTHESIS_VOICE Brasil"), at("after the voices"));
  prism_backend_free(b);
  prism_shutdown(ctx);
}

TEST(SpeechDispatcher, VoiceListThatNeverComesLeavesTheDaemonSpeakingWithoutVoices) {
  speech_test::LogCapture log;
  FakeDaemon daemon;
  daemon.list_after(60s);
  EnvGuard address("SPEECHD_ADDRESS", daemon.address().c_str());
  PrismContext* ctx = context_for({PRISM_BACKEND_SPEECH_DISPATCHER}, 2000, 400);
  PrismBackend* b = prism_registry_create_best(ctx);
  ASSERT_NE(b, nullptr);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while ((prism_backend_get_features(b) & PRISM_FEATURE_VOICES_PENDING) != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(prism_backend_get_features(b) & (PRISM_FEATURE_VOICES_PENDING | PRISM_FEATURE_LIST_VOICES), 0u);
  EXPECT_TRUE(log.has(quorvane::log::Level::Warn,
                      "speech: speech-dispatcher did not list its voices within 400 ms; its voices cannot be chosen"));
  EXPECT_EQ(prism_backend_health(b), PRISM_OK);
  EXPECT_EQ(prism_backend_speak(b, "still heard", false), PRISM_OK);
  EXPECT_EQ(prism_backend_set_voice(b, 0), PRISM_ERROR_VOICE_NOT_FOUND);
  EXPECT_EQ(prism_backend_health(b), PRISM_OK);
  // Re-choosing the backend keeps the connection, still without voices.
  PrismBackend* again = prism_registry_create_best(ctx);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(prism_backend_get_features(again) & PRISM_FEATURE_LIST_VOICES, 0u);
  prism_backend_free(again);
  prism_backend_free(b);
  prism_shutdown(ctx);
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
