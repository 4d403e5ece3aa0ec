#pragma once
// Our speech library: a small C-style interface over the speech engines a Linux player may have.
// It picks the best available backend (speech-dispatcher, the path screen-reader users have
// configured; else espeak-ng synthesised in-process and played through its own SDL audio device;
// else none) and offers speaking, stopping, rate, volume and voice operations on it.
//
// Every function returns a status (0 success) or a value; none throws. The environment variable
// QUORVANE_SPEECH chooses one backend instead of the automatic order: "speech-dispatcher",
// "espeak-ng", "capture" (records every call for tests, speaks nothing) or "none".

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- status codes ---------------------------------------------------------------------------
// 17 is deliberately unused: callers treat it as an unknown status.
enum : std::int32_t {
  PRISM_OK = 0,
  PRISM_ERROR_NOT_INITIALIZED = 1,
  PRISM_ERROR_INVALID_PARAM = 2,
  PRISM_ERROR_NOT_IMPLEMENTED = 3,
  PRISM_ERROR_NO_VOICES = 4,
  PRISM_ERROR_VOICE_NOT_FOUND = 5,
  PRISM_ERROR_SPEAK_FAILURE = 6,
  PRISM_ERROR_MEMORY_FAILURE = 7,
  PRISM_ERROR_RANGE_OUT_OF_BOUNDS = 8,
  PRISM_ERROR_INTERNAL = 9,
  PRISM_ERROR_NOT_SPEAKING = 10,
  PRISM_ERROR_NOT_PAUSED = 11,
  PRISM_ERROR_ALREADY_PAUSED = 12,
  PRISM_ERROR_INVALID_UTF8 = 13,
  PRISM_ERROR_INVALID_OPERATION = 14,
  PRISM_ERROR_ALREADY_INITIALIZED = 15,
  PRISM_ERROR_BACKEND_NOT_AVAILABLE = 16,
  PRISM_ERROR_INVALID_AUDIO_FORMAT = 18,
  PRISM_ERROR_INTERNAL_BACKEND_LIMIT_EXCEEDED = 19,
  // The backend stopped answering (a call ran past its time limit); it stays unusable.
  PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE = 20,
  PRISM_ERROR_LIBRARY_LOAD_FAILED = 21,
  PRISM_ERROR_LIBRARY_INVALID = 22,
  PRISM_ERROR_INCOMPATIBLE_ABI = 23,
  // The backend has not yet answered a call that ran past its time limit: later calls wait
  // behind it (prism_backend_health only).
  PRISM_ERROR_BACKEND_BUSY = 24,
};

// ---- feature bits (prism_backend_get_features) -------------------------------------------------
enum : std::uint64_t {
  PRISM_FEATURE_SPEAK = 1ull << 0,
  PRISM_FEATURE_STOP = 1ull << 1,
  PRISM_FEATURE_INTERRUPT = 1ull << 2,
  PRISM_FEATURE_QUEUE = 1ull << 3,
  PRISM_FEATURE_SET_RATE = 1ull << 4,
  PRISM_FEATURE_GET_RATE = 1ull << 5,
  PRISM_FEATURE_SET_VOLUME = 1ull << 6,
  PRISM_FEATURE_LIST_VOICES = 1ull << 12,  // count, name and language of each voice
  PRISM_FEATURE_GET_VOICE = 1ull << 17,
  PRISM_FEATURE_SET_VOICE = 1ull << 21,
  // What is said waits for the voice list, still on its way (a speech server lists its voices
  // slowly, and answers nobody meanwhile): the three voice features above may be offered later.
  PRISM_FEATURE_VOICES_PENDING = 1ull << 24,
  // Making the voice list is slow and holds the backend up meanwhile, so it is made only when
  // asked for (prism_backend_request_voices); until then no voice feature is offered.
  PRISM_FEATURE_VOICES_ON_REQUEST = 1ull << 25,
  // The backend picks its own voice for a language (prism_backend_set_language).
  PRISM_FEATURE_SET_LANGUAGE = 1ull << 26,
  // The speech volume is the player's own setting (a speech server's, made for their screen
  // reader): it is left as it is.
  PRISM_FEATURE_PLAYER_VOLUME = 1ull << 27,
  // The backend is a server in another process, which can go away at any moment (killed, started
  // again): its health is worth asking now and then even while nothing is said, so that one that
  // went away is noticed at once.
  PRISM_FEATURE_SERVER = 1ull << 28,
  // The voice list asked for is still on its way, however long it takes, also once what is said
  // no longer waits for it (PRISM_FEATURE_VOICES_PENDING clear): asking for it again sends no
  // second request.
  PRISM_FEATURE_VOICES_COMING = 1ull << 29,
};

// ---- backend ids ------------------------------------------------------------------------------
enum : std::int32_t {
  PRISM_BACKEND_SPEECH_DISPATCHER = 1,
  PRISM_BACKEND_ESPEAK_NG = 2,
  PRISM_BACKEND_CAPTURE = 3,
};

struct PrismContext;
struct PrismBackend;
struct PrismRegistry;

// Told about each backend that the best-backend search probes: its id, its name and the status of
// the probe (0 when it can be used).
typedef void (*PrismAvailabilityCallback)(void* userdata, std::int32_t backend_id, const char* backend_name,
                                          std::int32_t status);

#define PRISM_CONFIG_VERSION 1u

struct PrismConfig {
  std::uint32_t version;  // PRISM_CONFIG_VERSION
  // Backends to try, in order; null means the automatic order. The context copies the list.
  PrismRegistry* registry;
  PrismAvailabilityCallback availability_callback;
  void* availability_userdata;
  // Time limit of one call to a backend that runs in another process (0: the default, 1000 ms).
  std::uint32_t call_timeout_ms;
  // Time limit for connecting to such a backend and for each of its first answers, which may take
  // three times it in all (0: the default, 1000 ms).
  std::uint32_t open_timeout_ms;
  // Length of the audio pieces handed to the output while synthesising (0: the default, 50 ms).
  std::uint32_t audio_chunk_ms;
  // Let the speech-dispatcher client start the daemon when none runs (off by default: a daemon
  // started by us on a machine without sound speaks nothing).
  bool allow_autospawn;
  // The client name a speech server is told (speech-dispatcher lists it); null or empty: "quorvane".
  const char* client_name;
  // How long such a backend's voice list, fetched apart from its speech, keeps the backend from
  // being given up for not answering (0: the default, 60000 ms). The list itself is kept whenever
  // it comes while the connection lives, also after what was said stopped waiting for it.
  std::uint32_t voice_list_timeout_ms;
  // How long such a backend may go without answering before it is given up (0: the default,
  // 10000 ms). A call past call_timeout_ms only stops being waited for: later calls queue behind
  // it. Time while its voice list is being made does not count.
  std::uint32_t stall_limit_ms;
  // Least time between two looks for a better backend (prism_registry_create_better; 0: the
  // default, 2000 ms).
  std::uint32_t seek_interval_ms;
  // How long what is said waits for that voice list at the most, each time it is asked for (0:
  // the default, 15000 ms; never longer than voice_list_timeout_ms): then it is said while the
  // list is still on its way.
  std::uint32_t voice_list_hold_ms;
};

PrismConfig prism_config_init(void);
// Null when the library cannot start (a null or unknown configuration).
PrismContext* prism_init(const PrismConfig* config);
void prism_shutdown(PrismContext* context);

// A list of backend ids in order of preference, reference-counted.
PrismRegistry* prism_registry_create(const std::int32_t* backend_ids, std::size_t count);
void prism_registry_release(PrismRegistry* registry);

// The first backend in the context's order that can actually be heard; null when none can.
PrismBackend* prism_registry_create_best(PrismContext* context);
// A backend ranked before `current` in the context's order (any, when null) that has come up
// since: never waits. A speech server is looked for in the background (its socket first, then
// its first answer), at most once per seek interval; a call finds it once it answered. One that
// stopped answering earlier may be taken back this way. Null until then.
PrismBackend* prism_registry_create_better(PrismContext* context, const PrismBackend* current);

const char* prism_backend_name(PrismBackend* backend);
std::uint64_t prism_backend_get_features(PrismBackend* backend);
// 0 while the backend answers; PRISM_ERROR_BACKEND_BUSY while a call it ran past its time limit
// with is still outstanding (ask again: the backend catches up with what waited, or is given up
// once it has not answered for the stall limit); PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE once
// it has stopped.
std::int32_t prism_backend_health(PrismBackend* backend);
std::int32_t prism_backend_speak(PrismBackend* backend, const char* text, bool interrupt);
std::int32_t prism_backend_stop(PrismBackend* backend);
// Whether anything given to the backend is still being heard (queued, being synthesised or
// playing). PRISM_ERROR_NOT_IMPLEMENTED from a backend that cannot tell: its speech is taken as
// heard as soon as it was handed over.
std::int32_t prism_backend_is_speaking(PrismBackend* backend, bool* speaking);
// Whether the last text handed over has begun to be heard (or is already over): false while it
// still waits its turn. PRISM_ERROR_NOT_IMPLEMENTED from a backend that cannot tell.
std::int32_t prism_backend_has_begun(PrismBackend* backend, bool* begun);
// Whether the last text handed over still waits inside the library for the backend to take it
// (behind its voice list, or behind a call it has not answered yet): it has neither begun nor got
// its place in the backend's queue. False from a backend that takes every text at once.
std::int32_t prism_backend_is_pending(PrismBackend* backend, bool* pending);
// Rates and volumes run from 0 to 1; anything else (NaN included) is PRISM_ERROR_RANGE_OUT_OF_BOUNDS.
std::int32_t prism_backend_set_rate(PrismBackend* backend, float rate);
std::int32_t prism_backend_get_rate(PrismBackend* backend, float* rate);
std::int32_t prism_backend_set_volume(PrismBackend* backend, float volume);
std::int32_t prism_backend_set_voice(PrismBackend* backend, std::uint64_t index);
std::int32_t prism_backend_get_voice(PrismBackend* backend, std::uint64_t* index);
// The language the backend speaks in while no voice was chosen through it (a speech server's own
// setting, which the player may have made for their screen reader); PRISM_ERROR_NOT_IMPLEMENTED
// from a backend that cannot tell. The string stays the library's until the backend is freed.
std::int32_t prism_backend_get_language(PrismBackend* backend, const char** language);
std::int32_t prism_backend_count_voices(PrismBackend* backend, std::uint64_t* count);
// The strings stay the library's until the backend is freed.
std::int32_t prism_backend_get_voice_name(PrismBackend* backend, std::uint64_t index, const char** name);
std::int32_t prism_backend_get_voice_language(PrismBackend* backend, std::uint64_t index, const char** language);
// Asks a backend with PRISM_FEATURE_VOICES_ON_REQUEST for its voice list; until it comes the
// features say PRISM_FEATURE_VOICES_COMING, and for a bounded while PRISM_FEATURE_VOICES_PENDING,
// during which what is said waits and follows it. Asked again while it comes, nothing more is
// asked of the engine and nothing waits again. PRISM_OK once asked (or when already listed);
// PRISM_ERROR_NOT_IMPLEMENTED from a backend that lists its voices at once.
std::int32_t prism_backend_request_voices(PrismBackend* backend);
// With PRISM_FEATURE_SET_LANGUAGE: the backend speaks the language (a code such as "pt-BR") in a
// voice of its own choosing.
std::int32_t prism_backend_set_language(PrismBackend* backend, const char* language);
// Selects a voice by its name. A speech server takes any name without telling whether it has
// such a voice; other backends answer PRISM_ERROR_VOICE_NOT_FOUND for a name they do not list.
std::int32_t prism_backend_set_voice_by_name(PrismBackend* backend, const char* name);
// Once a backend has stopped answering: hands over, oldest first, each text it was given but
// cannot have said (so another backend can say it), with its interrupt flag. A text the backend
// did take is never handed back.
typedef void (*PrismUnsaidCallback)(void* userdata, const char* text, bool interrupt);
void prism_backend_take_unsaid(PrismBackend* backend, PrismUnsaidCallback callback, void* userdata);
void prism_backend_free(PrismBackend* backend);

}  // extern "C"
