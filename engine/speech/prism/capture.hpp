#pragma once
// The capture backend: speaks nothing and records every call, so tests can check what was said
// and how. Chosen with QUORVANE_SPEECH=capture. Its behaviour (voices, features, failures, a hook
// that runs before each call) is set here for the backends created afterwards.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::speech::prism {
class Driver;
}

namespace quorvane::speech::prism::capture {

struct VoiceSpec {
  std::string name;
  std::optional<std::string> language;
};

struct Setup {
  std::string name = "capture";
  bool available = true;       // false: the best-backend search finds nothing
  bool library_fails = false;  // true: the library itself cannot start
  std::uint64_t features;      // defaults to every feature
  std::vector<VoiceSpec> voices;
  std::optional<std::uint64_t> current_voice = 0;
  // The backend's own language, spoken while no voice was chosen (unset: it cannot tell).
  std::optional<std::string> language;
  // While set and false, the voice list is still on its way: the voice features are not offered
  // and the backend says the list is pending (a speech server listing its voices slowly).
  std::function<bool()> voices_ready;
  // The voices come only when asked for (as a speech server's do): until request_voices, no voice
  // feature is offered; after it, voices_ready (if set) says when they have come.
  bool voices_on_request = false;
  // While the voice list is on its way, whether what is said waits for it (unset: all the while);
  // once false, the list still comes later, as a speech server's does after its hold.
  std::function<bool()> list_holds_speech;
  std::optional<float> rate = 0.5f;
  std::int32_t count_status = 0;                     // status of counting the voices
  std::optional<std::uint64_t> unreadable_name;      // this voice's name cannot be read
  std::optional<std::uint64_t> unreadable_language;  // this voice's language cannot be read
  std::int32_t speak_status = 0;
  std::int32_t set_voice_status = 0;
  // Runs at the start of every call with the call's name ("speak", "stop", "set_rate",
  // "set_volume", "set_voice", "get_voice", "get_rate", "features", "count_voices", ...).
  // Returning false makes the backend behave as one that stopped answering.
  std::function<bool(std::string_view call)> hook;
  // How long each text takes to be heard, for tests of what cuts what. Unset, every text is heard
  // the moment it is handed over, so nothing waits on it (the backend says it cannot tell). Set, a text waits its turn behind those
  // still being heard (unless it interrupts), and an interrupting text or a stop that comes while
  // one is still being heard records that text in its call's `cut`.
  std::function<std::chrono::milliseconds(std::string_view text)> speaking_time;

  Setup();
};

enum class Kind { Speak, Stop, Rate, Volume, Voice, Free, ListVoices };

struct Call {
  Kind kind;
  std::string backend;  // the instance's name
  std::string text;     // Speak
  bool interrupt = false;
  float value = 0.0f;       // Rate, Volume
  std::uint64_t index = 0;  // Voice
  std::string cut;          // Speak (interrupting) or Stop: the text it cut off before its end
};

// Replaces the setup for backends created from now on (already created ones keep theirs).
void configure(Setup setup);
// Restores the default setup and forgets every recorded call.
void reset();

std::vector<Call> calls();
std::vector<std::string> spoken();  // the texts of the Speak calls, in order
// Waits until the recorded calls satisfy the test, or the time runs out; returns the test's answer.
bool wait_for(const std::function<bool(const std::vector<Call>&)>& test, std::chrono::milliseconds limit);

// Used by the library.
bool library_fails();
const char* instance_name(const Driver& driver);

}  // namespace quorvane::speech::prism::capture
