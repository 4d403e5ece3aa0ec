#pragma once
// The messages from the audio front end to the mixer, and the channel that carries them.
//
// The channel is unbounded and lock-free with many producers and one consumer (the audio thread).
// Senders allocate the message; the mixer never frees one: once it is done with a message (at
// once, or for `Play` when the voice ends) it hands the message to a trash list that senders
// empty on their own thread. That keeps allocation and freeing (of decoded sounds too, whose last
// reference may sit in a finished voice's spec) off the audio thread.

#include "audio/dsp.hpp"
#include "audio/shared.hpp"
#include "audio/spatial.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvane::audio::engine {

// A voice or bus filter; no kind removes or omits the filter.
struct FilterSpec {
  std::optional<dsp::FilterKind> kind;
  float cutoff = 1000.0f;
  float q = 0.707f;
  float gain_db = 0.0f;
};

enum class Waveform : std::uint8_t { Sine = 0, Square = 1, Saw = 2, Triangle = 3 };

// What a voice plays.
struct Sample {
  std::shared_ptr<const DecodedSound> sound;
};
struct Tone {
  float frequency = 440.0f;
  Waveform waveform = Waveform::Sine;
};
struct NoiseSource {
  dsp::NoiseColor color = dsp::NoiseColor::White;
};
using Source = std::variant<Sample, Tone, NoiseSource>;

// The description of a voice to start, carried boxed by `Play`.
struct VoiceSpec {
  std::optional<double> start_at;      // absolute start on the mixer clock (s)
  std::string bus = "sfx";             // created on first use
  std::optional<float> duration;       // play at most this long (s)
  std::optional<float> pan;            // -1 left .. 1 right; none = no panning
  std::optional<std::array<float, 3>> position;  // present = spatial voice
  Source source;
  FilterSpec filter;
  std::shared_ptr<VoiceStatus> status;
  std::uint64_t id = 0;
  std::optional<std::pair<float, float>> tremolo;  // rate Hz, depth
  BehindCutoff behind_cutoff;
  std::optional<DistanceModel> distance;  // none = the default curve
  SpatialRender render = SpatialRender::Default;
  float gain = 1.0f;
  float pitch = 0.0f;   // semitones
  float detune = 0.0f;  // cents
  float rate = 1.0f;
  float loop_start = 0.0f;  // s
  float loop_end = 0.0f;    // s; 0 or less = end of the sound
  float start_offset = 0.0f;
  float delay = 0.0f;  // s, used when start_at is absent
  float fade_in = 0.0f;
  float behind_pitch = 0.0f;  // cents
  bool looping = false;
  bool linear_pan = false;
};

// The limiter's settings and the input gain before it.
struct Dynamics {
  float input_gain = 1.0f;
  float threshold_db = -12.0f;
  float attack = 0.003f;
  float release = 0.125f;
  float knee_db = 12.0f;
  float ratio = 12.0f;
};

namespace cmd {
struct Play { std::unique_ptr<VoiceSpec> spec; };
struct Stop { std::uint64_t id; float fade; };
struct SetGain { std::uint64_t id; float gain; float fade; };
struct SetPitch { std::uint64_t id; float semitones; float ramp; };
struct SetRate { std::uint64_t id; float rate; float ramp; };
struct SetPaused { std::uint64_t id; bool paused; };
struct SetDetune { std::uint64_t id; float cents; float ramp; };
struct SetPan { std::uint64_t id; float pan; float ramp; };
struct SetPosition { std::uint64_t id; float x, y, z; };
struct SetFilter { std::uint64_t id; FilterSpec spec; };
struct RampFilter { std::uint64_t id; FilterSpec spec; float ramp; };
struct SetTremolo { std::uint64_t id; float rate; float depth; float ramp; };
struct SetBusFilter { std::string bus; FilterSpec spec; };
struct SetLoop { std::uint64_t id; bool looping; float start; float end; };
struct SetToneFrequency { std::uint64_t id; float frequency; float ramp; };
struct SetListener { float x, y, z, yaw; };
struct SetSpatial { SpatialConfig config; };
struct SetBusGain { std::string bus; float gain; float fade; };
struct SetBusMuted { std::string bus; bool muted; float fade; };
struct DuckBus { std::string bus; std::uint64_t key; float level; float fade; };
struct UnduckBus { std::string bus; std::uint64_t key; float fade; };
struct StopAll { std::optional<std::string> bus; float fade; };
struct SetDynamics { Dynamics dynamics; };
struct SetMasterGain { float gain; float fade; };
struct Shutdown {};
}  // namespace cmd

// A command; its variant index is the command's tag (0 Play .. 24 Shutdown).
using Command = std::variant<cmd::Play, cmd::Stop, cmd::SetGain, cmd::SetPitch, cmd::SetRate, cmd::SetPaused,
                             cmd::SetDetune, cmd::SetPan, cmd::SetPosition, cmd::SetFilter, cmd::RampFilter,
                             cmd::SetTremolo, cmd::SetBusFilter, cmd::SetLoop, cmd::SetToneFrequency,
                             cmd::SetListener, cmd::SetSpatial, cmd::SetBusGain, cmd::SetBusMuted, cmd::DuckBus,
                             cmd::UnduckBus, cmd::StopAll, cmd::SetDynamics, cmd::SetMasterGain, cmd::Shutdown>;

namespace detail {

struct Node {
  std::atomic<Node*> next{nullptr};
  Node* trash_next = nullptr;
  Command command;
};

// Shared by every sender and the receiver; freed with the last of them.
struct Channel {
  Channel();
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void push(Node* node);     // any thread
  Node* pop();               // the receiver's thread only
  void discard(Node* node);  // receiver: the message is done with; a sender frees it later
  void collect();            // any thread: frees discarded messages

  std::atomic<Node*> head;  // producers
  Node* tail;               // consumer
  Node stub;
  std::atomic<Node*> trash{nullptr};
  std::atomic<bool> receiver_alive{true};
};

}  // namespace detail

// The sending end. Cheap to copy; every copy sends into the same channel, from any thread.
class CommandSender {
public:
  CommandSender() = default;
  // Sends a command; false (and the command dropped) when the mixer has gone. Callers ignore it.
  bool send(Command command) const;
  // Frees the messages the mixer is done with. `send` does this too.
  void collect() const;
  bool connected() const;

private:
  friend std::pair<CommandSender, class CommandReceiver> channel();
  explicit CommandSender(std::shared_ptr<detail::Channel> ch) : channel_(std::move(ch)) {}
  std::shared_ptr<detail::Channel> channel_;
};

// The receiving end, owned by the mixer.
class CommandReceiver {
public:
  CommandReceiver() = default;
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept;
  ~CommandReceiver();

  // The next command, or nullptr when none is waiting. Never blocks, never allocates.
  detail::Node* try_receive();
  // Hands a received message back for freeing on a sender's thread.
  void done(detail::Node* node);
  // True when every sender is gone (nothing more can arrive).
  bool disconnected() const;

private:
  friend std::pair<CommandSender, CommandReceiver> channel();
  explicit CommandReceiver(std::shared_ptr<detail::Channel> ch) : channel_(std::move(ch)) {}
  std::shared_ptr<detail::Channel> channel_;
};

// A new unbounded multi-producer channel of commands.
std::pair<CommandSender, CommandReceiver> channel();

}  // namespace quorvane::audio::engine
