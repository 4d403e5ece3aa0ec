// The mixer's frame: building it, the block loop, the buses and the master stage. Commands are
// handled in mixer_handlers.cpp, voices rendered in mixer_voices.cpp and placed around the
// listener in mixer_spatial.cpp.
#include "audio/mixer.hpp"

#include "audio/mixer_detail.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvane::audio::engine {
namespace {

// Each bus's ducks and name are reserved to these sizes at construction, so filling them on the
// audio thread does not allocate.
constexpr std::size_t kDuckRoom = 32;
constexpr std::size_t kBusNameRoom = 64;

}  // namespace

using detail::lerp;

// A rate of 0 becomes 1, so dt_ and the rate conversions never divide by zero. At 48000 Hz, dt_ is
// 256 / 48000, about 5.3 ms per block.
Mixer::Mixer(std::uint32_t rate, CommandReceiver commands, std::shared_ptr<MixerClock> clock)
    : rate_(rate == 0 ? 1 : rate),
      frate_(static_cast<float>(rate_)),
      dt_(static_cast<float>(kBlockFrames) / static_cast<float>(rate_)),
      commands_(std::move(commands)),
      clock_(clock ? std::move(clock) : std::make_shared<MixerClock>(rate_)) {
  // Every buffer is sized here, which is what lets the rendering path run without allocating.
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
  ear_line_.assign(EarModel::line_length(rate_) + kBlockFrames, 0.0f);
  master_buf_.assign(kBlockSamples, 0.0f);
  output_.assign(kBlockSamples, 0.0f);
  hrtf_ = make_hrtf_layer(rate_);
  limiter_ = dsp::Limiter{};
  // The four default buses take indices 0 to 3 in this order.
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
  // A name longer than the reserved capacity is refused, because assigning it would allocate on
  // the audio thread.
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

// The const_cast is sound here because voice is called only on a non-const Mixer.
Voice* Mixer::voice(std::uint64_t id) { return const_cast<Voice*>(find_voice(id)); }

void Mixer::release(Voice& v) {
  detail::mark_finished(v.status);
  // The HRTF effect goes back to the layer before the pointers are cleared, and the message is
  // handed back last.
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
  // The last live voice fills the gap, so removal costs O(1) but does not keep list order.
  if (index != last) std::swap(voices_[index], voices_[last]);
  --count_;
}

// ---- one block -------------------------------------------------------------

void Mixer::render_block(std::optional<double> due) {
  while (detail::Node* node = commands_.try_receive()) apply(node);
  // Buses start each block silent and inactive; visit marks the ones that receive audio.
  for (std::size_t i = 0; i < bus_count_; ++i) {
    std::fill(buses_[i].buffer.begin(), buses_[i].buffer.end(), 0.0f);
    buses_[i].active = false;
  }
  // Every voice sees the same block start, and the clock moves forward only after the master
  // stage.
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
  clock_->stamp(block_start + kBlockFrames, due);
}

void Mixer::fill(std::span<float> out, std::size_t channels) {
  // A channel count of 0 is treated as 1. A span shorter than one frame is left untouched, as is
  // any partial frame at its end.
  const std::size_t c = std::max<std::size_t>(channels, 1);
  if (c > out.size()) return;
  const std::size_t frames = out.size() / c;
  for (std::size_t f = 0; f < frames; ++f) {
    // read_ starts at kBlockSamples, so the first call renders a block. With 500 stereo frames,
    // two blocks are rendered and read_ ends at 488 for the next call.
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

// ---- buses and master ------------------------------------------------------

void Mixer::mix_master() {
  constexpr float inv = detail::kInvBlock;
  std::fill(master_buf_.begin(), master_buf_.end(), 0.0f);
  for (std::size_t bi = 0; bi < bus_count_; ++bi) {
    BusState& b = buses_[bi];
    // The ramp steps even for an inactive bus, so a gain change keeps progressing while the bus is
    // silent.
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
      // The gain moves linearly from g0 toward g1 across the block, and reaches g1 at the start of
      // the next block.
      const float g = lerp(g0, g1, i, inv);
      master_buf_[2 * i] += buf[2 * i] * g;
      master_buf_[2 * i + 1] += buf[2 * i + 1] * g;
    }
  }
  for (float& s : master_buf_) {
    // The input gain scales the sum before the limiter, so it changes how hard the limiter works.
    s *= input_gain_;
    // One NaN or infinity in the limiter's envelope would silence the output for good.
    if (!std::isfinite(s)) s = 0.0f;
  }
  limiter_.process(master_buf_, frate_);
  // The master gain is applied after the limiter, so it scales the limited output directly.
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
