/*
 * Implements the speech library's C interface. prism_init turns a backend order into a context;
 * the order comes from a registry or from QUORVANE_SPEECH. Backends are then probed in that order,
 * the first one that opens is wrapped, and each later call is forwarded to its Driver. Every
 * backend made from a context holds the context's Shared object, whose mutex guards the set of
 * backend ids that stopped answering. prism_registry_create_best skips those ids, and
 * prism_registry_create_better clears the speech-dispatcher id once a server answers again. The
 * file also sorts voice lists by language and preferred region.
 */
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
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace quorvane::speech::prism;

// prism_init copies ids into the context, so the registry may be released as soon as prism_init
// returns.
struct PrismRegistry {
  std::atomic<int> refs{1};
  std::vector<std::int32_t> ids;
};

// Each backend made from this context gets a copy of the shared pointer, so Shared outlives the
// context while any backend lives.
struct PrismContext {
  std::shared_ptr<Shared> shared;
  std::vector<std::int32_t> order;
  PrismAvailabilityCallback callback = nullptr;
  void* userdata = nullptr;
  // The search runs again once the window exists; a player without speech is told once.
  bool told_silent = false;
};

// The lost flag is read without the mutex; only the shared unresponsive set is guarded.
struct PrismBackend {
  std::shared_ptr<Shared> shared;
  std::int32_t id = 0;
  std::string name;
  std::unique_ptr<Driver> driver;
  // Set once a call ran past its time limit: every later call answers at once with status 20.
  bool lost = false;
};

namespace {

// Any id outside the three known ones, for example 7 from a registry, is named "unknown" in
// callbacks and logs.
const char* backend_name(std::int32_t id) {
  switch (id) {
    case PRISM_BACKEND_SPEECH_DISPATCHER: return "speech-dispatcher";
    case PRISM_BACKEND_ESPEAK_NG: return "espeak-ng";
    case PRISM_BACKEND_CAPTURE: return "capture";
    default: return "unknown";
  }
}

// Expects lowercased input and trims nothing, so " capture" with a leading space is rejected.
std::optional<std::int32_t> backend_id(const std::string& v) {
  if (v == "capture") return PRISM_BACKEND_CAPTURE;
  if (v == "speech-dispatcher" || v == "speechd") return PRISM_BACKEND_SPEECH_DISPATCHER;
  if (v == "espeak-ng" || v == "espeak") return PRISM_BACKEND_ESPEAK_NG;
  return std::nullopt;
}

// The order the environment asks for (one backend, or several separated by commas, best first),
// or the automatic one.
std::vector<std::int32_t> order_from_environment() {
  // The automatic order never includes capture; it can only be reached by asking for it.
  const std::vector<std::int32_t> automatic{PRISM_BACKEND_SPEECH_DISPATCHER, PRISM_BACKEND_ESPEAK_NG};
  const char* raw = std::getenv("QUORVANE_SPEECH");
  if (raw == nullptr) return automatic;
  // Lowercasing lets "ESPEAK" or "Speechd" match.
  const std::string v = quorvane::base::ascii_lower(raw);
  if (v.empty() || v == "auto") return automatic;
  // An empty order makes prism_registry_create_best return null without probing or warning.
  if (v == "none") return {};
  std::vector<std::int32_t> order;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = v.find(',', start);
    // For "capture,espeak": the first comma is at 7, giving "capture"; then start is 8 and no
    // comma follows, giving "espeak". A trailing comma yields an empty piece, which is rejected.
    const auto id = backend_id(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!id) {
      // One unknown piece throws away the pieces already parsed.
      quorvane::log::warn(kLogTarget, "speech: unknown QUORVANE_SPEECH value \"{}\"; choosing automatically", raw);
      return automatic;
    }
    order.push_back(*id);
    if (comma == std::string::npos) return order;
    start = comma + 1;
  }
}

// An unknown id gives a Probe without a driver, which prism_registry_create_best reports and
// records like any failed probe.
Probe probe(std::int32_t id, Shared& shared) {
  switch (id) {
    case PRISM_BACKEND_SPEECH_DISPATCHER: return open_speechd(shared);
    case PRISM_BACKEND_ESPEAK_NG: return open_espeak(shared);
    case PRISM_BACKEND_CAPTURE: return open_capture(shared);
    default: return Probe{nullptr, PRISM_ERROR_INVALID_PARAM, "unknown backend id"};
  }
}

// Sets both marks: the flag makes this backend refuse calls, and the shared set makes later
// best-backend searches skip the id.
void mark_lost(PrismBackend* b) {
  b->lost = true;
  std::lock_guard lock(b->shared->mutex);
  b->shared->unresponsive.insert(b->id);
}

// Runs one driver call, turning a backend that stops answering into a lasting status 20.
template <typename F>
std::int32_t call(PrismBackend* b, F&& f) {
  // The null check comes first, so a null backend is status 2 rather than 20.
  if (b == nullptr || !b->driver) return PRISM_ERROR_INVALID_PARAM;
  if (b->lost) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
  const std::int32_t status = f(*b->driver);
  // Responsiveness is checked even when the call returned PRISM_OK; a call that timed out is
  // reported as 20, whatever status it gave.
  if (!b->driver->responsive()) {
    mark_lost(b);
    return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
  }
  return status;
}

// Returns null if allocation fails; the probed driver is then destroyed along with p.
PrismBackend* make_backend(PrismContext* context, std::int32_t id, Probe p) {
  const char* name = backend_name(id);
  if (id == PRISM_BACKEND_CAPTURE) name = capture::instance_name(*p.driver);
  auto* b = new (std::nothrow) PrismBackend();
  if (b == nullptr) return nullptr;
  b->shared = context->shared;
  b->id = id;
  // The name is copied into the backend, so prism_backend_name stays valid while the backend
  // lives.
  b->name = name;
  b->driver = std::move(p.driver);
  return b;
}

}  // namespace

namespace quorvane::speech::prism {

// "pt-BR" and "en_US" give "pt" and "en"; a code without a separator is just lowercased whole.
std::string language_key(std::string_view code) {
  const auto cut = code.find_first_of("-_");
  return quorvane::base::ascii_lower(code.substr(0, cut));
}

namespace {

// Regional codes that come first within their language, best first.
// Plain constant arrays, never destroyed: the speech thread may still be ordering voices while
// the process runs its static destructors at exit.
struct Preference {
  const char* key;
  // A null entry ends the list early; "es" fills all four places.
  std::array<const char*, 4> codes;  // unused places empty
};
constexpr std::array<Preference, 3> preferred{{
    {"en", {"en-us", "en-gb", "en", nullptr}},
    {"pt", {"pt-br", "pt", "pt-pt", nullptr}},
    {"es", {"es", "es-es", "es-419", "es-mx"}},
}};

}  // namespace

std::string preferred_region(std::string_view code) {
  const std::string key = language_key(code);
  // A code that already carries a region is returned untouched. So is a bare key with no
  // preference entry, for example "fr".
  if (key.size() != code.size()) return std::string(code);
  for (const auto& p : preferred) {
    if (key != p.key) continue;
    // Written as a speech server expects a region: "en-US".
    std::string out = p.codes[0];
    const auto dash = out.find('-');
    if (dash != std::string::npos) {
      for (std::size_t i = dash + 1; i < out.size(); ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    }
    return out;
  }
  return std::string(code);
}

// Linear, case-sensitive search by exact name. With duplicate names the lowest index wins, and
// entries whose name lookup fails are skipped.
std::int32_t Driver::set_voice_name(const char* name) {
  std::uint64_t count = 0;
  if (const std::int32_t status = count_voices(&count); status != PRISM_OK) return status;
  for (std::uint64_t i = 0; i < count; ++i) {
    const char* listed = nullptr;
    if (voice_name(i, &listed) == PRISM_OK && listed != nullptr && std::strcmp(listed, name) == 0) return set_voice(i);
  }
  return PRISM_ERROR_VOICE_NOT_FOUND;
}

// A stable sort: voices of the same language key and rank keep their original relative order.
void order_voices(std::vector<VoiceEntry>& voices) {
  // A missing language becomes the empty string, and "en_GB" becomes "en-gb" so it compares with
  // the preference codes.
  const auto normal = [](const std::optional<std::string>& lang) {
    std::string s = lang ? quorvane::base::ascii_lower(*lang) : std::string();
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
  };
  // For a preferred language the rank is the code's place in its list, and an unlisted region
  // ranks after all listed ones: "en-gb" is 1, "en-au" is 3, "pt-pt" is 2. For other languages a
  // bare code ranks 0 and a regional one 1.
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
    // Languages are grouped in plain byte order of their keys.
    if (ka != kb) return ka < kb;
    return rank(a) < rank(b);
  });
}

}  // namespace quorvane::speech::prism

extern "C" {

// Zero-initialised, so every time limit means "use the default", the registry is null and
// autospawn is off.
PrismConfig prism_config_init(void) {
  PrismConfig c{};
  c.version = PRISM_CONFIG_VERSION;
  return c;
}

PrismContext* prism_init(const PrismConfig* config) {
  // A configuration not built with the current version is refused before anything is allocated.
  if (config == nullptr || config->version != PRISM_CONFIG_VERSION) return nullptr;
  std::vector<std::int32_t> order =
      config->registry != nullptr ? config->registry->ids : order_from_environment();
  const bool capture_only = order.size() == 1 && order.front() == PRISM_BACKEND_CAPTURE;
  // A failing capture library stops start-up only when capture is the sole backend asked for.
  if (capture_only && capture::library_fails()) return nullptr;
  auto* ctx = new (std::nothrow) PrismContext();
  if (ctx == nullptr) return nullptr;
  ctx->shared = std::make_shared<Shared>();
  Settings& s = ctx->shared->settings;
  // A zero leaves the default already held by Settings.
  if (config->call_timeout_ms != 0) s.call_timeout = std::chrono::milliseconds(config->call_timeout_ms);
  if (config->open_timeout_ms != 0) s.open_timeout = std::chrono::milliseconds(config->open_timeout_ms);
  if (config->audio_chunk_ms != 0) s.audio_chunk = std::chrono::milliseconds(config->audio_chunk_ms);
  if (config->voice_list_timeout_ms != 0) s.voice_list_timeout = std::chrono::milliseconds(config->voice_list_timeout_ms);
  if (config->voice_list_hold_ms != 0) s.voice_list_hold = std::chrono::milliseconds(config->voice_list_hold_ms);
  if (config->stall_limit_ms != 0) s.stall_limit = std::chrono::milliseconds(config->stall_limit_ms);
  if (config->seek_interval_ms != 0) s.seek_interval = std::chrono::milliseconds(config->seek_interval_ms);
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

// A null list with count 0 is accepted and gives an empty order.
PrismRegistry* prism_registry_create(const std::int32_t* backend_ids, std::size_t count) {
  if (backend_ids == nullptr && count != 0) return nullptr;
  auto* r = new (std::nothrow) PrismRegistry();
  if (r == nullptr) return nullptr;
  r->ids.assign(backend_ids, backend_ids + count);
  return r;
}

void prism_registry_release(PrismRegistry* registry) {
  // fetch_sub returns the previous count, so 1 means this was the last reference.
  if (registry != nullptr && registry->refs.fetch_sub(1) == 1) delete registry;
}

// Ids in the shared unresponsive set are skipped before probing, so the callback hears nothing
// about them.
PrismBackend* prism_registry_create_best(PrismContext* context) {
  if (context == nullptr) return nullptr;
  // Why each backend could not be used, for the warning when none can.
  std::string reasons;
  for (const std::int32_t id : context->order) {
    {
      std::lock_guard lock(context->shared->mutex);
      // The continue leaves the braced block, which releases the lock before the next probe.
      if (context->shared->unresponsive.count(id) != 0) continue;
    }
    Probe p = probe(id, *context->shared);
    const char* name = backend_name(id);
    // A failed capture probe has no driver, so it is reported under the generic name "capture".
    if (id == PRISM_BACKEND_CAPTURE && p.driver) name = capture::instance_name(*p.driver);
    if (context->callback != nullptr) context->callback(context->userdata, id, name, p.driver ? PRISM_OK : p.status);
    if (!p.driver) {
      quorvane::log::debug(kLogTarget, "speech: {} not available: {}", name, p.reason);
      // Builds text such as "speech-dispatcher: <reason>; espeak-ng: <reason>".
      reasons += fmt::format("{}{}: {}", reasons.empty() ? "" : "; ", name, p.reason);
      continue;
    }
    return make_backend(context, id, std::move(p));
  }
  // std::exchange returns the old flag, so the warning is given at most once per context. It is
  // also skipped when nothing was probed.
  if (!reasons.empty() && !std::exchange(context->told_silent, true)) {
    quorvane::log::warn(kLogTarget,
                        "speech: no speech engine works, so nothing will be heard ({}). Every text the game would "
                        "say is still logged at debug level under quorvane::speech",
                        reasons);
  }
  return nullptr;
}

PrismBackend* prism_registry_create_better(PrismContext* context, const PrismBackend* current) {
  if (context == nullptr) return nullptr;
  for (const std::int32_t id : context->order) {
    // The walk stops at the current backend's own id: only ids ranked before it are considered,
    // and all ids when current is null.
    if (current != nullptr && id == current->id) return nullptr;
    // Only a speech server can be looked for without waiting; the others were tried at start.
    if (id != PRISM_BACKEND_SPEECH_DISPATCHER) continue;
    Probe p = seek_speechd(*context->shared);
    if (!p.driver) continue;
    {
      std::lock_guard lock(context->shared->mutex);
      // Cleared so that later best-backend searches probe this server again.
      context->shared->unresponsive.erase(id);
    }
    if (context->callback != nullptr) context->callback(context->userdata, id, backend_name(id), PRISM_OK);
    return make_backend(context, id, std::move(p));
  }
  return nullptr;
}

const char* prism_backend_name(PrismBackend* backend) { return backend == nullptr ? nullptr : backend->name.c_str(); }

std::uint64_t prism_backend_get_features(PrismBackend* backend) {
  // A lost backend advertises no features at all.
  if (backend == nullptr || !backend->driver || backend->lost) return 0;
  return backend->driver->features();
}

std::int32_t prism_backend_health(PrismBackend* backend) {
  if (backend == nullptr || !backend->driver) return PRISM_ERROR_INVALID_PARAM;
  if (backend->lost) return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
  const std::int32_t status = backend->driver->poll();
  // PRISM_ERROR_BACKEND_BUSY and other statuses pass through without marking the backend lost.
  if (status == PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE || !backend->driver->responsive()) {
    mark_lost(backend);
    return PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE;
  }
  return status;
}

std::int32_t prism_backend_speak(PrismBackend* backend, const char* text, bool interrupt) {
  if (text == nullptr) return PRISM_ERROR_INVALID_PARAM;
  // Invalid UTF-8 is rejected before the backend is consulted, so even a lost backend answers 13
  // here.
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

std::int32_t prism_backend_has_begun(PrismBackend* backend, bool* begun) {
  if (begun == nullptr) return PRISM_ERROR_INVALID_PARAM;
  return call(backend, [&](Driver& d) { return d.has_begun(begun); });
}

std::int32_t prism_backend_is_pending(PrismBackend* backend, bool* pending) {
  if (pending == nullptr) return PRISM_ERROR_INVALID_PARAM;
  return call(backend, [&](Driver& d) { return d.is_pending(pending); });
}

std::int32_t prism_backend_set_rate(PrismBackend* backend, float rate) {
  // The range check runs inside call(), so a lost backend answers 20 even for an out-of-range
  // rate.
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

std::int32_t prism_backend_request_voices(PrismBackend* backend) {
  return call(backend, [](Driver& d) { return d.request_voices(); });
}

std::int32_t prism_backend_set_language(PrismBackend* backend, const char* language) {
  // Invalid UTF-8 gives PRISM_ERROR_INVALID_PARAM here, unlike speak's PRISM_ERROR_INVALID_UTF8.
  if (language == nullptr || !quorvane::base::is_valid_utf8(language)) return PRISM_ERROR_INVALID_PARAM;
  return call(backend, [&](Driver& d) { return d.set_language(language); });
}

std::int32_t prism_backend_set_voice_by_name(PrismBackend* backend, const char* name) {
  if (name == nullptr || !quorvane::base::is_valid_utf8(name)) return PRISM_ERROR_INVALID_PARAM;
  return call(backend, [&](Driver& d) { return d.set_voice_name(name); });
}

void prism_backend_take_unsaid(PrismBackend* backend, PrismUnsaidCallback callback, void* userdata) {
  // Asked of a backend that stopped answering, so not through call(), which refuses those.
  if (backend == nullptr || !backend->driver || callback == nullptr) return;
  // Each text pointer lives in the vector returned by take_unsaid, so it is valid only during its
  // callback.
  for (const Driver::Unsaid& u : backend->driver->take_unsaid()) callback(userdata, u.text.c_str(), u.interrupt);
}

// Destroys the driver. The Shared object survives while the context or other backends still hold
// it.
void prism_backend_free(PrismBackend* backend) { delete backend; }

}  // extern "C"
