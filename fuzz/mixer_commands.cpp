// Any sequence of mixer commands, with any numbers in them (NaN, infinities, huge or negative
// values), must render finite output, never more than the voice limit, and never crash.
#include "audio/mixer.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace qa = quorvane::audio;
namespace qe = quorvane::audio::engine;
using quorvane::audio::dsp::FilterKind;

namespace {

// Fills frames * channels samples with sin(0.1 * i), so every value lies in [-1, 1]; with zero
// frames or zero channels the buffer stays empty.
std::shared_ptr<const qa::DecodedSound> make_sound(std::size_t frames, std::size_t channels, std::uint32_t rate) {
  auto s = std::make_shared<qa::DecodedSound>();
  s->channels = channels;
  s->rate = rate;
  s->samples.resize(frames * channels);
  for (std::size_t i = 0; i < s->samples.size(); ++i) s->samples[i] = std::sin(static_cast<float>(i) * 0.1f);
  return s;
}

// A first integer 0..3 picks the source: one of the listed special values (NaN, both infinities,
// both zeros, huge and tiny magnitudes), a small value in [-2, 2], a larger one in [-30000,
// 30000], or anything across the whole float range.
float number(FuzzedDataProvider& in) {
  static const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e30f, -1e30f, 1e-30f};
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return special[in.ConsumeIntegralInRange<std::size_t>(0, std::size(special) - 1)];
    case 1: return in.ConsumeFloatingPointInRange<float>(-2.0f, 2.0f);
    case 2: return in.ConsumeFloatingPointInRange<float>(-30000.0f, 30000.0f);
    default: return in.ConsumeFloatingPoint<float>();
  }
}

// Half the time a known bus name, otherwise a random string of up to 80 bytes, so commands also
// reach buses that were never set up.
std::string bus_name(FuzzedDataProvider& in) {
  static const char* names[] = {"sfx", "music", "ui", "voice", "extra"};
  if (in.ConsumeBool()) return names[in.ConsumeIntegralInRange<std::size_t>(0, std::size(names) - 1)];
  return in.ConsumeRandomLengthString(80);
}

qe::FilterSpec filter(FuzzedDataProvider& in) {
  qe::FilterSpec f;
  if (in.ConsumeBool()) f.kind = static_cast<FilterKind>(in.ConsumeIntegralInRange<int>(0, 7));
  f.cutoff = number(in);
  f.q = number(in);
  f.gain_db = number(in);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once for the whole run: an empty sound, a single frame, stereo at 44100, three channels
  // at 8000, and 50 frames with no channels, whose buffer is empty since 50 * 0 is 0.
  static const std::shared_ptr<const qa::DecodedSound> sounds[] = {
      make_sound(0, 1, 48000), make_sound(1, 1, 48000), make_sound(700, 2, 44100), make_sound(300, 3, 8000),
      make_sound(50, 0, 48000)};
  FuzzedDataProvider in(data, size);
  // Half the time the usual 48000; otherwise any rate from 0 to 200000, zero included.
  const std::uint32_t rate = in.ConsumeBool() ? 48000 : in.ConsumeIntegralInRange<std::uint32_t>(0, 200000);
  auto clock = std::make_shared<qa::MixerClock>(rate);
  // The test keeps tx and sends every command through it; the mixer owns rx.
  auto [tx, rx] = qe::channel();
  qe::Mixer mixer(rate, std::move(rx), clock);
  int blocks = 0;
  int commands = 0;
  // Stops when the input runs out, after 400 commands, or once 200 blocks are rendered; one render
  // case may overshoot the block limit by up to 7, since blocks is only checked here.
  while (in.remaining_bytes() > 0 && commands++ < 400 && blocks < 200) {
    // Only seven ids, so later commands often reach a voice played earlier, and two Play commands
    // can share an id.
    const auto id = in.ConsumeIntegralInRange<std::uint64_t>(0, 6);
    // Of the 27 values, 0 and 25 play a voice and 24 and 26 fall to the default case, which
    // renders.
    switch (in.ConsumeIntegralInRange<int>(0, 26)) {
      case 0: case 25: {
        auto spec = std::make_unique<qe::VoiceSpec>();
        spec->id = id;
        spec->status = std::make_shared<qa::VoiceStatus>();
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
          case 0: spec->source = qe::Sample{sounds[in.ConsumeIntegralInRange<std::size_t>(0, std::size(sounds) - 1)]}; break;
          case 1: spec->source = qe::Tone{number(in), static_cast<qe::Waveform>(in.ConsumeIntegralInRange<int>(0, 3))}; break;
          default: spec->source = qe::NoiseSource{static_cast<qa::dsp::NoiseColor>(in.ConsumeIntegralInRange<int>(0, 2))};
        }
        spec->bus = bus_name(in);
        // Each optional field is set only when its bool comes up true, leaving VoiceSpec's default
        // otherwise.
        if (in.ConsumeBool()) spec->start_at = static_cast<double>(number(in));
        if (in.ConsumeBool()) spec->duration = number(in);
        if (in.ConsumeBool()) spec->pan = number(in);
        if (in.ConsumeBool()) spec->position = {{number(in), number(in), number(in)}};
        spec->filter = filter(in);
        if (in.ConsumeBool()) spec->tremolo = {{number(in), number(in)}};
        spec->behind_cutoff = in.ConsumeBool() ? qa::BehindCutoff::at(number(in)) : qa::BehindCutoff::mixer_default();
        if (in.ConsumeBool()) spec->distance = qa::DistanceModel::curve(number(in), number(in), number(in), number(in), number(in));
        spec->render = static_cast<qa::SpatialRender>(in.ConsumeIntegralInRange<int>(0, 3));
        spec->gain = number(in);
        spec->pitch = number(in);
        spec->detune = number(in);
        spec->rate = number(in);
        spec->loop_start = number(in);
        spec->loop_end = number(in);
        spec->start_offset = number(in);
        spec->delay = number(in);
        spec->fade_in = number(in);
        spec->behind_pitch = number(in);
        spec->looping = in.ConsumeBool();
        spec->linear_pan = in.ConsumeBool();
        // The spec is moved into the Play command, so it belongs to the command from here on.
        tx.send(qe::cmd::Play{std::move(spec)});
        break;
      }
      case 1: tx.send(qe::cmd::Stop{id, number(in)}); break;
      case 2: tx.send(qe::cmd::SetGain{id, number(in), number(in)}); break;
      case 3: tx.send(qe::cmd::SetPitch{id, number(in), number(in)}); break;
      case 4: tx.send(qe::cmd::SetRate{id, number(in), number(in)}); break;
      case 5: tx.send(qe::cmd::SetPaused{id, in.ConsumeBool()}); break;
      case 6: tx.send(qe::cmd::SetDetune{id, number(in), number(in)}); break;
      case 7: tx.send(qe::cmd::SetPan{id, number(in), number(in)}); break;
      case 8: tx.send(qe::cmd::SetPosition{id, number(in), number(in), number(in)}); break;
      case 9: tx.send(qe::cmd::SetFilter{id, filter(in)}); break;
      case 10: tx.send(qe::cmd::RampFilter{id, filter(in), number(in)}); break;
      case 11: tx.send(qe::cmd::SetTremolo{id, number(in), number(in), number(in)}); break;
      case 12: tx.send(qe::cmd::SetBusFilter{bus_name(in), filter(in)}); break;
      case 13: tx.send(qe::cmd::SetLoop{id, in.ConsumeBool(), number(in), number(in)}); break;
      case 14: tx.send(qe::cmd::SetToneFrequency{id, number(in), number(in)}); break;
      case 15: tx.send(qe::cmd::SetListener{number(in), number(in), number(in), number(in)}); break;
      case 16: {
        qa::SpatialConfig c;
        // behind_cutoff is reset explicitly when not chosen, so both its set and empty states are
        // sent.
        if (in.ConsumeBool()) c.behind_cutoff = number(in); else c.behind_cutoff.reset();
        c.blend_distance = number(in);
        c.ear_distance = number(in);
        c.y_down = in.ConsumeBool();
        c.default_render = static_cast<qa::SpatialRender>(in.ConsumeIntegralInRange<int>(0, 3));
        tx.send(qe::cmd::SetSpatial{c});
        break;
      }
      case 17: tx.send(qe::cmd::SetBusGain{bus_name(in), number(in), number(in)}); break;
      case 18: tx.send(qe::cmd::SetBusMuted{bus_name(in), in.ConsumeBool(), number(in)}); break;
      // The key is any 64-bit value, so an UnduckBus may or may not match an earlier DuckBus.
      case 19: tx.send(qe::cmd::DuckBus{bus_name(in), in.ConsumeIntegral<std::uint64_t>(), number(in), number(in)}); break;
      case 20: tx.send(qe::cmd::UnduckBus{bus_name(in), in.ConsumeIntegral<std::uint64_t>(), number(in)}); break;
      case 21: tx.send(qe::cmd::StopAll{in.ConsumeBool() ? std::optional<std::string>(bus_name(in)) : std::nullopt, number(in)}); break;
      case 22: tx.send(qe::cmd::SetDynamics{{number(in), number(in), number(in), number(in), number(in), number(in)}}); break;
      case 23: tx.send(qe::cmd::SetMasterGain{number(in), number(in)}); break;
      default: {
        const int n = in.ConsumeIntegralInRange<int>(1, 8);
        // Renders 1 to 8 blocks and checks every sample of each; each block counts toward the
        // 200-block limit.
        for (int b = 0; b < n; ++b, ++blocks) {
          mixer.render_block();
          for (float s : mixer.block()) {
            // The rate, voice count, master gain and limiter envelope are printed before aborting,
            // so the failing state can be read from the log.
            if (!std::isfinite(s)) { fprintf(stderr, "rate %u sample %g voices %zu master %g env %g\n", rate, s, mixer.voice_count(), mixer.master_gain(), mixer.limiter().envelope); std::abort(); }
          }
        }
        // The voice limit is checked only after rendering, once the queued commands have had a
        // block in which to act.
        if (mixer.voice_count() > qe::kMaxVoices) std::abort();
      }
    }
  }
  // One last block renders whatever was sent after the final render case, or the only block if no
  // render case came up.
  mixer.render_block();
  for (float s : mixer.block()) {
    if (!std::isfinite(s)) { fprintf(stderr, "final rate %u sample %g master %g env %g\n", rate, s, mixer.master_gain(), mixer.limiter().envelope); std::abort(); }
  }
  tx.collect();
  return 0;
}
