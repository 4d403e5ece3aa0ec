#include "speech/prism/prism.hpp"

#include "base/case.hpp"
#include "base/utf8.hpp"
#include "log/log.hpp"
#include "speech/prism/capture.hpp"
#include "speech/prism/driver.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace quorvane::speech::prism;

struct PrismRegistry {
  std::atomic<int> refs{1};
  std::vector<std::int32_t> ids;
};

struct PrismContext {
  std::shared_ptr<Shared> shared;
  std::vector<std::int32_t> order;
  PrismAvailabilityCallback callback = nullptr;
  void* userdata = nullptr;
  // The search runs again once the window exists; a player without speech is told once.
  bool told_silent = false;
};

struct PrismBackend {
  std::shared_ptr<Shared> shared;
  std::int32_t id = 0;
  std::string name;
  std::unique_ptr<Driver> driver;
  // Set once a call ran past its time limit: every later call answers at once with status 20.
  bool lost = false;
};

namespace {

const char* backend_name(std::int32_t id) {
  switch (id) {
    case PRISM_BACKEND_SPEECH_DISPATCHER: return "speech-dispatcher";
    case PRISM_BACKEND_ESPEAK_NG: return "espeak-ng";
    case PRISM_BACKEND_CAPTURE: return "capture";
    default: return "unknown";
  }
}

// The order the environment asks for, or the automatic one.
std::vector<std::int32_t> order_from_environment() {
  const std::vector<std::int32_t> automatic{PRISM_BACKEND_SPEECH_DISPATCHER, PRISM_BACKEND_ESPEAK_NG};
  const char* raw = std::getenv("QUORVANE_SPEECH");
  if (raw == nullptr) return automatic;
  const std::string v = quorvane::base::ascii_lower(raw);
  if (v.empty() || v == "auto") return automatic;
  if (v == "capture") return {PRISM_BACKEND_CAPTURE};
  if (v == "speech-dispatcher" || v == "speechd") return {PRISM_BACKEND_SPEECH_DISPATCHER};
  if (v == "espeak-ng" || v == "espeak") return {PRISM_BACKEND_ESPEAK_NG};
  if (v == "none") return {};
  quorvane::log::warn(kLogTarget, "speech: unknown QUORVANE_SPEECH value \"{}\"; choosing automatically", raw);
  return automatic;
}

Probe probe(std::int32_t id, Shared& shared) {
  switch (id) {
    case PRISM_BACKEND_SPEECH_DISPATCHER: return open_speechd(shared);
    case PRISM_BACKEND_ESPEAK_NG: return open_espeak(shared);
    case PRISM_BACKEND_CAPTURE: return open_capture(shared);
    default: return Probe{nullptr, PRISM_ERROR_INVALID_PARAM, "unknown backend id"};
  }
}

// Runs one driver call, turning a backend that stops answering into a lasting status 20.
template <typename F>
std::int32_t call(PrismBackend* b, F&& f) {
  if (b == nullptr || !b->driver) return PRISM_ERROR_INVALID_PARAM;
  if (b->lost) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
  const std::int32_t status = f(*b->driver);
  if (!b->driver->responsive()) {
    b->lost = true;
    std::lock_guard lock(b->shared->mutex);
    b->shared->unresponsive.insert(b->id);
    return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
  }
  return status;
}

}  // namespace

namespace quorvane::speech::prism {

std::string language_key(std::string_view code) {
  const auto cut = code.find_first_of("-_");
  return quorvane::base::ascii_lower(code.substr(0, cut));
}

void order_voices(std::vector<VoiceEntry>& voices) {
  // Regional codes that come first within their language, best first.
  // Plain constant arrays, never destroyed: the speech thread may still be ordering voices while
  // the process runs its static destructors at exit.
  struct Preference {
    const char* key;
    std::array<const char*, 4> codes;  // unused places empty
  };
  static constexpr std::array<Preference, 3> preferred{{
      {"en", {"en-us", "en-gb", "en", nullptr}},
      {"pt", {"pt-br", "pt", "pt-pt", nullptr}},
      {"es", {"es", "es-es", "es-419", "es-mx"}},
  }};
  const auto normal = [](const std::optional<std::string>& lang) {
    std::string s = lang ? quorvane::base::ascii_lower(*lang) : std::string();
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
  };
  const auto rank = [&](const VoiceEntry& v) -> std::size_t {
    const std::string code = normal(v.language);
    const std::string key = language_key(code);
    for (const auto& p : preferred) {
      if (key != p.key) continue;
      std::size_t i = 0;
      for (; i < p.codes.size() && p.codes[i] != nullptr; ++i)
        if (code == p.codes[i]) return i;
      return i;
    }
    return code == key ? 0 : 1;
  };
  std::stable_sort(voices.begin(), voices.end(), [&](const VoiceEntry& a, const VoiceEntry& b) {
    // Voices without a language go last.
    if (a.language.has_value() != b.language.has_value()) return a.language.has_value();
    const std::string ka = language_key(normal(a.language));
    const std::string kb = language_key(normal(b.language));
    if (ka != kb) return ka < kb;
    return rank(a) < rank(b);
  });
}

}  // namespace quorvane::speech::prism

extern "C" {

PrismConfig prism_config_init(void) {
  PrismConfig c{};
  c.version = PRISM_CONFIG_VERSION;
  return c;
}

PrismContext* prism_init(const PrismConfig* config) {
  if (config == nullptr || config->version != PRISM_CONFIG_VERSION) return nullptr;
  std::vector<std::int32_t> order =
      config->registry != nullptr ? config->registry->ids : order_from_environment();
  const bool capture_only = order.size() == 1 && order.front() == PRISM_BACKEND_CAPTURE;
  if (capture_only && capture::library_fails()) return nullptr;
  auto* ctx = new (std::nothrow) PrismContext();
  if (ctx == nullptr) return nullptr;
  ctx->shared = std::make_shared<Shared>();
  Settings& s = ctx->shared->settings;
  if (config->call_timeout_ms != 0) s.call_timeout = std::chrono::milliseconds(config->call_timeout_ms);
  if (config->open_timeout_ms != 0) s.open_timeout = std::chrono::milliseconds(config->open_timeout_ms);
  if (config->audio_chunk_ms != 0) s.audio_chunk = std::chrono::milliseconds(config->audio_chunk_ms);
  if (config->voice_list_timeout_ms != 0) s.voice_list_timeout = std::chrono::milliseconds(config->voice_list_timeout_ms);
  s.allow_autospawn = config->allow_autospawn;
  if (config->client_name != nullptr && *config->client_name != '\0') s.client_name = config->client_name;
  ctx->order = std::move(order);
  ctx->callback = config->availability_callback;
  ctx->userdata = config->availability_userdata;
  return ctx;
}

void prism_shutdown(PrismContext* context) {
  delete context;
  // SDL keeps per-thread data (its error text) for threads it did not start; the thread that
  // used the library releases its share here, before it ends.
  SDL_TLSCleanup();
}

PrismRegistry* prism_registry_create(const std::int32_t* backend_ids, std::size_t count) {
  if (backend_ids == nullptr && count != 0) return nullptr;
  auto* r = new (std::nothrow) PrismRegistry();
  if (r == nullptr) return nullptr;
  r->ids.assign(backend_ids, backend_ids + count);
  return r;
}

void prism_registry_release(PrismRegistry* registry) {
  if (registry != nullptr && registry->refs.fetch_sub(1) == 1) delete registry;
}

PrismBackend* prism_registry_create_best(PrismContext* context) {
  if (context == nullptr) return nullptr;
  // Why each backend could not be used, for the warning when none can.
  std::string reasons;
  for (const std::int32_t id : context->order) {
    {
      std::lock_guard lock(context->shared->mutex);
      if (context->shared->unresponsive.count(id) != 0) continue;
    }
    Probe p = probe(id, *context->shared);
    const char* name = backend_name(id);
    if (id == PRISM_BACKEND_CAPTURE && p.driver) name = capture::instance_name(*p.driver);
    if (context->callback != nullptr) context->callback(context->userdata, id, name, p.driver ? PRISM_OK : p.status);
    if (!p.driver) {
      quorvane::log::debug(kLogTarget, "speech: {} not available: {}", name, p.reason);
      reasons += fmt::format("{}{}: {}", reasons.empty() ? "" : "; ", name, p.reason);
      continue;
    }
    auto* b = new (std::nothrow) PrismBackend();
    if (b == nullptr) return nullptr;
    b->shared = context->shared;
    b->id = id;
    b->name = name;
    b->driver = std::move(p.driver);
    return b;
  }
  if (!reasons.empty() && !std::exchange(context->told_silent, true)) {
    quorvane::log::warn(kLogTarget,
                        "speech: no speech engine works, so nothing will be heard ({}). Every text the game would "
                        "say is still logged at debug level under quorvane::speech",
                        reasons);
  }
  return nullptr;
}

const char* prism_backend_name(PrismBackend* backend) { return backend == nullptr ? nullptr : backend->name.c_str(); }

std::uint64_t prism_backend_get_features(PrismBackend* backend) {
  if (backend == nullptr || !backend->driver || backend->lost) return 0;
  return backend->driver->features();
}

std::int32_t prism_backend_health(PrismBackend* backend) {
  if (backend == nullptr) return PRISM_ERROR_INVALID_PARAM;
  return backend->lost ? PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE : PRISM_OK;
}

std::int32_t prism_backend_speak(PrismBackend* backend, const char* text, bool interrupt) {
  if (text == nullptr) return PRISM_ERROR_INVALID_PARAM;
  if (!quorvane::base::is_valid_utf8(text)) return PRISM_ERROR_INVALID_UTF8;
  return call(backend, [&](Driver& d) { return d.speak(text, interrupt); });
}

std::int32_t prism_backend_stop(PrismBackend* backend) {
  return call(backend, [](Driver& d) { return d.stop(); });
}

std::int32_t prism_backend_is_speaking(PrismBackend* backend, bool* speaking) {
  if (speaking == nullptr) return PRISM_ERROR_INVALID_PARAM;
  return call(backend, [&](Driver& d) { return d.is_speaking(speaking); });
}

std::int32_t prism_backend_set_rate(PrismBackend* backend, float rate) {
  return call(backend, [&](Driver& d) { return unit_range(rate) ? d.set_rate(rate) : PRISM_ERROR_RANGE_OUT_OF_BOUNDS; });
}

std::int32_t prism_backend_get_rate(PrismBackend* backend, float* rate) {
  if (rate == nullptr) return PRISM_ERROR_INVALID_PARAM;
  return call(backend, [&](Driver& d) { return d.get_rate(rate); });
}

std::int32_t prism_backend_set_volume(PrismBackend* backend, float volume) {
  return call(backend,
              [&](Driver& d) { return unit_range(volume) ? d.set_volume(volume) : PRISM_ERROR_RANGE_OUT_OF_BOUNDS; });
}

std::int32_t prism_backend_set_voice(PrismBackend* backend, std::uint64_t index) {
  return call(backend, [&](Driver& d) { return d.set_voice(index); });
}

std::int32_t prism_backend_get_voice(PrismBackend* backend, std::uint64_t* index) {
  if (index == nullptr) return PRISM_ERROR_INVALID_PARAM;
  return call(backend, [&](Driver& d) { return d.get_voice(index); });
}

std::int32_t prism_backend_get_language(PrismBackend* backend, const char** language) {
  if (language == nullptr) return PRISM_ERROR_INVALID_PARAM;
  return call(backend, [&](Driver& d) { return d.language(language); });
}

std::int32_t prism_backend_count_voices(PrismBackend* backend, std::uint64_t* count) {
  if (count == nullptr) return PRISM_ERROR_INVALID_PARAM;
  return call(backend, [&](Driver& d) { return d.count_voices(count); });
}

std::int32_t prism_backend_get_voice_name(PrismBackend* backend, std::uint64_t index, const char** name) {
  if (name == nullptr) return PRISM_ERROR_INVALID_PARAM;
  return call(backend, [&](Driver& d) { return d.voice_name(index, name); });
}

std::int32_t prism_backend_get_voice_language(PrismBackend* backend, std::uint64_t index, const char** language) {
  if (language == nullptr) return PRISM_ERROR_INVALID_PARAM;
  return call(backend, [&](Driver& d) { return d.voice_language(index, language); });
}

void prism_backend_free(PrismBackend* backend) { delete backend; }

}  // extern "C"
