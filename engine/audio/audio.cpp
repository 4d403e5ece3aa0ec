/*
 * Builds the output and the mixer, then turns each play, stop and volume call into a command sent
 * down one channel to the mixer. Before sending, play applies the front end's own limits. These
 * are a minimum interval per name, checked against last_start, and a cap on live voices per name,
 * counted in the live list of handles. Both lists sit in Lists behind their own mutexes. A null
 * lists_ marks a moved-from Audio, whose destructor sends nothing.
 */
#include "audio/audio.hpp"

#include "log/log.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

namespace quorvane::audio {
namespace {

constexpr std::string_view kTarget = "quorvane::audio";
// The live list is pruned of finished voices once it grows past this.
constexpr std::size_t kPruneAbove = 256;

// A fast uniform generator over [0, 1) for the play options' random variation.
float uniform01() {
  // Seeded once per thread from two random_device draws; a zero seed is replaced because xorshift
  // never leaves the zero state.
  static thread_local std::uint64_t state = [] {
    std::random_device rd;
    const std::uint64_t seed = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    return seed != 0 ? seed : 0x9E3779B97F4A7C15ull;
  }();
  // One 64-bit xorshift step, with shifts of 13, 7 and 17.
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  // The top 24 bits divided by 2^24: at most 0.99999994, never 1.
  return static_cast<float>(state >> 40) / static_cast<float>(1ull << 24);
}

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace

struct Audio::Lists {
  // Starts at 1, and fetch_add gives each play its own id even across threads.
  std::atomic<std::uint64_t> next_id{1};
  std::mutex live_lock;
  std::vector<VoiceHandle> live;
  // Pruning scans every handle, so the next scan waits until the list has doubled: many plays in
  // one frame (nothing has finished yet) then cost amortised constant time each.
  std::size_t prune_at = kPruneAbove;
  std::mutex last_lock;
  // std::less<> lets find take the string_view name without building a string.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> last_start;
  std::chrono::steady_clock::time_point (*now)() = steady_now;
};

// ---- voice handles ------------------------------------------------------------------------------

void VoiceHandle::stop_fade(float seconds) const { (void)commands.send(engine::cmd::Stop{id, seconds}); }

void VoiceHandle::set_gain(float gain, float seconds) const {
  (void)commands.send(engine::cmd::SetGain{id, gain, seconds});
}

// Clamped from below at 0.01; fmax also turns a NaN rate into 0.01.
void VoiceHandle::set_rate(float rate, float seconds) const {
  (void)commands.send(engine::cmd::SetRate{id, std::fmax(rate, 0.01f), seconds});
}

void VoiceHandle::set_paused(bool paused) const { (void)commands.send(engine::cmd::SetPaused{id, paused}); }

// ---- the front end ------------------------------------------------------------------------------

Audio Audio::with_rate(AudioMode mode, std::uint32_t rate) {
  // Device mode is built by with_device from a fresh probe, so rate only serves the silent
  // fall-back.
  if (mode == AudioMode::Device) return with_device(backend::probe_device(), rate);
  Audio audio;
  auto [sender, receiver] = engine::channel();
  audio.commands = std::move(sender);
  audio.lists_ = std::make_unique<Lists>();
  // Manual gets an unpaced silent output that the frame loop advances; Paced gets one that its own
  // thread keeps in real time.
  audio.start_silent(mode == AudioMode::Manual, rate, std::move(receiver));
  return audio;
}

Audio Audio::with_device(std::optional<backend::ProbedOutput> probed, std::uint32_t rate) {
  Audio audio;
  auto [sender, receiver] = engine::channel();
  audio.commands = std::move(sender);
  audio.lists_ = std::make_unique<Lists>();
  // Held in an optional so the device callback can move the receiver into its mixer, leaving the
  // optional empty.
  std::optional<CommandReceiver> pending(std::move(receiver));
  {
    if (probed) {
      std::shared_ptr<MixerClock> device_clock;
      // The callback is given the device's rate and builds the mixer and its clock at that rate,
      // not at rate.
      auto stream = backend::start_device(*probed, [&](std::uint32_t device_rate) {
        device_clock = std::make_shared<MixerClock>(device_rate);
        auto mixer = std::make_unique<Mixer>(device_rate, std::move(*pending), device_clock);
        pending.reset();
        return mixer;
      });
      if (stream) {
        log::info(kTarget, "audio: device {:?} at {} Hz, {} ch", probed->name, device_clock->rate,
                  probed->config.channels);
        audio.clock = std::move(device_clock);
        audio.backend_ = std::make_unique<backend::Backend>(std::move(*stream));
      } else {
        // The channel's receiving end is still ours: the silent output takes it, so every
        // command sent from now on still reaches a mixer.
        log::warn(kTarget, "audio: {}; running without a device", stream.error());
      }
    } else {
      log::warn(kTarget, "audio: no output device; running without one");
    }
  }
  // With no device stream, the paced silent output at rate is started instead.
  if (!audio.backend_) audio.start_silent(false, rate, std::move(*pending));
  return audio;
}

void Audio::start_silent(bool manual, std::uint32_t rate, CommandReceiver receiver) {
  // The mixer gets the same clock that time() reads.
  clock = std::make_shared<MixerClock>(rate);
  auto mixer = std::make_unique<Mixer>(rate, std::move(receiver), clock);
  manual_ = manual;
  backend_ = std::make_unique<backend::Backend>(std::make_unique<backend::Headless>(std::move(mixer), !manual));
}

Audio::Audio(Audio&&) noexcept = default;

Audio& Audio::operator=(Audio&& other) noexcept {
  if (this != &other) {
    this->~Audio();
    new (this) Audio(std::move(other));
  }
  return *this;
}

Audio::~Audio() {
  if (!lists_) return;  // moved from
  (void)commands.send(engine::cmd::Shutdown{});
}

void Audio::set_limit_clock(std::chrono::steady_clock::time_point (*now)()) { lists_->now = now; }

// A refused start (no sample, too soon, too many) sends nothing and records no start time.
std::optional<VoiceHandle> Audio::play(std::string_view name, PlayOpts opts) {
  auto sound = library.get(name);
  if (!sound) {
    log::warn(kTarget, "audio: no sample named {:?}", name);
    return std::nullopt;
  }
  if (opts.min_interval_ms > 0) {
    const std::lock_guard lock(lists_->last_lock);
    if (auto it = lists_->last_start.find(name); it != lists_->last_start.end()) {
      const auto now = lists_->now();
      // A clock that went backwards counts as 0 ms and refuses the start; with a minimum of 50 ms
      // and the last start 30 ms ago, since is 30 and nothing starts.
      const auto since = now > it->second
                             ? std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second).count()
                             : 0;
      if (since < static_cast<std::int64_t>(opts.min_interval_ms)) return std::nullopt;
    }
  }
  if (opts.max_instances > 0) {
    const std::lock_guard lock(lists_->live_lock);
    // Finished voices are dropped first, so only voices still sounding count.
    std::erase_if(lists_->live, [](const VoiceHandle& h) { return h.finished(); });
    std::size_t count = 0;
    for (const auto& h : lists_->live) {
      if (*h.name == name && !h.finished()) ++count;
    }
    // With max_instances 3 and three live voices of the name, a fourth is refused.
    if (count >= opts.max_instances) return std::nullopt;
  }

  const std::uint64_t id = lists_->next_id.fetch_add(1);
  const double now = clock->seconds();
  // An absolute start_at wins over delay; either way, a time already past starts now.
  double start = opts.start_at ? *opts.start_at : now + static_cast<double>(opts.delay);
  if (start < now) start = now;
  auto status = std::make_shared<VoiceStatus>(start);

  float pitch = opts.pitch;
  float gain = opts.gain;
  // Pitch moves by up to jitter semitones either way: pitch 0, jitter 2 and a draw of 0.75 give +1
  // semitone.
  if (opts.pitch_jitter > 0) pitch = opts.pitch + (2 * uniform01() - 1) * opts.pitch_jitter;
  // Gain jitter is a fraction: gain 1, jitter 0.1 and a draw of 0.25 give 0.95.
  if (opts.gain_jitter > 0) gain = opts.gain * (1 + (2 * uniform01() - 1) * opts.gain_jitter);

  auto spec = std::make_unique<VoiceSpec>();
  spec->start_at = opts.start_at;
  spec->bus = opts.bus;
  spec->duration = opts.duration;
  spec->pan = opts.pan;
  spec->position = opts.position;
  spec->source = engine::Sample{std::move(sound)};
  spec->filter = opts.filter;
  spec->status = status;
  spec->id = id;
  spec->tremolo = opts.tremolo;
  spec->behind_cutoff = opts.behind_cutoff;
  spec->distance = opts.distance;
  spec->render = opts.render;
  spec->gain = gain;
  spec->pitch = pitch;
  spec->detune = opts.detune;
  spec->rate = opts.rate;
  spec->loop_start = opts.loop_start;
  spec->loop_end = opts.loop_end;
  spec->start_offset = opts.start_offset;
  spec->delay = opts.delay;
  spec->fade_in = opts.fade_in;
  spec->behind_pitch = opts.behind_pitch;
  spec->looping = opts.looping;
  spec->linear_pan = opts.linear_pan;
  (void)commands.send(engine::cmd::Play{std::move(spec)});

  // Every named start is stamped, even without min_interval_ms, so a later limited play measures
  // from it.
  if (!name.empty()) {
    const std::lock_guard lock(lists_->last_lock);
    lists_->last_start.insert_or_assign(std::string(name), lists_->now());
  }

  VoiceHandle handle{commands, std::make_shared<const std::string>(name), std::move(status), id, opts.fade};
  {
    const std::lock_guard lock(lists_->live_lock);
    // Prunes only after the list passes prune_at: 257 handles over 256, with 200 left after
    // pruning, sets the next prune above 400.
    if (lists_->live.size() > lists_->prune_at) {
      std::erase_if(lists_->live, [](const VoiceHandle& h) { return h.finished(); });
      lists_->prune_at = std::max(kPruneAbove, 2 * lists_->live.size());
    }
    lists_->live.push_back(handle);
  }
  return handle;
}

void Audio::stop_named(std::string_view name, float fade) {
  const std::lock_guard lock(lists_->live_lock);
  for (const auto& h : lists_->live) {
    // Only voices in the live list can be stopped by name; each gets its own Stop with the same
    // fade.
    if (*h.name == name && !h.finished()) (void)commands.send(engine::cmd::Stop{h.id, fade});
  }
}

void Audio::stop_all(float fade) { (void)commands.send(engine::cmd::StopAll{std::nullopt, fade}); }
void Audio::stop_bus(std::string bus, float fade) { (void)commands.send(engine::cmd::StopAll{std::move(bus), fade}); }

void Audio::set_volume(std::string bus, float volume, float fade) {
  // fmax/fmin also turn NaN into a volume in range.
  volume = std::fmin(std::fmax(volume, 0.0f), 4.0f);
  // The name master goes to the master gain, not to a bus of that name.
  if (bus == "master") {
    (void)commands.send(engine::cmd::SetMasterGain{volume, fade});
  } else {
    (void)commands.send(engine::cmd::SetBusGain{std::move(bus), volume, fade});
  }
}

void Audio::set_spatial(const SpatialConfig& config) { (void)commands.send(engine::cmd::SetSpatial{config}); }

void Audio::set_dynamics(const Dynamics& dynamics) { (void)commands.send(engine::cmd::SetDynamics{dynamics}); }

backend::Headless* Audio::silent_output() {
  if (!backend_) return nullptr;
  if (auto* h = std::get_if<std::unique_ptr<backend::Headless>>(backend_.get())) return h->get();
  return nullptr;
}

void Audio::advance(double dt) {
  if (auto* h = headless()) h->advance(dt);
}

bool Audio::on_device() const {
  if (!backend_) return false;
  const auto* d = std::get_if<std::unique_ptr<backend::DeviceStream>>(backend_.get());
  // A device stream counts only while it exists and has not failed.
  return d != nullptr && *d && !(*d)->failed();
}

}  // namespace quorvane::audio
