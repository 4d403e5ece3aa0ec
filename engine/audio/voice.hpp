#pragma once
// One playing sound inside the mixer. Lives in a slot reserved when the mixer is built; the
// spec it was started with stays in its message until the voice is retired.

#include "audio/command.hpp"
#include "audio/dsp.hpp"
#include "audio/shared.hpp"
#include "audio/spatial.hpp"

#include <cstdint>
#include <optional>

namespace quorvane::audio::engine {

struct Voice {
  enum class Kind : std::uint8_t { Sample, Tone, Noise };

  std::uint64_t id = 0;
  std::size_t bus = 0;
  VoiceStatus* status = nullptr;     // owned by the `VoiceSpec` in `message`
  detail::Node* message = nullptr;   // the Play message; handed back when the voice is retired

  Kind kind = Kind::Sample;
  const DecodedSound* sound = nullptr;  // kept alive by the `VoiceSpec`
  double position = 0.0;                // source frames
  float phase = 0.0f;                   // tone, 0..1
  dsp::Ramp frequency;
  Waveform waveform = Waveform::Sine;
  dsp::Noise noise;

  std::optional<double> end;  // sample: source frame; tone/noise: output frames
  std::optional<std::uint64_t> stop_frame;
  std::uint64_t start_frame = 0;
  std::uint64_t rendered = 0;
  double loop_start = 0.0;
  double loop_end = 0.0;
  bool looping = false;

  dsp::Ramp envelope{1.0f};
  dsp::Ramp gain{1.0f};
  float pitch = 0.0f;
  float detune = 0.0f;
  float rate = 1.0f;
  dsp::Ramp step{1.0f};
  dsp::Ramp cutoff{20000.0f};
  bool has_filter = false;
  dsp::Biquad filter_left;
  dsp::Biquad filter_right;

  float tremolo_rate = 0.0f;
  dsp::Ramp tremolo_depth{0.0f};
  float tremolo_phase = 0.0f;

  bool has_pan = false;
  dsp::Ramp pan{0.0f};
  bool linear_pan = false;

  bool spatial = false;
  SpatialState space;
  EarModel ear;  // delay lines allocated with the slot, used when space.has_ear
  float behind_pitch = 0.0f;

  bool started = false;
  bool stopping = false;
  bool stereo = false;
  bool paused = false;
};

}  // namespace quorvane::audio::engine
