#pragma once
// The inside of our speech library: what each backend implements, and how the library finds them.

#include "speech/prism/prism.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvane::speech::prism {

inline constexpr const char* kLogTarget = "quorvane::speech::prism";

// One voice as a backend lists it.
struct VoiceEntry {
  std::string name;
  std::optional<std::string> language;
  std::string id;  // the backend's own key for selecting it
};

// One backend instance. Only the speech thread calls it, one call at a time.
class Driver {
public:
  virtual ~Driver() = default;
  virtual std::uint64_t features() = 0;
  virtual bool responsive() { return true; }
  // PRISM_OK, PRISM_ERROR_BACKEND_BUSY (a call past its time limit still outstanding) or
  // PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE; a busy backend catches up here.
  virtual std::int32_t poll() { return responsive() ? PRISM_OK : PRISM_ERROR_BACKEND_ENTERED_UNDEFINED_STATE; }
  virtual std::int32_t speak(const char* text, bool interrupt) = 0;
  virtual std::int32_t stop() = 0;
  // Whether what it was given is still being heard; a backend that cannot tell says so.
  virtual std::int32_t is_speaking(bool* speaking) {
    *speaking = false;
    return PRISM_ERROR_NOT_IMPLEMENTED;
  }
  // Whether the last text handed over has begun to be heard; a backend that cannot tell says so.
  virtual std::int32_t has_begun(bool* begun) {
    *begun = false;
    return PRISM_ERROR_NOT_IMPLEMENTED;
  }
  // Whether the last text handed over still waits here for the engine to take it.
  virtual std::int32_t is_pending(bool* pending) {
    *pending = false;
    return PRISM_OK;
  }
  virtual std::int32_t set_rate(float rate) = 0;
  virtual std::int32_t get_rate(float* rate) = 0;
  virtual std::int32_t set_volume(float volume) = 0;
  virtual std::int32_t set_voice(std::uint64_t index) = 0;
  virtual std::int32_t get_voice(std::uint64_t* index) = 0;
  virtual std::int32_t language(const char** language) {
    (void)language;
    return PRISM_ERROR_NOT_IMPLEMENTED;
  }
  virtual std::int32_t request_voices() { return PRISM_ERROR_NOT_IMPLEMENTED; }
  virtual std::int32_t set_language(const char* language) {
    (void)language;
    return PRISM_ERROR_NOT_IMPLEMENTED;
  }
  // By default the listed voice of that name, through set_voice.
  virtual std::int32_t set_voice_name(const char* name);
  // Texts given but not said, once the backend stopped answering (see prism_backend_take_unsaid).
  struct Unsaid {
    std::string text;
    bool interrupt = false;
  };
  virtual std::vector<Unsaid> take_unsaid() { return {}; }
  virtual std::int32_t count_voices(std::uint64_t* count) = 0;
  virtual std::int32_t voice_name(std::uint64_t index, const char** name) = 0;
  virtual std::int32_t voice_language(std::uint64_t index, const char** language) = 0;
};

struct Settings {
  std::chrono::milliseconds call_timeout{1000};
  std::chrono::milliseconds open_timeout{1000};
  std::chrono::milliseconds audio_chunk{50};
  // A voice list asked for is taken whenever it comes while its connection lives; until
  // voice_list_timeout the daemon's silence while it lists does not count towards giving it up,
  // and what is said waits for it no longer than voice_list_hold.
  std::chrono::milliseconds voice_list_timeout{60000};
  std::chrono::milliseconds voice_list_hold{15000};
  std::chrono::milliseconds stall_limit{10000};
  std::chrono::milliseconds seek_interval{2000};
  bool allow_autospawn = false;
  std::string client_name = "quorvane";
};

// What a backend's probe gives: a driver, or the status saying why there is none.
struct Probe {
  std::unique_ptr<Driver> driver;
  std::int32_t status = PRISM_ERROR_BACKEND_NOT_AVAILABLE;
  std::string reason;
};

// Shared by a context and every backend created from it.
struct Shared {
  Settings settings;
  std::mutex mutex;
  std::set<std::int32_t> unresponsive;  // backends that stopped answering: never tried again
  std::shared_ptr<void> speechd_connection;  // one daemon connection per context, reused by every backend
  std::shared_ptr<void> speechd_seek;        // a look for the daemon in the background, if any
};

Probe open_speechd(Shared& shared);
// Never waits: a connection a background look made, else starts one (at most once per seek
// interval, and only when the daemon's socket exists) and reports none for now.
Probe seek_speechd(Shared& shared);
Probe open_espeak(Shared& shared);
Probe open_capture(Shared& shared);

// Orders a voice list so that taking the first voice of a language gives its common regional
// voice: American or British English before other English, Brazilian before European Portuguese,
// and a language's plain code before its other regions. Languages are grouped by code.
void order_voices(std::vector<VoiceEntry>& voices);

// The language key of a code: the part before the first "-" or "_", in lower case.
std::string language_key(std::string_view code);

// The code a backend that chooses its own voice is given for a language: a plain code gets the
// region that order_voices puts first (en-US, pt-BR, es), a code with a region stays as it is.
std::string preferred_region(std::string_view code);

// Helper threads still opening a speech-dispatcher connection that was given up on, or fetching its
// voice list (each ends when the daemon answers or closes; tests wait for them).
std::size_t openings_in_flight();

// Bytes of synthesised speech waiting on the espeak-ng output device (0 when it is closed).
std::uint32_t espeak_queued_bytes();

// True for a rate or volume the library accepts (0 to 1, never NaN).
inline bool unit_range(float v) { return v >= 0.0f && v <= 1.0f; }

}  // namespace quorvane::speech::prism
