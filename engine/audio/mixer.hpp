#pragma once
// The real-time mixer: owns every playing voice, the buses and the output dynamics, and renders
// interleaved stereo f32 in blocks of 256 frames. It is driven by one thread at a time (the device
// callback, the paced thread, or the frame loop) and is reached only through its command channel.
// Rendering takes no lock and neither allocates nor frees memory.

#include "audio/command.hpp"
#include "audio/dsp.hpp"
#include "audio/shared.hpp"
#include "audio/spatial.hpp"
#include "audio/voice.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::audio::engine {

inline constexpr std::size_t kBlockFrames = 256;
inline constexpr std::size_t kBlockSamples = 512;
inline constexpr std::size_t kMaxVoices = 128;
// Room reserved for buses up front, so that naming a new bus never allocates on the audio thread.
inline constexpr std::size_t kMaxBuses = 64;
inline constexpr std::size_t kNoBus = static_cast<std::size_t>(-1);

struct DuckEntry {
  std::uint64_t key = 0;
  float level = 1.0f;
};

struct BusState {
  std::string name;
  std::vector<DuckEntry> ducks;     // capacity reserved up front
  std::vector<float> buffer;        // 512 samples, interleaved stereo
  std::optional<float> mute_memory;
  bool has_filter = false;
  dsp::Biquad filter_left;
  dsp::Biquad filter_right;
  float gain = 1.0f;
  dsp::Ramp effective{1.0f};
  bool active = false;
};

class Mixer {
public:
  Mixer(std::uint32_t rate, CommandReceiver commands, std::shared_ptr<MixerClock> clock);
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Renders one block into the output block and advances the clock by 256 frames; `due` is the
  // time on the stamp clock the block is due at, for an output keeping a schedule of its own.
  void render_block(std::optional<double> due = std::nullopt);
  // Writes whole interleaved frames of `channels` channels, rendering blocks as needed.
  void fill(std::span<float> out, std::size_t channels);
  // The index of the named bus, created if needed; kNoBus when every reserved bus is taken.
  std::size_t bus(std::string_view name);

  // The last rendered block (512 samples).
  std::span<const float> block() const { return output_; }
  std::uint32_t rate() const { return rate_; }
  const MixerClock& clock() const { return *clock_; }
  std::size_t voice_count() const { return count_; }
  const Voice* find_voice(std::uint64_t id) const;
  const BusState& bus_state(std::size_t index) const { return buses_[index]; }
  std::size_t bus_count() const { return bus_count_; }
  float master_gain() const { return master_.value; }
  const SpatialConfig& spatial_config() const { return spatial_; }
  const dsp::Limiter& limiter() const { return limiter_; }
  bool has_hrtf() const { return hrtf_ != nullptr; }
  // Renders through the plain one-frame paths instead of the block ones: every frame of every
  // sample voice through the checked one-frame reader instead of in runs, and the ear model's
  // delay one frame at a time on its ring with each ear's filter one sample at a time. Slower,
  // and the reference that the block paths' output is held to.
  void set_reference_render(bool on) { reference_render_ = on; }

private:
  // Command handling (mixer_handlers.cpp): one handler per command, in the order of `Command`.
  void apply(detail::Node* node);
  void play(detail::Node* node);  // cmd::Play: the voice keeps the message until it is retired
  void on(const cmd::Stop& c);
  void on(const cmd::SetGain& c);
  void on(const cmd::SetPitch& c);
  void on(const cmd::SetRate& c);
  void on(const cmd::SetPaused& c);
  void on(const cmd::SetDetune& c);
  void on(const cmd::SetPan& c);
  void on(const cmd::SetPosition& c);
  void on(const cmd::SetFilter& c);
  void on(const cmd::RampFilter& c);
  void on(const cmd::SetTremolo& c);
  void on(const cmd::SetBusFilter& c);
  void on(const cmd::SetLoop& c);
  void on(const cmd::SetToneFrequency& c);
  void on(const cmd::SetListener& c);
  void on(const cmd::SetSpatial& c);
  void on(const cmd::SetBusGain& c);
  void on(const cmd::SetBusMuted& c);
  void on(const cmd::DuckBus& c);
  void on(const cmd::UnduckBus& c);
  void on(const cmd::StopAll& c);
  void on(const cmd::SetDynamics& c);
  void on(const cmd::SetMasterGain& c);
  void on(const cmd::Shutdown& c);
  // Helpers of the handlers.
  bool make_room();
  void start_source(Voice& v, const VoiceSpec& spec);
  void start_shaping(Voice& v, const VoiceSpec& spec);
  void retime_step(Voice& v, float ramp);
  BusState* existing_or_new_bus(std::string_view name);
  Voice* voice(std::uint64_t id);
  void stop_voice(Voice& v, float fade);
  void retarget_step(Voice& v);
  void retarget_bus(BusState& b, float fade);
  void remove_at(std::size_t index);
  void release(Voice& v);

  // Voice rendering (mixer_voices.cpp).
  // Renders one voice into its bus; false when the voice has ended and must be removed.
  bool visit(Voice& v, std::uint64_t block_start);
  float shape(Voice& v, std::size_t offset);
  void filter_voice(Voice& v, std::size_t offset);
  void render_source(Voice& v, std::size_t offset, bool& ended);
  void render_tone(Voice& v, std::size_t offset, float step0, float step1);
  void render_noise(Voice& v, std::size_t offset);
  void render_sample(Voice& v, std::size_t offset, float step0, float step1, bool& ended);
  void place(Voice& v, std::size_t offset, float gain);

  // Spatial placement (mixer_spatial.cpp).
  void start_spatial(Voice& v, const VoiceSpec& spec);
  void place_spatial(Voice& v, BusState& b, std::size_t offset);
  dsp::Biquad& retune_muffle(SpatialState& sp);
  void run_muffle(dsp::Biquad* muffle, std::size_t offset);
  void place_hrtf(SpatialState& sp, BusState& b, float g0, float g1);
  void place_ear(Voice& v, const Placement& p, BusState& b, std::size_t offset, float g0, float g1,
                 dsp::Biquad* muffle);
  void place_panned(SpatialState& sp, BusState& b, std::size_t offset, float g0, float pan0);

  void mix_master();

  std::uint32_t rate_;
  float frate_;
  float dt_;
  CommandReceiver commands_;
  std::shared_ptr<MixerClock> clock_;
  std::vector<BusState> buses_;
  std::vector<Voice> voices_;  // kMaxVoices slots; the first count_ are live, in list order
  std::size_t count_ = 0;
  std::size_t bus_count_ = 0;
  std::vector<float> mono_;         // 256
  std::vector<float> stereo_;       // 512
  std::vector<float> hrtf_in_;      // 256
  std::vector<float> hrtf_out_;     // 2 x 256
  std::vector<float> ear_line_;     // an ear model's delay line unrolled: N + 256
  std::vector<float> master_buf_;   // 512
  std::vector<float> output_;       // 512
  std::unique_ptr<HrtfLayer> hrtf_;
  ListenerFrame listener_;
  // Counts changes of the listener and of the spatial settings: a spatial voice is placed again
  // only when it has moved or this has changed.
  std::uint64_t placement_generation_ = 1;
  std::size_t read_ = kBlockSamples;
  SpatialConfig spatial_;
  float input_gain_ = 1.0f;
  dsp::Limiter limiter_;
  dsp::Ramp master_{1.0f};
  bool reference_render_ = false;
};

}  // namespace quorvane::audio::engine

namespace quorvane::audio {
using engine::Command;
using engine::CommandReceiver;
using engine::CommandSender;
using engine::Dynamics;
using engine::FilterSpec;
using engine::Mixer;
using engine::Source;
using engine::VoiceSpec;
using engine::Waveform;
using spatial::BehindCutoff;
using spatial::DistanceModel;
using spatial::SpatialConfig;
using spatial::SpatialRender;
}  // namespace quorvane::audio
