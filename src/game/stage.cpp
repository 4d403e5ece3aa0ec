/*
 * Plays a run's sounds locally and describes each action as a Cue with a per-voice id, so that a
 * partner's MirrorPlayer can copy it. A voice is always announced with CuePlay before any gain,
 * rate, pause or stop cue for its id. The mirror trusts nothing in a cue: it bounds every number,
 * accepts only library names or valid pack sources, and keeps a bounded list of voices by id.
 */
#include "game/stage.hpp"

#include "sound.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelmoran::game::stage {

namespace {

// Fixed 0.02 fade for every stage voice; music goes to the "music" bus and everything else to
// "sfx".
quorvane::audio::PlayOpts options(const PlaySpec& spec) {
  quorvane::audio::PlayOpts o;
  o.bus = spec.music ? "music" : "sfx";
  o.gain = spec.gain;
  o.rate = spec.rate;
  o.looping = spec.looping;
  o.fade = 0.02f;
  o.start_at = spec.start_at;
  return o;
}

// A rate change is sent as an engine command, and the result of the send is ignored.
void send_rate(const quorvane::audio::VoiceHandle& h, float rate, float ramp) {
  (void)h.commands.send(quorvane::audio::engine::cmd::SetRate{h.id, rate, ramp});
}

// Keeps a partner's value within [lo, hi]; NaN becomes the lower bound.
float within(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

}  // namespace

Stage::Stage(std::filesystem::path dir, CueSink sink) : dir_(std::move(dir)), sink_(std::move(sink)) {}

void Stage::emit(Cue cue) {
  if (sink_) sink_(cue);
}

std::uint32_t Stage::take_id() {
  const std::uint32_t id = next_id_;
  // After UINT32_MAX the counter wraps to 1, so 0 is skipped on wraparound.
  next_id_ = next_id_ == UINT32_MAX ? 1 : next_id_ + 1;
  return id;
}

// The id is taken even when the sound failed, but then no cue is sent. Later cues for that voice
// are also never sent, because its handle is empty.
Voice Stage::start(std::optional<quorvane::audio::VoiceHandle> handle, std::string src, const PlaySpec& spec) {
  const std::uint32_t id = take_id();
  if (handle) emit(Cue{CuePlay{id, std::move(src), spec.rate, spec.gain, spec.looping}});
  return Voice{std::move(handle), id};
}

Voice Stage::pack(quorvane::Ctx& ctx, const std::string& file, const PlaySpec& spec) {
  return start(sound::play_file(ctx, dir_, file, options(spec)), file, spec);
}

// Nothing is emitted here: the play cue goes into `untold` for the caller to send later. Unlike
// start, a failed play uses up no id.
Voice Stage::queue(quorvane::Ctx& ctx, const std::string& file, const PlaySpec& spec, Cue& untold) {
  auto handle = sound::play_file(ctx, dir_, file, options(spec));
  if (!handle) return Voice{};
  const std::uint32_t id = take_id();
  untold = Cue{CuePlay{id, file, spec.rate, spec.gain, spec.looping}};
  return Voice{std::move(handle), id};
}

// Stops at once and sends no cue, so a partner's copy of this voice keeps playing.
void Stage::drop(const Voice& voice) {
  if (voice.handle) voice.handle->stop_fade(0.0f);
}

Voice Stage::asset(quorvane::Ctx& ctx, const std::string& name, const PlaySpec& spec) {
  // The "@" prefix tells the mirror to take the name from the library rather than from the pack
  // folder.
  return start(sound::play_with(ctx, name, options(spec)), "@" + name, spec);
}

void Stage::set_gain(const std::optional<Voice>& voice, float gain, float ramp) {
  if (!voice || !voice->handle) return;
  voice->handle->set_gain(gain, ramp);
  emit(Cue{CueGain{voice->id, gain, ramp}});
}

void Stage::stop(std::optional<Voice> voice, float fade) {
  if (!voice || !voice->handle) return;
  voice->handle->stop_fade(fade);
  emit(Cue{CueStop{voice->id, fade}});
}

void Stage::set_rate(const std::optional<Voice>& voice, float rate, float ramp) {
  if (!voice || !voice->handle) return;
  send_rate(*voice->handle, rate, ramp);
  emit(Cue{CueRate{voice->id, rate, ramp}});
}

void Stage::set_paused(const std::optional<Voice>& voice, bool paused) {
  if (!voice || !voice->handle) return;
  voice->handle->set_paused(paused);
  emit(Cue{CuePause{voice->id, paused}});
}

// ---- the partner's side -------------------------------------------------------------------------

MirrorPlayer::MirrorPlayer(std::filesystem::path dir) : dir_(std::move(dir)) {}

// Replaced entries are skipped, so cues reach only the newest voice under an id.
MirrorPlayer::Entry* MirrorPlayer::find(std::uint32_t id) {
  for (auto& e : voices_) {
    if (e.id == id && !e.replaced) return &e;
  }
  return nullptr;
}

bool MirrorPlayer::has(std::uint32_t id) const {
  return std::any_of(voices_.begin(), voices_.end(), [&](const Entry& e) { return e.id == id && !e.replaced; });
}

void MirrorPlayer::apply(quorvane::Ctx& ctx, const Cue& cue) {
  if (const auto* play = std::get_if<CuePlay>(&cue.value)) {
    if (play->src.empty()) return;
    quorvane::audio::PlayOpts o;
    o.bus = "partner";
    // Bounds: gain from 0 to 4 and rate from 0.01 to 8. NaN becomes the lower bound.
    o.gain = within(play->gain, 0.0f, 4.0f);
    o.rate = within(play->rate, 0.01f, 8.0f);
    o.looping = play->looping;
    o.fade = 0.02f;
    std::optional<quorvane::audio::VoiceHandle> handle;
    if (play->src.front() == '@') {
      handle = sound::play_with(ctx, play->src.substr(1), o);
    } else if (valid_pack_source(play->src)) {
      handle = sound::play_file(ctx, dir_, play->src, o);
    }
    if (!handle) return;
    // Finished voices are removed before the new one is counted, so only live voices count against
    // kMaxVoices.
    std::erase_if(voices_, [](const Entry& e) { return e.handle.finished(); });
    // A handle already under this id is let go without stopping its sound, but stays counted
    // (and reachable by stop_all) until it ends.
    if (Entry* old = find(play->id)) old->replaced = true;
    voices_.push_back(Entry{play->id, false, std::move(*handle)});
    // Past the cap, the oldest entries are faded out and dropped first.
    while (voices_.size() > kMaxVoices) {
      voices_.front().handle.stop_fade(0.02f);
      voices_.pop_front();
    }
    return;
  }
  if (const auto* stop = std::get_if<CueStop>(&cue.value)) {
    for (auto it = voices_.begin(); it != voices_.end(); ++it) {
      // Stops only the newest voice under the id. A replaced voice stays in the list until it
      // finishes or stop_all runs.
      if (it->id == stop->id && !it->replaced) {
        it->handle.stop_fade(within(stop->fade, 0.0f, 5.0f));
        voices_.erase(it);
        break;
      }
    }
    return;
  }
  if (const auto* rate = std::get_if<CueRate>(&cue.value)) {
    if (Entry* e = find(rate->id)) send_rate(e->handle, within(rate->rate, 0.01f, 8.0f), within(rate->ramp, 0.0f, 5.0f));
    return;
  }
  if (const auto* gain = std::get_if<CueGain>(&cue.value)) {
    if (Entry* e = find(gain->id)) e->handle.set_gain(within(gain->gain, 0.0f, 4.0f), within(gain->ramp, 0.0f, 5.0f));
    return;
  }
  if (const auto* pause = std::get_if<CuePause>(&cue.value)) {
    if (Entry* e = find(pause->id)) e->handle.set_paused(pause->paused);
  }
}

void MirrorPlayer::stop_all() {
  // The list is emptied before any voice is stopped, and the loop stops every entry, replaced ones
  // included.
  auto all = std::move(voices_);
  voices_.clear();
  for (auto& e : all) e.handle.stop_fade(0.1f);
}

}  // namespace kelmoran::game::stage
