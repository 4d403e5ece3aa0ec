#include "audio/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace quorvane::audio::engine {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr std::size_t kDuckRoom = 32;
constexpr std::size_t kBusNameRoom = 64;

float clampf(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

template <typename F>
void set_status(VoiceStatus* s, F&& f) {
  if (s != nullptr) f(*s);
}

void mark_finished(VoiceStatus* s) {
  set_status(s, [](VoiceStatus& st) {
    st.live.store(false, std::memory_order_relaxed);
    st.finished.store(true, std::memory_order_relaxed);
  });
}

// Linear interpolation across a block: the value at fraction k / n between a and b.
inline float lerp(float a, float b, std::size_t k, float inv_n) { return a + (b - a) * (static_cast<float>(k) * inv_n); }

}  // namespace

Mixer::Mixer(std::uint32_t rate, CommandReceiver commands, std::shared_ptr<MixerClock> clock)
    : rate_(rate == 0 ? 1 : rate),
      frate_(static_cast<float>(rate_)),
      dt_(static_cast<float>(kBlockFrames) / static_cast<float>(rate_)),
      commands_(std::move(commands)),
      clock_(clock ? std::move(clock) : std::make_shared<MixerClock>(rate_)) {
  buses_.resize(kMaxBuses);
  for (auto& b : buses_) {
    b.name.reserve(kBusNameRoom);
    b.ducks.reserve(kDuckRoom);
    b.buffer.assign(kBlockSamples, 0.0f);
  }
  voices_.resize(kMaxVoices);
  for (auto& v : voices_) v.ear.allocate(rate_);
  mono_.assign(kBlockFrames, 0.0f);
  stereo_.assign(kBlockSamples, 0.0f);
  hrtf_in_.assign(kBlockFrames, 0.0f);
  hrtf_out_.assign(2 * kBlockFrames, 0.0f);
  master_buf_.assign(kBlockSamples, 0.0f);
  output_.assign(kBlockSamples, 0.0f);
  hrtf_ = make_hrtf_layer(rate_);
  limiter_ = dsp::Limiter{};
  for (const char* name : {"sfx", "music", "ui", "voice"}) bus(name);
}

Mixer::~Mixer() {
  while (count_ > 0) remove_at(count_ - 1);
  // Messages still waiting are freed with the channel.
}

std::size_t Mixer::bus(std::string_view name) {
  for (std::size_t i = 0; i < bus_count_; ++i) {
    if (buses_[i].name == name) return i;
  }
  if (bus_count_ == buses_.size() || name.size() > kBusNameRoom) return kNoBus;
  BusState& b = buses_[bus_count_];
  b.name.assign(name.data(), name.size());
  return bus_count_++;
}

const Voice* Mixer::find_voice(std::uint64_t id) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (voices_[i].id == id) return &voices_[i];
  }
  return nullptr;
}

Voice* Mixer::voice(std::uint64_t id) { return const_cast<Voice*>(find_voice(id)); }

void Mixer::release(Voice& v) {
  mark_finished(v.status);
  if (v.space.effect != nullptr && hrtf_) hrtf_->release(v.space.effect);
  v.space.effect = nullptr;
  v.status = nullptr;
  v.sound = nullptr;
  // The `VoiceSpec` (with the voice's share of its sound and status) is freed off the audio thread.
  commands_.done(v.message);
  v.message = nullptr;
}

void Mixer::remove_at(std::size_t index) {
  release(voices_[index]);
  const std::size_t last = count_ - 1;
  if (index != last) std::swap(voices_[index], voices_[last]);
  --count_;
}

// ---- one block -------------------------------------------------------------

void Mixer::render_block() {
  while (detail::Node* node = commands_.try_receive()) apply(node);
  for (std::size_t i = 0; i < bus_count_; ++i) {
    std::fill(buses_[i].buffer.begin(), buses_[i].buffer.end(), 0.0f);
    buses_[i].active = false;
  }
  const std::uint64_t block_start = clock_->frames.load(std::memory_order_relaxed);
  std::size_t i = 0;
  while (i < count_) {
    if (visit(voices_[i], block_start)) {
      ++i;
    } else {
      remove_at(i);  // the last voice moves into this slot and is visited next
    }
  }
  mix_master();
  clock_->frames.store(block_start + kBlockFrames, std::memory_order_relaxed);
}

void Mixer::fill(std::span<float> out, std::size_t channels) {
  const std::size_t c = std::max<std::size_t>(channels, 1);
  if (c > out.size()) return;
  const std::size_t frames = out.size() / c;
  for (std::size_t f = 0; f < frames; ++f) {
    if (read_ >= kBlockSamples) {
      render_block();
      read_ = 0;
    }
    const float l = output_[read_];
    const float r = output_[read_ + 1];
    read_ += 2;
    float* dst = out.data() + f * c;
    if (c == 1) {
      dst[0] = (l + r) / 2.0f;
    } else {
      dst[0] = l;
      dst[1] = r;
      for (std::size_t k = 2; k < c; ++k) dst[k] = 0.0f;
    }
  }
}

// ---- commands --------------------------------------------------------------

void Mixer::stop_voice(Voice& v, float fade) {
  if (v.stopping) return;
  v.stopping = true;
  if (!v.started || !(fade > 0.0f) || v.paused) {
    v.envelope = dsp::Ramp(0.0f);
    v.stop_frame = 0;
  } else {
    v.envelope.set(0.0f, fade);
  }
}

void Mixer::retarget_step(Voice& v) {
  const float r = v.kind == Voice::Kind::Sample && v.sound != nullptr
                      ? static_cast<float>(v.sound->rate) / frate_
                      : 1.0f;
  const float b = v.spatial ? std::exp2(-std::fabs(v.behind_pitch) * v.space.behind / 1200.0f) : 1.0f;
  float s = r * v.rate * std::exp2(v.pitch / 12.0f) * std::exp2(v.detune / 1200.0f) * b;
  // A pitch that is not a number must not stall or poison the read position.
  if (!std::isfinite(s)) s = r;
  v.step.target = s;
}

void Mixer::retarget_bus(BusState& b, float fade) {
  float m = 1.0f;
  for (const auto& d : b.ducks) m = std::fmin(m, d.level);
  b.effective.set(std::fmax(b.gain * m, 0.0f), fade);
}

namespace {
void build_filters(dsp::Biquad& left, dsp::Biquad& right, const FilterSpec& spec, float rate) {
  left = dsp::Biquad(*spec.kind, spec.cutoff, spec.q, spec.gain_db, rate);
  right = left;
}
void retune_filter(dsp::Biquad& f, const FilterSpec& spec, float cutoff, float rate) {
  f.kind = *spec.kind;
  f.cutoff = cutoff;
  f.q = spec.q;
  f.gain_db = spec.gain_db;
  f.update(rate);
}
}  // namespace

void Mixer::apply(detail::Node* node) {
  bool keep = false;
  std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::Play>) {
          keep = true;
          play(node);
        } else if constexpr (std::is_same_v<T, cmd::Stop>) {
          if (Voice* v = voice(c.id)) stop_voice(*v, c.fade);
        } else if constexpr (std::is_same_v<T, cmd::SetGain>) {
          if (Voice* v = voice(c.id)) v->gain.set(std::fmax(c.gain, 0.0f), std::fmax(c.fade, 0.0f));
        } else if constexpr (std::is_same_v<T, cmd::SetPitch> || std::is_same_v<T, cmd::SetRate> ||
                             std::is_same_v<T, cmd::SetDetune>) {
          if (Voice* v = voice(c.id)) {
            if constexpr (std::is_same_v<T, cmd::SetPitch>) v->pitch = c.semitones;
            if constexpr (std::is_same_v<T, cmd::SetRate>) v->rate = std::fmax(c.rate, 0.01f);
            if constexpr (std::is_same_v<T, cmd::SetDetune>) v->detune = c.cents;
            retarget_step(*v);
            v->step.set(v->step.target, std::fmax(c.ramp, 0.0f));
          }
        } else if constexpr (std::is_same_v<T, cmd::SetPaused>) {
          if (Voice* v = voice(c.id)) v->paused = c.paused;
        } else if constexpr (std::is_same_v<T, cmd::SetPan>) {
          if (Voice* v = voice(c.id)) {
            const float p = clampf(c.pan, -1.0f, 1.0f);
            if (!v->has_pan) {
              v->has_pan = true;
              v->pan = dsp::Ramp(p);
            } else {
              v->pan.set(p, std::fmax(c.ramp, 0.0f));
            }
          }
        } else if constexpr (std::is_same_v<T, cmd::SetPosition>) {
          if (Voice* v = voice(c.id); v != nullptr && v->spatial) {
            v->space.x = c.x;
            v->space.y = c.y;
            v->space.z = c.z;
          }
        } else if constexpr (std::is_same_v<T, cmd::SetFilter>) {
          if (Voice* v = voice(c.id)) {
            v->cutoff = dsp::Ramp(c.spec.cutoff);
            if (!c.spec.kind) {
              v->has_filter = false;
            } else if (v->has_filter) {
              retune_filter(v->filter_left, c.spec, c.spec.cutoff, frate_);
              retune_filter(v->filter_right, c.spec, c.spec.cutoff, frate_);
            } else {
              build_filters(v->filter_left, v->filter_right, c.spec, frate_);
              v->has_filter = true;
            }
          }
        } else if constexpr (std::is_same_v<T, cmd::RampFilter>) {
          if (Voice* v = voice(c.id)) {
            const float time = std::fmax(c.ramp, 0.0f);
            if (!c.spec.kind) {
              v->has_filter = false;
              v->cutoff = dsp::Ramp(c.spec.cutoff);
            } else if (v->has_filter) {
              const float c0 = v->filter_left.cutoff;
              retune_filter(v->filter_left, c.spec, c0, frate_);
              retune_filter(v->filter_right, c.spec, c0, frate_);
              v->cutoff = dsp::Ramp(c0);
              v->cutoff.set(c.spec.cutoff, time);
            } else {
              build_filters(v->filter_left, v->filter_right, c.spec, frate_);
              v->has_filter = true;
              v->cutoff = dsp::Ramp(c.spec.cutoff, c.spec.cutoff, time);
            }
          }
        } else if constexpr (std::is_same_v<T, cmd::SetTremolo>) {
          if (Voice* v = voice(c.id)) {
            v->tremolo_rate = std::fmax(c.rate, 0.0f);
            v->tremolo_depth.set(clampf(c.depth, 0.0f, 1.0f), std::fmax(c.ramp, 0.0f));
          }
        } else if constexpr (std::is_same_v<T, cmd::SetBusFilter>) {
          const std::size_t i = bus(c.bus);
          if (i != kNoBus) {
            BusState& b = buses_[i];
            if (!c.spec.kind) {
              b.has_filter = false;
            } else {
              build_filters(b.filter_left, b.filter_right, c.spec, frate_);
              b.has_filter = true;
            }
          }
        } else if constexpr (std::is_same_v<T, cmd::SetLoop>) {
          if (Voice* v = voice(c.id)) {
            v->looping = c.looping;
            if (v->kind == Voice::Kind::Sample && v->sound != nullptr) {
              const double s = v->sound->rate;
              const double f = static_cast<double>(v->sound->frames());
              v->loop_start = std::fmax(static_cast<double>(c.start) * s, 0.0);
              v->loop_end = c.end > 0.0f ? std::fmin(static_cast<double>(c.end) * s, f) : f;
            }
          }
        } else if constexpr (std::is_same_v<T, cmd::SetToneFrequency>) {
          if (Voice* v = voice(c.id); v != nullptr && v->kind == Voice::Kind::Tone) {
            v->frequency.set(std::fmax(c.frequency, 0.0f), std::fmax(c.ramp, 0.0f));
          }
        } else if constexpr (std::is_same_v<T, cmd::SetListener>) {
          listener_ = Listener{c.x, c.y, c.z, c.yaw};
        } else if constexpr (std::is_same_v<T, cmd::SetSpatial>) {
          spatial_ = c.config;
        } else if constexpr (std::is_same_v<T, cmd::SetBusGain>) {
          const std::size_t i = bus(c.bus);
          if (i != kNoBus) {
            BusState& b = buses_[i];
            b.gain = clampf(c.gain, 0.0f, 4.0f);
            b.mute_memory.reset();
            retarget_bus(b, std::fmax(c.fade, 0.001f));
          }
        } else if constexpr (std::is_same_v<T, cmd::SetBusMuted>) {
          const std::size_t i = bus(c.bus);
          if (i != kNoBus) {
            BusState& b = buses_[i];
            if (c.muted) {
              if (!b.mute_memory) b.mute_memory = b.gain;
              b.gain = 0.0f;
            } else if (b.mute_memory) {
              b.gain = *b.mute_memory;
              b.mute_memory.reset();
            }
            retarget_bus(b, std::fmax(c.fade, 0.001f));
          }
        } else if constexpr (std::is_same_v<T, cmd::DuckBus>) {
          const std::size_t i = bus(c.bus);
          if (i != kNoBus) {
            BusState& b = buses_[i];
            const float level = clampf(c.level, 0.0f, 1.0f);
            // Entries of one key are kept as their lowest level: the bus plays at the lowest level
            // asked for, and an unduck removes every entry of the key, so this is the same and
            // keeps the list within the room reserved for it.
            auto it = std::find_if(b.ducks.begin(), b.ducks.end(), [&](const DuckEntry& d) { return d.key == c.key; });
            if (it != b.ducks.end()) {
              it->level = std::fmin(it->level, level);
            } else if (b.ducks.size() < b.ducks.capacity()) {
              b.ducks.push_back(DuckEntry{c.key, level});
            }
            retarget_bus(b, std::fmax(c.fade, 0.001f));
          }
        } else if constexpr (std::is_same_v<T, cmd::UnduckBus>) {
          const std::size_t i = bus(c.bus);
          if (i != kNoBus) {
            BusState& b = buses_[i];
            std::erase_if(b.ducks, [&](const DuckEntry& d) { return d.key == c.key; });
            retarget_bus(b, std::fmax(c.fade, 0.001f));
          }
        } else if constexpr (std::is_same_v<T, cmd::StopAll>) {
          std::size_t only = kNoBus;
          if (c.bus) {
            only = bus(*c.bus);
            if (only == kNoBus) return;
          }
          for (std::size_t i = 0; i < count_; ++i) {
            if (only == kNoBus || voices_[i].bus == only) stop_voice(voices_[i], c.fade);
          }
        } else if constexpr (std::is_same_v<T, cmd::SetDynamics>) {
          const Dynamics& d = c.dynamics;
          // Settings that are not numbers keep their present values: a NaN here would silence
          // or poison every block from now on.
          if (std::isfinite(d.input_gain)) input_gain_ = d.input_gain;
          if (std::isfinite(d.threshold_db)) limiter_.threshold_db = d.threshold_db;
          limiter_.knee_db = std::isfinite(d.knee_db) ? std::fmax(d.knee_db, 0.0f) : limiter_.knee_db;
          limiter_.ratio = std::isfinite(d.ratio) ? std::fmax(d.ratio, 1.0f) : limiter_.ratio;
          limiter_.attack = std::isfinite(d.attack) ? std::fmax(d.attack, 0.0001f) : limiter_.attack;
          limiter_.release = std::isfinite(d.release) ? std::fmax(d.release, 0.001f) : limiter_.release;
          limiter_.envelope = 0.0f;
          limiter_.compute_makeup();
        } else if constexpr (std::is_same_v<T, cmd::SetMasterGain>) {
          master_.set(clampf(c.gain, 0.0f, 4.0f), std::fmax(c.fade, 0.001f));
        } else if constexpr (std::is_same_v<T, cmd::Shutdown>) {
          // The mixer renders for as long as the output calls it.
        }
      },
      node->command);
  if (!keep) commands_.done(node);
}

void Mixer::play(detail::Node* node) {
  auto& play = std::get<cmd::Play>(node->command);
  if (!play.spec) {
    commands_.done(node);
    return;
  }
  VoiceSpec& spec = *play.spec;
  VoiceStatus* status = spec.status.get();

  if (count_ == kMaxVoices) {
    std::size_t victim = kNoBus;
    for (std::size_t i = 0; i < count_; ++i) {
      if (!voices_[i].looping) {
        victim = i;
        break;
      }
    }
    if (victim == kNoBus) {
      mark_finished(status);
      commands_.done(node);
      return;
    }
    remove_at(victim);
  }
  const std::size_t bus_index = bus(spec.bus);
  if (bus_index == kNoBus) {
    mark_finished(status);
    commands_.done(node);
    return;
  }

  Voice& v = voices_[count_];
  {
    EarModel ear = std::move(v.ear);
    v = Voice{};
    v.ear = std::move(ear);
  }
  v.id = spec.id;
  v.bus = bus_index;
  v.status = status;
  v.message = node;

  const std::uint64_t frames_now = clock_->frames.load(std::memory_order_relaxed);
  const double now = static_cast<double>(frames_now) / static_cast<double>(rate_);
  const double requested = spec.start_at ? *spec.start_at : now + static_cast<double>(spec.delay);
  const double start = std::fmax(requested, now);
  v.start_frame = dsp::saturating_round<std::uint64_t>(start * static_cast<double>(rate_));
  set_status(status, [&](VoiceStatus& st) {
    st.start.store(start, std::memory_order_relaxed);
    st.live.store(true, std::memory_order_relaxed);
  });

  // The source.
  if (const auto* sample = std::get_if<Sample>(&spec.source)) {
    v.kind = Voice::Kind::Sample;
    v.sound = sample->sound.get();
    const double f = v.sound ? static_cast<double>(v.sound->frames()) : 0.0;
    const double s = v.sound ? static_cast<double>(v.sound->rate) : 0.0;
    v.loop_start = std::fmin(std::fmax(static_cast<double>(spec.loop_start) * s, 0.0), f);
    v.loop_end = spec.loop_end > 0.0f ? std::fmin(static_cast<double>(spec.loop_end) * s, f) : f;
    v.position = std::fmin(std::fmax(static_cast<double>(spec.start_offset) * s, 0.0), f);
    if (spec.duration) v.end = std::fmin(v.position + static_cast<double>(*spec.duration) * s, f);
  } else {
    if (const auto* tone = std::get_if<Tone>(&spec.source)) {
      v.kind = Voice::Kind::Tone;
      v.phase = 0.0f;
      v.frequency = dsp::Ramp(std::fmax(tone->frequency, 0.0f));
      v.waveform = tone->waveform;
    } else {
      v.kind = Voice::Kind::Noise;
      v.noise = dsp::Noise(std::get<NoiseSource>(spec.source).color);
    }
    if (spec.duration) v.end = std::fmax(static_cast<double>(*spec.duration), 0.0) * static_cast<double>(rate_);
  }

  v.spatial = spec.position.has_value();
  v.stereo = v.kind == Voice::Kind::Sample && v.sound != nullptr && v.sound->channels > 1 && !v.spatial;
  v.envelope = spec.fade_in > 0.0f ? dsp::Ramp(0.0f, 1.0f, spec.fade_in) : dsp::Ramp(1.0f);
  v.gain = dsp::Ramp(std::fmax(spec.gain, 0.0f));
  v.pitch = spec.pitch;
  v.detune = spec.detune;
  v.rate = std::fmax(spec.rate, 0.01f);
  v.behind_pitch = spec.behind_pitch;

  if (spec.filter.kind) {
    build_filters(v.filter_left, v.filter_right, spec.filter, frate_);
    v.has_filter = true;
    v.cutoff = dsp::Ramp(spec.filter.cutoff);
  } else {
    v.cutoff = dsp::Ramp(20000.0f);
  }
  if (spec.tremolo) {
    v.tremolo_rate = std::fmax(spec.tremolo->first, 0.0f);
    v.tremolo_depth = dsp::Ramp(clampf(spec.tremolo->second, 0.0f, 1.0f));
  }
  if (spec.pan) {
    v.has_pan = true;
    v.pan = dsp::Ramp(clampf(*spec.pan, -1.0f, 1.0f));
  }

  if (v.spatial) {
    SpatialState& sp = v.space;
    switch (spec.behind_cutoff.mode) {
      case BehindCutoff::Mode::Off: sp.behind_cutoff.reset(); break;
      case BehindCutoff::Mode::Hz: sp.behind_cutoff = spec.behind_cutoff.hz; break;
      case BehindCutoff::Mode::Default: sp.behind_cutoff = spatial_.behind_cutoff; break;
    }
    sp.distance = spec.distance ? *spec.distance : DistanceModel{};
    SpatialRender render = spec.render == SpatialRender::Default ? spatial_.default_render : spec.render;
    if (render == SpatialRender::Default) render = SpatialRender::Hrtf;
    if (render == SpatialRender::Hrtf) {
      if (hrtf_) sp.effect = hrtf_->acquire();
      sp.has_ear = sp.effect == nullptr;
    } else {
      sp.has_ear = render == SpatialRender::Binaural;
    }
    if (sp.has_ear) v.ear.reset(frate_);
    sp.muffle = dsp::Biquad(dsp::FilterKind::LowPass, 20000.0f, 0.5f, 0.0f, frate_);
    const auto& pos = *spec.position;
    sp.x = pos[0];
    sp.y = pos[1];
    sp.z = pos[2];
    const Placement p = engine::place(listener_, spatial_, sp.distance, sp.x, sp.y, sp.z);
    sp.gain = dsp::Ramp(p.gain);
    sp.dir_x = dsp::Ramp(p.direction[0]);
    sp.dir_y = dsp::Ramp(p.direction[1]);
    sp.dir_z = dsp::Ramp(p.direction[2]);
    sp.blend = dsp::Ramp(p.blend);
    sp.pan = dsp::Ramp(p.pan);
    sp.behind = p.behind;
  }
  retarget_step(v);
  v.step = dsp::Ramp(v.step.target);
  v.looping = spec.looping;
  v.linear_pan = spec.linear_pan;
  ++count_;
}

// ---- voices ----------------------------------------------------------------

bool Mixer::visit(Voice& v, std::uint64_t block_start) {
  const std::uint64_t block_end = block_start + kBlockFrames;
  if (v.start_frame >= block_end) return true;
  if (v.stop_frame && *v.stop_frame <= block_start) return false;
  if (v.paused && v.started) return true;

  const std::size_t offset =
      (!v.started && v.start_frame > block_start) ? static_cast<std::size_t>(v.start_frame - block_start) : 0;
  v.started = true;
  const std::size_t n = kBlockFrames - offset;
  const float inv_n = 1.0f / static_cast<float>(n);

  // Frames before the voice's start are never read except by an HRTF layer, which takes the
  // whole block; frames after an early end are cleared by the source.
  if (offset > 0) {
    if (v.stereo) {
      std::fill(stereo_.begin(), stereo_.begin() + 2 * offset, 0.0f);
    } else {
      std::fill(mono_.begin(), mono_.begin() + offset, 0.0f);
    }
  }

  bool ended = false;
  render_source(v, offset, ended);
  if (v.kind != Voice::Kind::Sample && v.end && *v.end <= static_cast<double>(v.rendered + n)) ended = true;
  v.rendered += n;

  // Envelope, gain and tremolo.
  const float env0 = v.envelope.value, gain0 = v.gain.value, depth0 = v.tremolo_depth.value;
  v.envelope.step(dt_);
  v.gain.step(dt_);
  v.tremolo_depth.step(dt_);
  const float env1 = v.envelope.value, gain1 = v.gain.value, depth1 = v.tremolo_depth.value;
  const bool tremolo = v.tremolo_rate > 0.0f && (depth0 > 0.0f || depth1 > 0.0f);
  const float twopi = 2.0f * kPi;
  const float tremolo_step = twopi * v.tremolo_rate / frate_;
  const std::size_t width = v.stereo ? 2 : 1;
  float* buf = v.stereo ? stereo_.data() : mono_.data();
  const bool flat = env0 == env1 && gain0 == gain1 && !tremolo;
  const float flat_gain = env0 * gain0;
  // A steady gain on a plain voice without a filter is applied by the placement, saving a pass.
  const bool carry = flat && !v.has_filter && !v.spatial;
  for (std::size_t k = 0; k < n && !carry; ++k) {
    float g;
    if (flat) {
      g = flat_gain;
    } else {
      g = lerp(env0, env1, k, inv_n) * lerp(gain0, gain1, k, inv_n);
      if (tremolo) {
        const float depth = lerp(depth0, depth1, k, inv_n);
        g *= 1.0f - depth * (0.5f - 0.5f * std::cos(v.tremolo_phase));
        v.tremolo_phase = std::fmod(v.tremolo_phase + tremolo_step, twopi);
        if (!(v.tremolo_phase >= 0.0f)) v.tremolo_phase = 0.0f;
      }
    }
    float* frame = buf + (offset + k) * width;
    for (std::size_t ch = 0; ch < width; ++ch) frame[ch] *= g;
  }

  // The voice filter.
  v.cutoff.step(dt_);
  if (v.has_filter) {
    if (std::fabs(v.filter_left.cutoff - v.cutoff.value) > 0.5f) {
      v.filter_left.cutoff = v.cutoff.value;
      v.filter_left.update(frate_);
      if (std::fabs(v.filter_right.cutoff - v.cutoff.value) > 0.01f) {
        v.filter_right.cutoff = v.cutoff.value;
        v.filter_right.update(frate_);
      }
    }
    if (v.stereo) {
      v.filter_left.run(stereo_.data() + 2 * offset, n, 2);
      v.filter_right.run(stereo_.data() + 2 * offset + 1, n, 2);
    } else {
      v.filter_left.run(mono_.data() + offset, n);
    }
  }

  BusState& b = buses_[v.bus];
  b.active = true;
  if (v.spatial) {
    place_spatial(v, b, offset);
  } else {
    place(v, offset, carry ? flat_gain : 1.0f);
  }

  if (ended) return false;
  if (v.stopping && v.envelope.time == 0.0f && v.envelope.value <= 0.0001f &&
      std::fabs(v.envelope.value - v.envelope.target) <= 1e-7f) {
    return false;
  }
  return true;
}

void Mixer::render_source(Voice& v, std::size_t offset, bool& ended) {
  const std::size_t n = kBlockFrames - offset;
  const float inv_n = 1.0f / static_cast<float>(n);
  const float step0 = v.step.value;
  v.step.step(dt_);
  const float step1 = v.step.value;

  if (v.kind == Voice::Kind::Tone) {
    const float f0 = v.frequency.value;
    v.frequency.step(dt_);
    const float f1 = v.frequency.value;
    float p = v.phase;
    for (std::size_t k = 0; k < n; ++k) {
      float value = 0.0f;
      switch (v.waveform) {
        case Waveform::Sine: value = std::sin(2.0f * kPi * p); break;
        case Waveform::Square: value = p < 0.5f ? 1.0f : -1.0f; break;
        case Waveform::Saw: value = 2.0f * p - 1.0f; break;
        case Waveform::Triangle: value = 4.0f * std::fabs(p - 0.5f) - 1.0f; break;
      }
      mono_[offset + k] = 0.5f * value;
      p += lerp(f0, f1, k, inv_n) * lerp(step0, step1, k, inv_n) / frate_;
      p -= std::floor(p);
      if (!(p >= 0.0f && p < 1.0f)) p = 0.0f;
    }
    v.phase = p;
    return;
  }
  if (v.kind == Voice::Kind::Noise) {
    for (std::size_t k = 0; k < n; ++k) mono_[offset + k] = 0.5f * v.noise.next();
    return;
  }

  const DecodedSound* snd = v.sound;
  const std::size_t frames = snd != nullptr ? snd->frames() : 0;
  if (frames == 0) {
    // Nothing to read, looping or not.
    ended = true;
    std::fill(v.stereo ? stereo_.begin() + 2 * offset : mono_.begin() + offset, v.stereo ? stereo_.end() : mono_.end(),
              0.0f);
    return;
  }
  const std::size_t chans = snd->channels;
  const float* data = snd->samples.data();
  const double fcount = static_cast<double>(frames);
  const double stop_at = v.end ? *v.end : fcount;
  const double wrap = std::fmax(std::fmin(v.loop_end, stop_at), v.loop_start + 1.0);
  // Loop points set after the start may lie anywhere; indices are kept far from the integer
  // limits (every index is limited to the sound's frames in the end anyway).
  constexpr double kFar = 9.0e15;
  const std::int64_t ls = dsp::saturating_cast<std::int64_t>(std::fmin(v.loop_start, kFar));
  const std::int64_t le = std::max(dsp::saturating_cast<std::int64_t>(std::fmin(wrap, kFar)), ls + 1);
  const std::int64_t last = static_cast<std::int64_t>(frames) - 1;
  // Frames [lo, hi] can be read directly: no loop wrap and no clamp applies to them.
  const std::int64_t hi = v.looping ? std::min(le - 1, last) : last;
  const float inv_chans = 1.0f / static_cast<float>(chans);
  double pos = v.position;

  auto index = [&](std::int64_t j) {
    if (v.looping && j >= le) j = ls + (j - ls) % (le - ls);
    return std::clamp<std::int64_t>(j, 0, last);
  };
  auto mono_at = [&](std::int64_t j) {
    const float* fr = data + static_cast<std::size_t>(j) * chans;
    if (chans == 1) return fr[0];
    float sum = 0.0f;
    for (std::size_t c = 0; c < chans; ++c) sum += fr[c];
    return sum * inv_chans;
  };
  auto cubic = [](float y0, float y1, float y2, float y3, float t) {
    const float c1 = 0.5f * (y2 - y0);
    const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float c3 = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
    return y1 + t * (c1 + t * (c2 + t * c3));
  };

  // Frames whose four neighbours lie inside [0, hi] and before the wrap or end need none of the
  // checks below; with a steady step they are rendered in runs. Same arithmetic, same result.
  const bool runs = step0 == step1 && (chans == 1 || v.stereo) && step0 > 0.0f;
  const double limit = std::fmin(v.looping ? wrap : stop_at, static_cast<double>(hi - 1));
  const double stepd = static_cast<double>(step0);
  std::size_t k = 0;
  while (k < n) {
    if (runs && pos >= 1.0 && pos < limit) {
      std::size_t m = std::min<std::size_t>(n - k, dsp::saturating_cast<std::size_t>((limit - pos) / stepd));
      if (m > 1) {
        --m;  // a frame's margin against rounding in the running sum
        float* dst = v.stereo ? stereo_.data() + 2 * (offset + k) : mono_.data() + offset + k;
        if (stepd == 1.0 && pos == std::trunc(pos)) {
          // Whole frames at the sound's own rate: the frames themselves.
          const float* src = data + static_cast<std::size_t>(pos) * chans;
          if (v.stereo) {
            for (std::size_t q = 0; q < m; ++q) {
              dst[2 * q] = src[q * chans];
              dst[2 * q + 1] = src[q * chans + 1];
            }
          } else {
            std::copy(src, src + m, dst);
          }
          pos += static_cast<double>(m);
        } else {
          for (std::size_t q = 0; q < m; ++q) {
            const std::size_t i = static_cast<std::size_t>(pos);
            const float t = static_cast<float>(pos - static_cast<double>(i));
            const float* f = data + (i - 1) * chans;
            if (v.stereo) {
              dst[2 * q] = t == 0.0f ? f[chans] : cubic(f[0], f[chans], f[2 * chans], f[3 * chans], t);
              dst[2 * q + 1] = t == 0.0f ? f[chans + 1] : cubic(f[1], f[chans + 1], f[2 * chans + 1], f[3 * chans + 1], t);
            } else {
              dst[q] = t == 0.0f ? f[1] : cubic(f[0], f[1], f[2], f[3], t);
            }
            pos += stepd;
          }
        }
        k += m;
        continue;
      }
    }
    if (v.looping) {
      if (pos >= wrap) pos = v.loop_start + std::fmod(pos - v.loop_start, wrap - v.loop_start);
    }
    // A read position lost to absurd loop points (a loop too short for doubles to tell apart)
    // ends the voice like reaching its end.
    if ((!v.looping && pos >= stop_at) || !std::isfinite(pos)) {
      ended = true;
      if (v.stereo) {
        std::fill(stereo_.begin() + 2 * (offset + k), stereo_.end(), 0.0f);
      } else {
        std::fill(mono_.begin() + offset + k, mono_.end(), 0.0f);
      }
      break;
    }
    // The read position is never negative, so truncation is the floor.
    const std::int64_t i = dsp::saturating_cast<std::int64_t>(std::fmin(pos, kFar));
    float t = static_cast<float>(pos - static_cast<double>(i));
    if (!(t >= 0.0f && t < 1.0f)) t = 0.0f;
    std::int64_t j0 = i - 1, j1 = i, j2 = i + 1, j3 = i + 2;
    if (!(j0 >= 0 && j3 <= hi)) {
      j0 = index(j0);
      j1 = index(j1);
      j2 = index(j2);
      j3 = index(j3);
    }
    const std::size_t at = offset + k;
    if (v.stereo) {
      const float* f0 = data + static_cast<std::size_t>(j0) * chans;
      const float* f1 = data + static_cast<std::size_t>(j1) * chans;
      const float* f2 = data + static_cast<std::size_t>(j2) * chans;
      const float* f3 = data + static_cast<std::size_t>(j3) * chans;
      stereo_[2 * at] = t == 0.0f ? f1[0] : cubic(f0[0], f1[0], f2[0], f3[0], t);
      stereo_[2 * at + 1] = t == 0.0f ? f1[1] : cubic(f0[1], f1[1], f2[1], f3[1], t);
    } else {
      // On a whole frame the cubic is the frame itself.
      mono_[at] = t == 0.0f ? mono_at(j1) : cubic(mono_at(j0), mono_at(j1), mono_at(j2), mono_at(j3), t);
    }
    pos += static_cast<double>(lerp(step0, step1, k, inv_n));
    ++k;
  }
  v.position = pos;
}

void Mixer::place(Voice& v, std::size_t offset, float g) {
  float* out = buses_[v.bus].buffer.data();
  constexpr float inv = 1.0f / static_cast<float>(kBlockFrames);
  float p0 = 0.0f, p1 = 0.0f;
  if (v.has_pan) {
    p0 = v.pan.value;
    v.pan.step(dt_);
    p1 = v.pan.value;
  }
  if (v.stereo) {
    if (!v.has_pan) {
      for (std::size_t i = offset; i < kBlockFrames; ++i) {
        out[2 * i] += stereo_[2 * i] * g;
        out[2 * i + 1] += stereo_[2 * i + 1] * g;
      }
      return;
    }
    for (std::size_t i = offset; i < kBlockFrames; ++i) {
      const float p = lerp(p0, p1, i, inv);
      out[2 * i] += stereo_[2 * i] * (g * std::fmin(1.0f - p, 1.0f));
      out[2 * i + 1] += stereo_[2 * i + 1] * (g * std::fmin(1.0f + p, 1.0f));
    }
    return;
  }
  if (!v.has_pan) {
    for (std::size_t i = offset; i < kBlockFrames; ++i) {
      const float s = mono_[i] * g;
      out[2 * i] += s;
      out[2 * i + 1] += s;
    }
    return;
  }
  if (v.linear_pan) {
    for (std::size_t i = offset; i < kBlockFrames; ++i) {
      const float p = lerp(p0, p1, i, inv);
      out[2 * i] += mono_[i] * (g * std::fmin(1.0f - p, 1.0f));
      out[2 * i + 1] += mono_[i] * (g * std::fmin(1.0f + p, 1.0f));
    }
    return;
  }
  if (p0 == p1) {
    const float a = (clampf(p0, -1.0f, 1.0f) + 1.0f) * kPi / 4.0f;
    const float l = g * std::cos(a), r = g * std::sin(a);
    for (std::size_t i = offset; i < kBlockFrames; ++i) {
      out[2 * i] += mono_[i] * l;
      out[2 * i + 1] += mono_[i] * r;
    }
    return;
  }
  for (std::size_t i = offset; i < kBlockFrames; ++i) {
    const float a = (clampf(lerp(p0, p1, i, inv), -1.0f, 1.0f) + 1.0f) * kPi / 4.0f;
    out[2 * i] += mono_[i] * (g * std::cos(a));
    out[2 * i + 1] += mono_[i] * (g * std::sin(a));
  }
}

void Mixer::place_spatial(Voice& v, BusState& b, std::size_t offset) {
  SpatialState& sp = v.space;
  constexpr float inv = 1.0f / static_cast<float>(kBlockFrames);
  const Placement p = engine::place(listener_, spatial_, sp.distance, sp.x, sp.y, sp.z);
  sp.behind = p.behind;

  if (v.behind_pitch != 0.0f) {
    retarget_step(v);
    v.step.time = 0.05f;
  }

  const float g0 = sp.gain.value;
  const float pan0 = sp.pan.value;
  sp.gain.set(p.gain, 0.02f);
  sp.dir_x.set(p.direction[0], 0.02f);
  sp.dir_y.set(p.direction[1], 0.02f);
  sp.dir_z.set(p.direction[2], 0.02f);
  sp.blend.set(p.blend, 0.02f);
  sp.pan.set(p.pan, 0.02f);
  for (dsp::Ramp* r : {&sp.gain, &sp.dir_x, &sp.dir_y, &sp.dir_z, &sp.blend, &sp.pan}) r->step(dt_);
  const float g1 = sp.gain.value;

  if (sp.behind_cutoff) {
    const float k = clampf(sp.behind, 0.0f, 1.0f);
    const float cutoff = 20000.0f * std::pow(*sp.behind_cutoff / 20000.0f, k);
    if (std::fabs(sp.muffle.cutoff - cutoff) > 0.01f) {
      sp.muffle.cutoff = cutoff;
      sp.muffle.update(frate_);
    }
    sp.muffle.run(mono_.data() + offset, kBlockFrames - offset);
  }

  float* out = b.buffer.data();
  if (sp.effect != nullptr && hrtf_) {
    std::copy(mono_.begin(), mono_.end(), hrtf_in_.begin());
    std::array<float, 3> dir{sp.dir_x.value, sp.dir_y.value, sp.dir_z.value};
    const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (!(len > 0.0001f)) {
      dir = {0.0f, 0.0f, -1.0f};
    } else {
      for (float& c : dir) c /= len;
    }
    hrtf_->apply(sp.effect, dir, sp.blend.value, hrtf_in_, hrtf_out_);
    for (std::size_t i = 0; i < kBlockFrames; ++i) {
      const float g = lerp(g0, g1, i, inv);
      out[2 * i] += hrtf_out_[i] * g;
      out[2 * i + 1] += hrtf_out_[kBlockFrames + i] * g;
    }
    return;
  }

  if (sp.has_ear) {
    EarModel& ear = v.ear;
    const std::size_t n = ear.left.size();
    const float k = spatial_.ear_distance / std::fmax(p.distance, 1.0f);
    const float F = p.forward * k, R = p.right * k, U = p.up * k;
    constexpr float half_head = 0.0762f;
    const float dl = std::sqrt(F * F + (R + half_head) * (R + half_head) + U * U);
    const float dr = std::sqrt(F * F + (R - half_head) * (R - half_head) + U * U);
    const float m = std::fmin(dl, dr);
    const float max_delay = static_cast<float>(n) - 2.0f;
    const float tl = clampf((dl - m) / 343.0f * frate_, 0.0f, max_delay);
    const float tr = clampf((dr - m) / 343.0f * frate_, 0.0f, max_delay);
    const float time = ear.initialised ? 0.02f : 0.0f;
    const float dl0 = ear.initialised ? ear.delay_left.value : tl;
    const float dr0 = ear.initialised ? ear.delay_right.value : tr;
    ear.delay_left.set(tl, time);
    ear.delay_right.set(tr, time);
    ear.delay_left.step(dt_);
    ear.delay_right.step(dt_);
    const float dl1 = ear.delay_left.value, dr1 = ear.delay_right.value;

    const float vlen = std::fmax(std::sqrt(F * F + R * R + U * U), 0.000001f);
    const float blend = sp.blend.value;
    auto shadow_cutoff = [&](float facing) {
      const float x = clampf((blend * facing + (1.0f - blend) + 1.0f) / 1.7071068f, 0.0f, 1.0f);
      return 20000.0f * x + 2250.656f * (1.0f - x);
    };
    const float cl = shadow_cutoff(0.7071068f * (F - R) / vlen);
    const float cr = shadow_cutoff(0.7071068f * (F + R) / vlen);
    if (std::fabs(ear.shadow_left.cutoff - cl) > 0.01f) {
      ear.shadow_left.cutoff = cl;
      ear.shadow_left.update(frate_);
    }
    if (std::fabs(ear.shadow_right.cutoff - cr) > 0.01f) {
      ear.shadow_right.cutoff = cr;
      ear.shadow_right.update(frate_);
    }

    const float fn = static_cast<float>(n);
    std::size_t w = ear.write;
    float* lline = ear.left.data();
    float* rline = ear.right.data();
    // The read point is never negative (delays stay below N), so truncation is the floor.
    auto tap = [&](const float* line, float delay) {
      float pos = static_cast<float>(w) - delay;
      if (pos < 0.0f) pos += fn;
      std::size_t i0 = dsp::saturating_cast<std::size_t>(pos);
      if (i0 >= n) i0 %= n;
      const std::size_t i1 = i0 + 1 == n ? 0 : i0 + 1;
      const float t = pos - static_cast<float>(i0);
      return line[i0] + (line[i1] - line[i0]) * t;
    };
    // Delayed taps first, then each ear's shadow filter over its block, then into the bus.
    float* taps_l = hrtf_out_.data();
    float* taps_r = hrtf_out_.data() + kBlockFrames;
    for (std::size_t i = offset; i < kBlockFrames; ++i) {
      lline[w] = mono_[i];
      rline[w] = mono_[i];
      taps_l[i] = tap(lline, lerp(dl0, dl1, i, inv));
      taps_r[i] = tap(rline, lerp(dr0, dr1, i, inv));
      w = w + 1 == n ? 0 : w + 1;
    }
    ear.shadow_left.run(taps_l + offset, kBlockFrames - offset);
    ear.shadow_right.run(taps_r + offset, kBlockFrames - offset);
    for (std::size_t i = offset; i < kBlockFrames; ++i) {
      const float g = lerp(g0, g1, i, inv);
      out[2 * i] += taps_l[i] * g;
      out[2 * i + 1] += taps_r[i] * g;
    }
    ear.write = w;
    ear.initialised = true;
    return;
  }

  const float pan1 = sp.pan.value;
  if (pan0 == pan1 && g0 == g1) {
    const float a = (clampf(pan0, -1.0f, 1.0f) + 1.0f) * kPi / 4.0f;
    const float l = g0 * std::cos(a), r = g0 * std::sin(a);
    for (std::size_t i = offset; i < kBlockFrames; ++i) {
      out[2 * i] += mono_[i] * l;
      out[2 * i + 1] += mono_[i] * r;
    }
    return;
  }
  for (std::size_t i = offset; i < kBlockFrames; ++i) {
    const float g = lerp(g0, g1, i, inv);
    const float a = (clampf(lerp(pan0, pan1, i, inv), -1.0f, 1.0f) + 1.0f) * kPi / 4.0f;
    out[2 * i] += mono_[i] * g * std::cos(a);
    out[2 * i + 1] += mono_[i] * g * std::sin(a);
  }
}

// ---- buses and master ------------------------------------------------------

void Mixer::mix_master() {
  constexpr float inv = 1.0f / static_cast<float>(kBlockFrames);
  std::fill(master_buf_.begin(), master_buf_.end(), 0.0f);
  for (std::size_t bi = 0; bi < bus_count_; ++bi) {
    BusState& b = buses_[bi];
    const float g0 = b.effective.value;
    b.effective.step(dt_);
    const float g1 = b.effective.value;
    if (!b.active) continue;
    float* buf = b.buffer.data();
    if (b.has_filter) {
      b.filter_left.run(buf, kBlockFrames, 2);
      b.filter_right.run(buf + 1, kBlockFrames, 2);
    }
    for (std::size_t i = 0; i < kBlockFrames; ++i) {
      const float g = lerp(g0, g1, i, inv);
      master_buf_[2 * i] += buf[2 * i] * g;
      master_buf_[2 * i + 1] += buf[2 * i + 1] * g;
    }
  }
  for (float& s : master_buf_) {
    s *= input_gain_;
    // One NaN or infinity in the limiter's envelope would silence the output for good.
    if (!std::isfinite(s)) s = 0.0f;
  }
  limiter_.process(master_buf_, frate_);
  const float m0 = master_.value;
  master_.step(dt_);
  const float m1 = master_.value;
  for (std::size_t i = 0; i < kBlockFrames; ++i) {
    const float g = lerp(m0, m1, i, inv);
    output_[2 * i] = master_buf_[2 * i] * g;
    output_[2 * i + 1] = master_buf_[2 * i + 1] * g;
  }
}

}  // namespace quorvane::audio::engine
