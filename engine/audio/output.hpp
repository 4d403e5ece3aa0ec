#pragma once
// Output backends: what pulls frames out of the mixer.
//  - the audio device (SDL2): its callback owns the mixer and renders without a lock;
//  - the paced silent output: the thread "audio-paced" renders in real time and discards;
//  - the manual silent output: the frame loop advances it by each frame's time.
// The paced output is also the fall-back when the device cannot be used, at start or later.

#include "audio/mixer.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace quorvane::audio::backend {

// Sample formats a device layer can report. Streams are opened in F32, I16 and U16 only.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };
std::string_view format_name(SampleFormat format);

// One supported output configuration range of a device.
struct ConfigRange {
  std::uint16_t channels = 2;
  std::uint32_t min_rate = 48000;
  std::uint32_t max_rate = 48000;
  SampleFormat format = SampleFormat::F32;
};

// A stream configuration: channel count and rate (the buffer size is the device's default).
struct StreamConfig {
  std::uint16_t channels = 2;
  std::uint32_t rate = 48000;
};

// What the system tells about its default output device.
struct DeviceDescription {
  std::string name;  // empty when the device layer cannot tell it
  std::optional<ConfigRange> default_config;  // absent when unreadable (min_rate is the rate)
  std::optional<std::vector<ConfigRange>> supported;  // absent when the list cannot be read
};

// The device and the configuration chosen for it.
struct ProbedOutput {
  std::string name;
  StreamConfig config;
  SampleFormat format = SampleFormat::F32;
};

// The configuration for a described device, preferring 32-bit float, then two channels, then the
// rate nearest 48000 Hz; nothing when the default configuration cannot be read.
std::optional<ProbedOutput> choose_config(const DeviceDescription& device);

// The system's default output device as the device layer describes it; nothing when there is none.
std::optional<DeviceDescription> describe_default_device();
// describe_default_device, then choose_config.
std::optional<ProbedOutput> probe_device();

// Converts mixer output to 16-bit device samples. NaN becomes silence before the range limit.
std::int16_t to_i16(float x);
std::uint16_t to_u16(float x);

// What a thread got from the system scheduler.
struct ThreadScheduling {
  int policy = -1;    // SCHED_OTHER, SCHED_RR, ...; -1 when unreadable
  int priority = 0;   // the real-time priority (0 for the ordinary policies)
  int nice = 0;       // the nice value (what the ordinary policies weigh by)
  bool asked_realtime = false;
  bool raised = false;  // this thread's own request made it real-time (not SDL's, through rtkit)
  int refusal = 0;    // the errno of a refused request for real-time scheduling, 0 otherwise

  bool realtime() const { return priority > 0; }
};
// On the calling thread: asks for round-robin real-time scheduling when `ask_realtime` and the
// thread has none yet, falling back to the lowest nice value allowed when refused; returns what
// the thread then has. A refusal is harmless: the thread runs on as it was.
ThreadScheduling raise_audio_thread(bool ask_realtime);
// "SCHED_RR priority 20", "SCHED_OTHER nice -20 (real-time scheduling refused: ...)".
std::string describe(const ThreadScheduling& got);

// The mixer behind a lock, shared by a silent output and its paced thread.
struct SharedMixer {
  std::mutex lock;
  std::unique_ptr<engine::Mixer> mixer;
};

// A silent output: paced by its own thread, or advanced by the frame loop.
class Headless {
public:
  // make_headless: wraps the mixer; starts "audio-paced" when `paced` is set, rendering `skew`
  // seconds of sound per second (a device whose clock runs fast or slow).
  Headless(std::unique_ptr<engine::Mixer> mixer, bool paced, double skew = 1.0);
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // Renders dt seconds (rounded to whole frames) and discards them, or appends them to the
  // capture list while capturing.
  void advance(double dt);
  // Renders dt seconds and returns them as interleaved stereo.
  std::vector<float> advance_capture(double dt);
  // Turns capturing on (an empty list) or off (dropping what was captured).
  void set_capture(bool on);
  // The samples captured so far; the list starts empty again.
  std::vector<float> take_capture();

  bool paced() const { return thread_.joinable(); }
  const std::shared_ptr<SharedMixer>& mixer() const { return mixer_; }

private:
  std::shared_ptr<SharedMixer> mixer_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::mutex capture_lock_;
  std::optional<std::vector<float>> capture_;
  std::thread thread_;
};

// Starts the "audio-paced" thread: keeps rendered time 50 ms ahead of real time multiplied by
// `skew` (1: in step with real time), stamps each block with the time it is due on that schedule,
// and discards what it renders. Ends when `stop` is set.
std::thread start_paced(std::shared_ptr<SharedMixer> mixer, std::shared_ptr<std::atomic<bool>> stop,
                        double skew = 1.0);

// A running device stream. Its callback owns the mixer. A watch thread notices a device that goes
// away or stops calling back, logs "audio: stream error: {}" and moves the mixer (with its command
// channel and clock) to a paced silent output, so time and playback go on.
class DeviceStream {
public:
  ~DeviceStream();
  DeviceStream(const DeviceStream&) = delete;
  DeviceStream& operator=(const DeviceStream&) = delete;

  // Stops the device and carries on through the paced output; what the watch thread does when the
  // stream fails. Safe to call more than once and from any thread.
  void fail(const std::string& reason);
  // True once output has moved to the paced fall-back.
  bool failed() const;
  std::uint32_t device_id() const { return id_; }

  struct State;  // what the callback owns

private:
  friend tl::expected<std::unique_ptr<DeviceStream>, std::string> start_device(
      const ProbedOutput&, const std::function<std::unique_ptr<engine::Mixer>(std::uint32_t)>&);
  DeviceStream() = default;
  void watch();

  std::uint32_t id_ = 0;
  std::unique_ptr<State> state_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unique_ptr<Headless> fallback_;
  std::thread watcher_;
};

// Opens and starts the default device with the chosen configuration. The mixer is made (at the
// stream's rate) only once the stream exists, so on failure the caller still holds everything it
// would give the mixer. Errors: "unsupported sample format {}", "build_output_stream: {}",
// "play: {}".
tl::expected<std::unique_ptr<DeviceStream>, std::string> start_device(
    const ProbedOutput& output, const std::function<std::unique_ptr<engine::Mixer>(std::uint32_t)>& make_mixer);

// The output kept alive by the audio front end.
using Backend = std::variant<std::unique_ptr<DeviceStream>, std::unique_ptr<Headless>>;

}  // namespace quorvane::audio::backend
