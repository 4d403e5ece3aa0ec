#include "audio/output.hpp"

#include "log/log.hpp"

#include <SDL2/SDL.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

namespace quorvane::audio::backend {
namespace {

constexpr std::string_view kTarget = "quorvane::audio::backend";
constexpr std::uint32_t kPreferredRate = 48000;
// How often the watch thread looks at the device, and how long a silent callback is tolerated.
constexpr auto kWatchInterval = std::chrono::milliseconds(100);
constexpr auto kStallLimit = std::chrono::seconds(2);

std::optional<SampleFormat> from_sdl(SDL_AudioFormat f) {
  switch (f) {
    case AUDIO_U8: return SampleFormat::U8;
    case AUDIO_S8: return SampleFormat::I8;
    case AUDIO_U16SYS: return SampleFormat::U16;
    case AUDIO_S16SYS: return SampleFormat::I16;
    case AUDIO_S32SYS: return SampleFormat::I32;
    case AUDIO_F32SYS: return SampleFormat::F32;
    default: return std::nullopt;
  }
}

ConfigRange range_of(const SDL_AudioSpec& spec) {
  ConfigRange r;
  r.channels = spec.channels;
  r.min_rate = r.max_rate = spec.freq > 0 ? static_cast<std::uint32_t>(spec.freq) : kPreferredRate;
  r.format = from_sdl(spec.format).value_or(SampleFormat::F32);
  return r;
}

// Frames for dt seconds at `rate`: rounded to nearest (halves away from zero); negative or
// invalid gives 0.
std::size_t frames_for(double dt, std::uint32_t rate) {
  const double frames = dt * static_cast<double>(rate);
  if (!(frames > 0)) return 0;
  return dsp::saturating_round<std::size_t>(frames);
}

void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

// The real-time priority the audio thread asks for: above every ordinary thread, below the
// kernel's interrupt threads (50), and within what desktops' rtkit grants by default (20).
constexpr int kRealtimePriority = 20;

const char* policy_name(int policy) {
  switch (policy & ~SCHED_RESET_ON_FORK) {
    case SCHED_FIFO: return "SCHED_FIFO";
    case SCHED_RR: return "SCHED_RR";
    case SCHED_OTHER: return "SCHED_OTHER";
#ifdef SCHED_BATCH
    case SCHED_BATCH: return "SCHED_BATCH";
#endif
#ifdef SCHED_IDLE
    case SCHED_IDLE: return "SCHED_IDLE";
#endif
    default: return "unknown";
  }
}

// Whether this process may take real-time scheduling without asking anyone: as root, or within a
// real-time priority limit of its own.
bool may_raise_itself() {
  if (::geteuid() == 0) return true;
  rlimit limit{};
  return ::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0;
}

}  // namespace

ThreadScheduling raise_audio_thread(bool ask_realtime) {
  ThreadScheduling got;
  got.asked_realtime = ask_realtime;
  const auto read = [&got] {
    sched_param param{};
    const int policy = ::sched_getscheduler(0);
    got.policy = policy >= 0 ? policy & ~SCHED_RESET_ON_FORK : -1;
    got.priority = ::sched_getparam(0, &param) == 0 ? param.sched_priority : 0;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    got.nice = errno == 0 ? nice : 0;
  };
  read();
  if (!ask_realtime || got.realtime()) return got;
  int priority = std::clamp(kRealtimePriority, ::sched_get_priority_min(SCHED_RR), ::sched_get_priority_max(SCHED_RR));
  // Without the privilege, a real-time limit of the user's own may still allow a lower priority.
  rlimit limit{};
  if (::geteuid() != 0 && ::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur > 0 && limit.rlim_cur < static_cast<rlim_t>(priority)) {
    priority = static_cast<int>(limit.rlim_cur);
  }
  sched_param param{};
  param.sched_priority = priority;
  // Round-robin among threads of equal priority, and never handed on to a process this thread
  // might start.
  if (::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) {
    got.raised = true;
  } else {
    got.refusal = errno;
    // Refused: at least the lowest nice value allowed, as SDL itself asks for without the hint.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (got.nice > -20) {
      for (int nice = -20; nice < got.nice; nice += 5) {
        if (::setpriority(PRIO_PROCESS, tid, nice) == 0) break;
      }
    }
  }
  read();
  return got;
}

std::string describe(const ThreadScheduling& got) {
  std::string text = got.realtime() ? fmt::format("{} priority {}", policy_name(got.policy), got.priority)
                                    : fmt::format("{} nice {}", policy_name(got.policy), got.nice);
  if (got.realtime() && !got.raised && got.asked_realtime) {
    text += " (given by the device layer)";
  } else if (got.refusal != 0) {
    text += fmt::format(" (real-time scheduling refused: {})", std::strerror(got.refusal));
  } else if (!got.asked_realtime && !got.realtime()) {
    text += " (real-time scheduling not asked for)";
  }
  return text;
}

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

std::optional<ProbedOutput> choose_config(const DeviceDescription& device) {
  if (!device.default_config) return std::nullopt;
  const ConfigRange& fallback = *device.default_config;
  const ConfigRange* choice = nullptr;
  std::uint32_t choice_rate = 0;
  std::uint64_t best = 0;
  if (device.supported) {
    for (const auto& r : *device.supported) {
      if (r.channels == 0) continue;
      std::uint32_t rate = kPreferredRate;
      if (r.min_rate > kPreferredRate) rate = r.min_rate;
      else if (r.max_rate < kPreferredRate) rate = r.max_rate;
      std::uint64_t score = rate > kPreferredRate ? rate - kPreferredRate : kPreferredRate - rate;
      if (r.channels != 2) score += 100000;
      if (r.format != SampleFormat::F32) score += 1000000;
      if (choice == nullptr || score < best) {
        choice = &r;
        choice_rate = rate;
        best = score;
      }
    }
  }
  ProbedOutput out;
  out.name = device.name;
  if (choice != nullptr) {
    out.config = StreamConfig{choice->channels, choice_rate};
    out.format = choice->format;
  } else {
    out.config = StreamConfig{fallback.channels, fallback.min_rate};
    out.format = fallback.format;
  }
  return out;
}

std::optional<DeviceDescription> describe_default_device() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::nullopt;
  struct Quit {
    ~Quit() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
  } quit;
  DeviceDescription desc;
  char* name = nullptr;
  SDL_AudioSpec spec{};
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
    desc.name = name != nullptr ? name : "";
    SDL_free(name);
    desc.default_config = range_of(spec);
  } else {
    // Drivers that cannot name their default device still open it; a driver that lists no
    // output device at all has nothing to open.
    const int count = SDL_GetNumAudioDevices(0);
    if (count == 0) return std::nullopt;
    SDL_AudioSpec first{};
    if (count > 0 && SDL_GetAudioDeviceSpec(0, 0, &first) == 0 && first.freq > 0 && first.channels > 0) {
      desc.default_config = range_of(first);
    } else {
      desc.default_config = ConfigRange{2, kPreferredRate, kPreferredRate, SampleFormat::F32};
    }
  }
  // SDL converts sample format and channel layout itself, so float stereo at the device's own
  // rate is always on offer; keeping the device's rate spares a resampling step.
  const ConfigRange& d = *desc.default_config;
  desc.supported = std::vector<ConfigRange>{d, ConfigRange{2, d.min_rate, d.max_rate, SampleFormat::F32}};
  return desc;
}

std::optional<ProbedOutput> probe_device() {
  auto desc = describe_default_device();
  if (!desc) return std::nullopt;
  return choose_config(*desc);
}

std::int16_t to_i16(float x) {
  if (std::isnan(x)) x = 0.0f;
  x = std::fmax(-1.0f, std::fmin(1.0f, x));
  return static_cast<std::int16_t>(x * 32767.0f);
}

std::uint16_t to_u16(float x) {
  if (std::isnan(x)) x = 0.0f;
  x = std::fmax(-1.0f, std::fmin(1.0f, x));
  return static_cast<std::uint16_t>((x * 0.5f + 0.5f) * 65535.0f);
}

// ---- silent outputs ---------------------------------------------------------------------------

std::thread start_paced(std::shared_ptr<SharedMixer> shared, std::shared_ptr<std::atomic<bool>> stop, double skew) {
  // A skew that is not a sensible speed plays in step with real time.
  if (!(skew > 0.1 && skew < 10.0)) skew = 1.0;
  try {
    return std::thread([shared = std::move(shared), stop = std::move(stop), skew] {
      name_thread("audio-paced");
      std::uint32_t rate = 0;
      StampClock stamp_now = &steady_seconds;
      {
        const std::lock_guard lock(shared->lock);
        if (shared->mixer) {
          rate = shared->mixer->rate();
          stamp_now = shared->mixer->clock().stamp_clock.load(std::memory_order_relaxed);
        }
      }
      if (rate == 0) rate = kPreferredRate;
      const auto start = std::chrono::steady_clock::now();
      // The schedule on the clock blocks are stamped with: block k is due when a device playing
      // `skew` seconds of sound a second reaches it. Stamping that, not the moment this thread
      // happened to wake, gives the mixer clock exactly the device's pace.
      const double stamp_start = stamp_now();
      if (stop->load()) return;
      const double block = static_cast<double>(engine::kBlockFrames) / rate;
      std::uint64_t count = 0;
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = now > start ? std::chrono::duration<double>(now - start).count() : 0.0;
        const double target = elapsed * skew + 0.05;
        while (static_cast<double>(count) * block < target) {
          {
            const std::lock_guard lock(shared->lock);
            if (shared->mixer) shared->mixer->render_block(stamp_start + static_cast<double>(count) * block / skew);
          }
          ++count;
        }
        // Blocks are rendered up to 50 ms ahead, so a wake-up every 40 ms still keeps what the
        // mixer reports (positions, voices ended) ahead of real time, for an eighth of the
        // wake-ups of a 5 ms step: without a device this thread is most of an idle game's cost.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        if (stop->load()) return;
      }
    });
  } catch (const std::system_error& e) {
    log::error(kTarget, "spawn paced audio thread: {}", e.what());
    log::flush();
    std::abort();
  }
}

Headless::Headless(std::unique_ptr<engine::Mixer> mixer, bool paced, double skew)
    : mixer_(std::make_shared<SharedMixer>()), stop_(std::make_shared<std::atomic<bool>>(false)) {
  mixer_->mixer = std::move(mixer);
  if (paced) thread_ = start_paced(mixer_, stop_, skew);
}

Headless::~Headless() {
  stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

void Headless::advance(double dt) {
  const std::lock_guard capture(capture_lock_);
  if (capture_) {
    auto samples = advance_capture(dt);
    capture_->insert(capture_->end(), samples.begin(), samples.end());
    return;
  }
  const std::lock_guard lock(mixer_->lock);
  if (!mixer_->mixer) return;
  std::size_t left = frames_for(dt, mixer_->mixer->rate());
  std::array<float, engine::kBlockSamples> scratch{};
  while (left > 0) {
    const std::size_t n = std::min(left, engine::kBlockFrames);
    mixer_->mixer->fill(std::span<float>(scratch.data(), n * 2), 2);
    left -= n;
  }
}

std::vector<float> Headless::advance_capture(double dt) {
  const std::lock_guard lock(mixer_->lock);
  if (!mixer_->mixer) return {};
  const std::size_t frames = frames_for(dt, mixer_->mixer->rate());
  std::vector<float> out(frames * 2, 0.0f);
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(frames - done, engine::kBlockFrames);
    mixer_->mixer->fill(std::span<float>(out.data() + done * 2, n * 2), 2);
    done += n;
  }
  return out;
}

void Headless::set_capture(bool on) {
  const std::lock_guard capture(capture_lock_);
  if (on) capture_.emplace();
  else capture_.reset();
}

std::vector<float> Headless::take_capture() {
  const std::lock_guard capture(capture_lock_);
  if (!capture_) return {};
  return std::exchange(*capture_, {});
}

// ---- the device -------------------------------------------------------------------------------

struct DeviceStream::State {
  std::unique_ptr<engine::Mixer> mixer;  // set once the stream plays; the callback owns it then
  SampleFormat format = SampleFormat::F32;
  std::size_t channels = 2;
  std::vector<float> scratch;  // 16-bit formats: storage only grows
  std::atomic<std::uint64_t> calls{0};
  // The audio thread's scheduling, read (and raised when asked) by the callback itself on its
  // first call and logged by the watch thread: the audio thread neither allocates nor logs.
  bool ask_realtime = true;
  bool scheduling_checked = false;  // the callback's own
  ThreadScheduling scheduling;      // written before `scheduling_ready` is set
  std::atomic<bool> scheduling_ready{false};
};

namespace {

void device_callback(void* user, Uint8* stream, int len) {
  auto* state = static_cast<DeviceStream::State*>(user);
  state->calls.fetch_add(1, std::memory_order_relaxed);
  if (!state->scheduling_checked) {
    state->scheduling_checked = true;
    state->scheduling = raise_audio_thread(state->ask_realtime);
    state->scheduling_ready.store(true, std::memory_order_release);
  }
  const auto bytes = static_cast<std::size_t>(len > 0 ? len : 0);
  if (!state->mixer) {
    if (state->format == SampleFormat::U16) {
      auto* out = reinterpret_cast<std::uint16_t*>(stream);
      for (std::size_t i = 0; i < bytes / 2; ++i) out[i] = 0x8000;  // unsigned silence is mid-range
    } else {
      std::memset(stream, 0, bytes);
    }
    return;
  }
  if (state->format == SampleFormat::F32) {
    state->mixer->fill(std::span<float>(reinterpret_cast<float*>(stream), bytes / sizeof(float)), state->channels);
    return;
  }
  const std::size_t count = bytes / 2;
  state->scratch.resize(count);
  std::fill(state->scratch.begin(), state->scratch.end(), 0.0f);
  state->mixer->fill(state->scratch, state->channels);
  if (state->format == SampleFormat::I16) {
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    for (std::size_t i = 0; i < count; ++i) out[i] = to_i16(state->scratch[i]);
  } else {
    auto* out = reinterpret_cast<std::uint16_t*>(stream);
    for (std::size_t i = 0; i < count; ++i) out[i] = to_u16(state->scratch[i]);
  }
}

}  // namespace

tl::expected<std::unique_ptr<DeviceStream>, std::string> start_device(
    const ProbedOutput& output, const std::function<std::unique_ptr<engine::Mixer>(std::uint32_t)>& make_mixer) {
  SDL_AudioFormat sdl_format = 0;
  switch (output.format) {
    case SampleFormat::F32: sdl_format = AUDIO_F32SYS; break;
    case SampleFormat::I16: sdl_format = AUDIO_S16SYS; break;
    case SampleFormat::U16: sdl_format = AUDIO_U16SYS; break;
    default: return tl::unexpected(fmt::format("unsupported sample format {}", format_name(output.format)));
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return tl::unexpected(fmt::format("build_output_stream: {}", SDL_GetError()));
  }
  std::unique_ptr<DeviceStream> stream(new DeviceStream());
  stream->state_ = std::make_unique<DeviceStream::State>();
  stream->state_->format = output.format;
  stream->state_->channels = std::max<std::size_t>(output.config.channels, 1);

  SDL_AudioSpec want{};
  want.freq = static_cast<int>(std::min<std::uint32_t>(output.config.rate, 1u << 30));
  want.format = sdl_format;
  want.channels = static_cast<Uint8>(std::min<std::uint16_t>(output.config.channels, 255));
  want.samples = static_cast<Uint16>(engine::kBlockFrames);
  want.callback = device_callback;
  want.userdata = stream->state_.get();
  // The audio thread is the one thread whose lateness is heard: the callback asks for real-time
  // scheduling for it, unless SDL's hint is set to 0 in the environment. SDL is asked too (through
  // rtkit on a desktop) only when this process has no real-time privilege of its own: on that path
  // SDL first caps the process's real-time CPU allowance, hard limit included, which a process
  // without the right to raise limits could not put back (past it the program is ended).
  stream->state_->ask_realtime = SDL_GetHintBoolean(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, SDL_TRUE) == SDL_TRUE;
  if (stream->state_->ask_realtime && !may_raise_itself()) {
    SDL_SetHintWithPriority(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1", SDL_HINT_DEFAULT);
  }
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    std::string error = fmt::format("build_output_stream: {}", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return tl::unexpected(std::move(error));
  }
  stream->id_ = id;
  SDL_PauseAudioDevice(id, 0);
  if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_PLAYING) {
    std::string error = fmt::format("play: {}", SDL_GetError());
    SDL_CloseAudioDevice(id);
    stream->id_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return tl::unexpected(std::move(error));
  }
  // The stream plays silence until the mixer is in place; from here on only the callback touches it.
  auto mixer = make_mixer(static_cast<std::uint32_t>(have.freq));
  SDL_LockAudioDevice(id);
  stream->state_->mixer = std::move(mixer);
  SDL_UnlockAudioDevice(id);
  try {
    stream->watcher_ = std::thread([s = stream.get()] {
      name_thread("audio-watch");
      s->watch();
    });
  } catch (const std::system_error&) {
    // Without the watch the device still plays; only a lost device goes unnoticed.
  }
  return stream;
}

void DeviceStream::watch() {
  std::unique_lock lock(lock_);
  std::uint64_t last_calls = state_->calls.load(std::memory_order_relaxed);
  auto last_change = std::chrono::steady_clock::now();
  bool scheduling_logged = false;
  while (!stopping_ && !fallback_) {
    wake_.wait_for(lock, kWatchInterval);
    if (stopping_ || fallback_) return;
    if (!scheduling_logged && state_->scheduling_ready.load(std::memory_order_acquire)) {
      scheduling_logged = true;
      log::info(kTarget, "audio: audio thread scheduling: {}", describe(state_->scheduling));
    }
    std::string reason;
    const auto status = SDL_GetAudioDeviceStatus(id_);
    const std::uint64_t calls = state_->calls.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (calls != last_calls) {
      last_calls = calls;
      last_change = now;
    }
    if (status == SDL_AUDIO_STOPPED) {
      reason = "the output device was removed";
    } else if (status == SDL_AUDIO_PAUSED) {
      reason = "the output stream was paused";
    } else if (now - last_change > kStallLimit) {
      reason = "the output stream stopped calling back";
    }
    if (!reason.empty()) {
      lock.unlock();
      fail(reason);
      return;
    }
  }
}

void DeviceStream::fail(const std::string& reason) {
  const std::lock_guard lock(lock_);
  if (stopping_ || fallback_ || id_ == 0) return;
  log::error(kTarget, "audio: stream error: {}", reason);
  SDL_CloseAudioDevice(id_);  // returns once the callback can no longer run
  fallback_ = std::make_unique<Headless>(std::move(state_->mixer), true);
}

bool DeviceStream::failed() const {
  const std::lock_guard lock(lock_);
  return fallback_ != nullptr;
}

DeviceStream::~DeviceStream() {
  {
    const std::lock_guard lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  if (id_ != 0) {
    if (!fallback_) SDL_CloseAudioDevice(id_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  fallback_.reset();
  state_.reset();
}

}  // namespace quorvane::audio::backend
