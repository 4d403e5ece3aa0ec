// The mixer's command handling: one handler per command, in the order the commands are declared.
// Every handler runs on the audio thread at the start of a block and neither allocates nor frees.
#include "audio/mixer.hpp"

#include "audio/mixer_detail.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace quorvane::audio::engine {

using detail::build_filters;
using detail::clampf;
using detail::retune_filter;

void Mixer::apply(detail::Node* node) {
  std::visit(
      [&](const auto& c) {
        // Chosen at compile time for each alternative: a Play node goes to play, which decides
        // itself when to hand the node back; every other command is handled and then returned to
        // the queue through done at once.
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, cmd::Play>) {
          play(node);
        } else {
          on(c);
          commands_.done(node);
        }
      },
      node->command);
}

// ---- Play ------------------------------------------------------------------

void Mixer::play(detail::Node* node) {
  auto& message = std::get<cmd::Play>(node->command);
  // A Play with no spec starts nothing and its node is returned straight away.
  if (!message.spec) {
    commands_.done(node);
    return;
  }
  const VoiceSpec& spec = *message.spec;
  VoiceStatus* status = spec.status.get();
  // The bus is looked up only after make_room found a slot, so when every slot holds a looping
  // voice the result is kNoBus and the voice is refused like one on an unknown bus; its status is
  // marked finished so whoever holds it sees the end.
  const std::size_t bus_index = make_room() ? bus(spec.bus) : kNoBus;
  if (bus_index == kNoBus) {
    detail::mark_finished(status);
    commands_.done(node);
    return;
  }

  // The first free slot; count_ rises only at the end, so the voice joins the live range only once
  // it is fully set up.
  Voice& v = voices_[count_];
  {
    // The ear model is carried across the reset to Voice{} so its storage is kept, not freed or
    // rebuilt.
    EarModel ear = std::move(v.ear);
    v = Voice{};
    v.ear = std::move(ear);
  }
  v.id = spec.id;
  v.bus = bus_index;
  v.status = status;
  // The Play node stays with the voice instead of being returned through done here.
  v.message = node;

  const std::uint64_t frames_now = clock_->frames.load(std::memory_order_relaxed);
  const double now = static_cast<double>(frames_now) / static_cast<double>(rate_);
  // Example at 48000 Hz with the clock at 48000 frames (now 1.0 s): a delay of 0.5 gives a start
  // frame of 72000; a start_at of 0.8 is clamped to now, starts at frame 48000 and counts as a
  // late start, since 38400 < 48000.
  const double requested = spec.start_at ? *spec.start_at : now + static_cast<double>(spec.delay);
  const double start = std::fmax(requested, now);
  v.start_frame = dsp::saturating_round<std::uint64_t>(start * static_cast<double>(rate_));
  // Only an absolute start time is counted as late; a delay is always measured from now.
  if (spec.start_at && dsp::saturating_round<std::uint64_t>(requested * static_cast<double>(rate_)) < frames_now) {
    clock_->late_starts.fetch_add(1, std::memory_order_relaxed);
  }
  if (status != nullptr) status->start.store(start, std::memory_order_relaxed);

  // Order matters: start_shaping reads the kind and sound set by start_source, start_spatial needs
  // v.spatial from start_shaping, and retarget_step reads space.behind from start_spatial.
  start_source(v, spec);
  start_shaping(v, spec);
  if (v.spatial) start_spatial(v, spec);
  retarget_step(v);
  // The read step starts at its target with no glide.
  v.step = dsp::Ramp(v.step.target);
  v.looping = spec.looping;
  v.linear_pan = spec.linear_pan;
  ++count_;
}

// With every slot taken, the first voice that does not loop gives way; false when all loop.
bool Mixer::make_room() {
  if (count_ < kMaxVoices) return true;
  for (std::size_t i = 0; i < count_; ++i) {
    if (!voices_[i].looping) {
      remove_at(i);
      return true;
    }
  }
  return false;
}

void Mixer::start_source(Voice& v, const VoiceSpec& spec) {
  if (const auto* sample = std::get_if<Sample>(&spec.source)) {
    v.kind = Voice::Kind::Sample;
    v.sound = sample->sound.get();
    // Times in seconds become source frames. Example: an 88200-frame sound at 44100 Hz with a
    // loop_end of 0 loops up to frame 88200, and a start_offset of 3 s (132300) is clamped to
    // 88200. With no sound every bound is 0.
    const double f = v.sound ? static_cast<double>(v.sound->frames()) : 0.0;
    const double s = v.sound ? static_cast<double>(v.sound->rate) : 0.0;
    v.loop_start = std::fmin(std::fmax(static_cast<double>(spec.loop_start) * s, 0.0), f);
    v.loop_end = spec.loop_end > 0.0f ? std::fmin(static_cast<double>(spec.loop_end) * s, f) : f;
    v.position = std::fmin(std::fmax(static_cast<double>(spec.start_offset) * s, 0.0), f);
    if (spec.duration) v.end = std::fmin(v.position + static_cast<double>(*spec.duration) * s, f);
    return;
  }
  if (const auto* tone = std::get_if<Tone>(&spec.source)) {
    v.kind = Voice::Kind::Tone;
    v.phase = 0.0f;
    v.frequency = dsp::Ramp(std::fmax(tone->frequency, 0.0f));
    v.waveform = tone->waveform;
  } else {
    v.kind = Voice::Kind::Noise;
    v.noise = dsp::Noise(std::get<NoiseSource>(spec.source).color);
  }
  // For tones and noise the end is counted in output frames: 0.25 s at 48000 Hz gives 12000.
  if (spec.duration) v.end = std::fmax(static_cast<double>(*spec.duration), 0.0) * static_cast<double>(rate_);
}

// Envelope, gain, pitch, filter, tremolo and pan as the play command asks.
void Mixer::start_shaping(Voice& v, const VoiceSpec& spec) {
  v.spatial = spec.position.has_value();
  // Only a multi-channel sample that is not spatial plays as stereo.
  v.stereo = v.kind == Voice::Kind::Sample && v.sound != nullptr && v.sound->channels > 1 && !v.spatial;
  v.envelope = spec.fade_in > 0.0f ? dsp::Ramp(0.0f, 1.0f, spec.fade_in) : dsp::Ramp(1.0f);
  v.gain = dsp::Ramp(std::fmax(spec.gain, 0.0f));
  v.pitch = spec.pitch;
  v.detune = spec.detune;
  // The floor of 0.01 keeps the read step above zero.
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
}

// ---- voice commands --------------------------------------------------------

void Mixer::on(const cmd::Stop& c) {
  if (Voice* v = voice(c.id)) stop_voice(*v, c.fade);
}

void Mixer::on(const cmd::SetGain& c) {
  if (Voice* v = voice(c.id)) v->gain.set(std::fmax(c.gain, 0.0f), std::fmax(c.fade, 0.0f));
}

void Mixer::on(const cmd::SetPitch& c) {
  if (Voice* v = voice(c.id)) {
    v->pitch = c.semitones;
    retime_step(*v, c.ramp);
  }
}

void Mixer::on(const cmd::SetRate& c) {
  if (Voice* v = voice(c.id)) {
    v->rate = std::fmax(c.rate, 0.01f);
    retime_step(*v, c.ramp);
  }
}

void Mixer::on(const cmd::SetPaused& c) {
  if (Voice* v = voice(c.id)) v->paused = c.paused;
}

void Mixer::on(const cmd::SetDetune& c) {
  if (Voice* v = voice(c.id)) {
    v->detune = c.cents;
    retime_step(*v, c.ramp);
  }
}

void Mixer::on(const cmd::SetPan& c) {
  Voice* v = voice(c.id);
  if (v == nullptr) return;
  const float p = clampf(c.pan, -1.0f, 1.0f);
  // A voice with no pan yet takes the value at once rather than gliding from whatever its ramp
  // held.
  if (!v->has_pan) {
    v->has_pan = true;
    v->pan = dsp::Ramp(p);
  } else {
    v->pan.set(p, std::fmax(c.ramp, 0.0f));
  }
}

void Mixer::on(const cmd::SetPosition& c) {
  // Only spatial voices move; the moved flag makes place_spatial work out the placement again at
  // the next block.
  if (Voice* v = voice(c.id); v != nullptr && v->spatial) {
    v->space.x = c.x;
    v->space.y = c.y;
    v->space.z = c.z;
    v->space.moved = true;
  }
}

void Mixer::on(const cmd::SetFilter& c) {
  Voice* v = voice(c.id);
  if (v == nullptr) return;
  // Here the cutoff jumps to the new value; retuning an existing filter keeps its state, while a
  // voice without one gets a new pair.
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

// A filter that exists glides from its present cutoff; a new one starts at the target.
void Mixer::on(const cmd::RampFilter& c) {
  Voice* v = voice(c.id);
  if (v == nullptr) return;
  const float time = std::fmax(c.ramp, 0.0f);
  if (!c.spec.kind) {
    v->has_filter = false;
    v->cutoff = dsp::Ramp(c.spec.cutoff);
  } else if (v->has_filter) {
    // The left filter's present cutoff is the glide's starting point for both channels.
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

void Mixer::on(const cmd::SetTremolo& c) {
  if (Voice* v = voice(c.id)) {
    v->tremolo_rate = std::fmax(c.rate, 0.0f);
    v->tremolo_depth.set(clampf(c.depth, 0.0f, 1.0f), std::fmax(c.ramp, 0.0f));
  }
}

void Mixer::on(const cmd::SetBusFilter& c) {
  BusState* b = existing_or_new_bus(c.bus);
  if (b == nullptr) return;
  if (!c.spec.kind) {
    b->has_filter = false;
  } else {
    // A bus filter is always built anew, never retuned.
    build_filters(b->filter_left, b->filter_right, c.spec, frate_);
    b->has_filter = true;
  }
}

void Mixer::on(const cmd::SetLoop& c) {
  Voice* v = voice(c.id);
  if (v == nullptr) return;
  v->looping = c.looping;
  // Times are in seconds of the sound, an end of 0 or less meaning its last frame; for tones and
  // noise only the looping flag changes.
  if (v->kind == Voice::Kind::Sample && v->sound != nullptr) {
    const double s = v->sound->rate;
    const double f = static_cast<double>(v->sound->frames());
    v->loop_start = std::fmax(static_cast<double>(c.start) * s, 0.0);
    v->loop_end = c.end > 0.0f ? std::fmin(static_cast<double>(c.end) * s, f) : f;
  }
}

void Mixer::on(const cmd::SetToneFrequency& c) {
  // Ignored for any voice that is not a tone.
  if (Voice* v = voice(c.id); v != nullptr && v->kind == Voice::Kind::Tone) {
    v->frequency.set(std::fmax(c.frequency, 0.0f), std::fmax(c.ramp, 0.0f));
  }
}

// ---- mixer-wide commands ---------------------------------------------------

void Mixer::on(const cmd::SetListener& c) {
  listener_ = ListenerFrame(Listener{c.x, c.y, c.z, c.yaw});
  // Bumping the generation makes every spatial voice work out its placement again at its next
  // block.
  ++placement_generation_;
}

void Mixer::on(const cmd::SetSpatial& c) {
  spatial_ = c.config;
  ++placement_generation_;
}

void Mixer::on(const cmd::SetBusGain& c) {
  BusState* b = existing_or_new_bus(c.bus);
  if (b == nullptr) return;
  b->gain = clampf(c.gain, 0.0f, 4.0f);
  // A new gain clears the mute memory, so a later unmute keeps this gain. The fade is at least 1
  // ms, so the change always glides.
  b->mute_memory.reset();
  retarget_bus(*b, std::fmax(c.fade, 0.001f));
}

// Muting remembers the gain; unmuting brings it back. Muting twice keeps the first memory.
void Mixer::on(const cmd::SetBusMuted& c) {
  BusState* b = existing_or_new_bus(c.bus);
  if (b == nullptr) return;
  if (c.muted) {
    // Example: gain 0.8 muted keeps 0.8 and plays at 0; unmuted it is 0.8 again. Unmuting a bus
    // that was not muted changes no gain.
    if (!b->mute_memory) b->mute_memory = b->gain;
    b->gain = 0.0f;
  } else if (b->mute_memory) {
    b->gain = *b->mute_memory;
    b->mute_memory.reset();
  }
  retarget_bus(*b, std::fmax(c.fade, 0.001f));
}

void Mixer::on(const cmd::DuckBus& c) {
  BusState* b = existing_or_new_bus(c.bus);
  if (b == nullptr) return;
  const float level = clampf(c.level, 0.0f, 1.0f);
  // Entries of one key are kept as their lowest level: the bus plays at the lowest level asked
  // for, and an unduck removes every entry of the key, so this is the same and keeps the list
  // within the room reserved for it.
  auto it = std::find_if(b->ducks.begin(), b->ducks.end(), [&](const DuckEntry& d) { return d.key == c.key; });
  if (it != b->ducks.end()) {
    it->level = std::fmin(it->level, level);
  } else if (b->ducks.size() < b->ducks.capacity()) {
    b->ducks.push_back(DuckEntry{c.key, level});
  }
  retarget_bus(*b, std::fmax(c.fade, 0.001f));
}

void Mixer::on(const cmd::UnduckBus& c) {
  BusState* b = existing_or_new_bus(c.bus);
  if (b == nullptr) return;
  // Erasing in place needs no allocation.
  std::erase_if(b->ducks, [&](const DuckEntry& d) { return d.key == c.key; });
  retarget_bus(*b, std::fmax(c.fade, 0.001f));
}

void Mixer::on(const cmd::StopAll& c) {
  // kNoBus stands for every bus here; a named bus that does not resolve stops nothing.
  std::size_t only = kNoBus;
  if (c.bus) {
    only = bus(*c.bus);
    if (only == kNoBus) return;
  }
  for (std::size_t i = 0; i < count_; ++i) {
    if (only == kNoBus || voices_[i].bus == only) stop_voice(voices_[i], c.fade);
  }
}

void Mixer::on(const cmd::SetDynamics& c) {
  const Dynamics& d = c.dynamics;
  // Settings that are not numbers keep their present values: a NaN here would silence or poison
  // every block from now on.
  if (std::isfinite(d.input_gain)) input_gain_ = d.input_gain;
  if (std::isfinite(d.threshold_db)) limiter_.threshold_db = d.threshold_db;
  limiter_.knee_db = std::isfinite(d.knee_db) ? std::fmax(d.knee_db, 0.0f) : limiter_.knee_db;
  limiter_.ratio = std::isfinite(d.ratio) ? std::fmax(d.ratio, 1.0f) : limiter_.ratio;
  limiter_.attack = std::isfinite(d.attack) ? std::fmax(d.attack, 0.0001f) : limiter_.attack;
  limiter_.release = std::isfinite(d.release) ? std::fmax(d.release, 0.001f) : limiter_.release;
  // The limiter's envelope starts again from zero under the new settings.
  limiter_.envelope = 0.0f;
  limiter_.compute_makeup();
}

// Master gain is clamped to [0, 4] and glides over at least 1 ms.
void Mixer::on(const cmd::SetMasterGain& c) { master_.set(clampf(c.gain, 0.0f, 4.0f), std::fmax(c.fade, 0.001f)); }

// The mixer renders for as long as the output calls it.
void Mixer::on(const cmd::Shutdown&) {}

// ---- helpers ---------------------------------------------------------------

BusState* Mixer::existing_or_new_bus(std::string_view name) {
  const std::size_t i = bus(name);
  // Null when the name does not resolve; every caller then ignores the command.
  return i == kNoBus ? nullptr : &buses_[i];
}

void Mixer::stop_voice(Voice& v, float fade) {
  // A second stop, such as StopAll after Stop, neither restarts nor shortens the fade already
  // running.
  if (v.stopping) return;
  v.stopping = true;
  // A voice not yet started, a fade that is zero, negative or NaN, or a paused voice is silenced
  // at once.
  if (!v.started || !(fade > 0.0f) || v.paused) {
    v.envelope = dsp::Ramp(0.0f);
    v.stop_frame = 0;
  } else {
    v.envelope.set(0.0f, fade);
  }
}

// A new pitch, rate or detune glides the read step to its new value.
void Mixer::retime_step(Voice& v, float ramp) {
  retarget_step(v);
  // The step glides from its present value to the new target; a negative ramp counts as none.
  v.step.set(v.step.target, std::fmax(ramp, 0.0f));
}

void Mixer::retarget_step(Voice& v) {
  // r converts source frames to output frames. Example: a 44100 Hz sound at 48000 Hz, rate 1,
  // pitch +12: 0.91875 × 2 = 1.8375 source frames per output frame.
  const float r = v.kind == Voice::Kind::Sample && v.sound != nullptr ? static_cast<float>(v.sound->rate) / frate_
                                                                       : 1.0f;
  // The behind factor only ever lowers the pitch: with behind_pitch 100 cents, directly behind
  // (behind 1) it is 2^(-100/1200), about 0.944.
  const float b = v.spatial ? std::exp2(-std::fabs(v.behind_pitch) * v.space.behind / 1200.0f) : 1.0f;
  float s = r * v.rate * std::exp2(v.pitch / 12.0f) * std::exp2(v.detune / 1200.0f) * b;
  // A pitch that is not a number must not stall or poison the read position.
  if (!std::isfinite(s)) s = r;
  v.step.target = s;
}

void Mixer::retarget_bus(BusState& b, float fade) {
  float m = 1.0f;
  // Example: gain 0.8 with ducks at 0.5 and 0.3 gives 0.24; with no ducks the bus plays at its
  // gain.
  for (const auto& d : b.ducks) m = std::fmin(m, d.level);
  b.effective.set(std::fmax(b.gain * m, 0.0f), fade);
}

}  // namespace quorvane::audio::engine
