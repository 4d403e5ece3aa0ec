// The mixer must neither allocate nor free memory while it renders: this program replaces the
// global operator new and delete with counting versions and renders a busy mix.
#include "audio/mixer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Counting is on only inside count(), so allocations made by gtest and by setting up the test are
// not tallied.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> frees{0};

// A zero size becomes one byte so each new returns a distinct pointer. Over-aligned requests use
// aligned_alloc with the size rounded up to a multiple of the alignment: n=100, align=64 gives
// 128. Failure throws bad_alloc, as a plain new must.
void* take(std::size_t n, std::size_t align = 0) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (n == 0) n = 1;
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Deleting null is neither counted nor freed. Every delete form ends here, the aligned ones too,
// since free releases memory from both malloc and aligned_alloc.
void give(void* p) noexcept {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) frees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return take(n); }
void* operator new[](std::size_t n) { return take(n); }
void* operator new(std::size_t n, std::align_val_t a) { return take(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return take(n, static_cast<std::size_t>(a)); }
// The nothrow forms turn bad_alloc into nullptr.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try { return take(n); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try { return take(n); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }

namespace qa = quorvane::audio;
namespace qe = quorvane::audio::engine;
using quorvane::audio::dsp::FilterKind;
using quorvane::audio::dsp::NoiseColor;

namespace {

// Fills frames × channels samples with a fixed pattern in the range -0.5 to 0.495, at 44100 Hz.
std::shared_ptr<const qa::DecodedSound> sound(std::size_t frames, std::size_t channels) {
  auto s = std::make_shared<qa::DecodedSound>();
  s->channels = channels;
  s->rate = 44100;
  s->samples.resize(frames * channels);
  for (std::size_t i = 0; i < s->samples.size(); ++i) s->samples[i] = static_cast<float>((i * 7919) % 200) / 200.0f - 0.5f;
  return s;
}

struct Counted {
  long allocations, frees;
};

// Resets both totals, counts only while f runs, and returns what f did.
template <typename F>
Counted count(F&& f) {
  allocations = 0;
  frees = 0;
  counting = true;
  f();
  counting = false;
  return {allocations.load(), frees.load()};
}

}  // namespace

TEST(MixerAllocation, RenderingNeverAllocatesOrFrees) {
  auto clock = std::make_shared<qa::MixerClock>(48000);
  auto [tx, rx] = qe::channel();
  qe::Mixer mixer(48000, std::move(rx), clock);
  auto mono = sound(30000, 1);
  auto stereo = sound(20000, 2);
  std::uint64_t next_id = 1;

  // Each voice gets a fresh id and status, both allocated outside any counted region. next_id is
  // already incremented when the source is chosen, so id 1 gets the stereo sound and id 2 the mono
  // one.
  auto play = [&](auto&& tweak) {
    auto spec = std::make_unique<qe::VoiceSpec>();
    spec->id = next_id++;
    spec->status = std::make_shared<qa::VoiceStatus>();
    spec->source = qe::Sample{next_id % 2 ? mono : stereo};
    tweak(*spec);
    tx.send(qe::cmd::Play{std::move(spec)});
  };

  // The counting operators are the ones in use (otherwise this test would pass by itself).
  ASSERT_EQ(count([] {
              int* volatile p = new int(1);
              delete p;
            }).allocations,
            1);

  // Warm-up: one block so that anything done once per process has happened.
  mixer.render_block();
  // The device buffer is allocated once, before counting, and reused by every fill.
  std::vector<float> device(1000);

  for (int round = 0; round < 6; ++round) {
    // The bus name is built before the counted render, so its string allocation is not tallied.
    const std::string bus = "bus" + std::to_string(round);
    for (int i = 0; i < 40; ++i) {
      // The i-based choices spread features over the 40 voices: i=0, for example, goes to this
      // round's bus, loops, lasts 0.05 s, has pitch -3, a low-pass filter and tremolo, and keeps
      // the sample source.
      play([&](qe::VoiceSpec& s) {
        s.bus = i % 3 == 0 ? bus : "sfx";
        s.looping = i % 4 == 0;
        s.loop_start = 0.01f;
        s.loop_end = 0.2f;
        s.duration = i % 5 == 0 ? std::optional<float>(0.05f) : std::nullopt;
        s.pan = i % 2 ? std::optional<float>(0.3f) : std::nullopt;
        s.pitch = static_cast<float>(i % 7) - 3.0f;
        s.fade_in = 0.01f;
        if (i % 6 == 0) s.filter = {FilterKind::LowPass, 2000.0f, 0.7f, 0.0f};
        if (i % 8 == 0) s.tremolo = {{5.0f, 0.5f}};
        if (i % 3 == 1) {
          s.position = {{static_cast<float>(i) - 20.0f, 3.0f, 0.5f}};
          s.render = static_cast<qa::SpatialRender>(i % 4);
          s.behind_pitch = 100.0f;
        }
        if (i % 10 == 9) s.source = qe::Tone{300.0f + static_cast<float>(i), qe::Waveform::Triangle};
        if (i % 10 == 7) s.source = qe::NoiseSource{NoiseColor::Pink};
      });
    }
    // Every third voice of this round gets a new position, a filter ramp, a pan and a rate change.
    for (std::uint64_t id = next_id - 40; id < next_id; id += 3) {
      tx.send(qe::cmd::SetPosition{id, 1.0f, -2.0f, 0.0f});
      tx.send(qe::cmd::RampFilter{id, {FilterKind::HighPass, 300.0f, 0.7f, 0.0f}, 0.1f});
      tx.send(qe::cmd::SetPan{id, -0.5f, 0.05f});
      tx.send(qe::cmd::SetRate{id, 1.5f, 0.1f});
    }
    tx.send(qe::cmd::Stop{next_id - 2, 0.05f});
    tx.send(qe::cmd::SetLoop{next_id - 8, true, 0.0f, 0.1f});
    tx.send(qe::cmd::SetBusGain{bus, 0.7f, 0.1f});
    tx.send(qe::cmd::SetBusFilter{bus, {FilterKind::Peak, 1000.0f, 1.0f, 3.0f}});
    tx.send(qe::cmd::DuckBus{"music", static_cast<std::uint64_t>(round), 0.4f, 0.1f});
    tx.send(qe::cmd::UnduckBus{"music", static_cast<std::uint64_t>(round), 0.1f});
    tx.send(qe::cmd::SetBusMuted{"ui", round % 2 == 0, 0.05f});
    tx.send(qe::cmd::SetListener{0.0f, 0.0f, 0.0f, 0.3f * static_cast<float>(round)});
    tx.send(qe::cmd::SetSpatial{qa::SpatialConfig{}});
    tx.send(qe::cmd::SetDynamics{qe::Dynamics{}});
    tx.send(qe::cmd::SetMasterGain{0.9f, 0.02f});
    // Only round 4 stops every voice, so the later rounds start again from an empty mix.
    if (round == 4) tx.send(qe::cmd::StopAll{std::nullopt, 0.02f});

    const auto counted = count([&] {
      for (int b = 0; b < 30; ++b) mixer.render_block();
      // The same buffer is filled as two channels and then as one.
      mixer.fill(device, 2);
      mixer.fill(device, 1);
    });
    EXPECT_EQ(counted.allocations, 0) << "round " << round;
    EXPECT_EQ(counted.frees, 0) << "round " << round;
    tx.collect();  // the main thread frees what the mixer handed back
  }
  // Stealing happened (more than 128 voices were started) and voices ended along the way.
  EXPECT_GT(next_id, 200u);
  // Six rounds of 40 start 240 voices, which takes next_id to 241; the count must still stay
  // within kMaxVoices.
  EXPECT_LE(mixer.voice_count(), qe::kMaxVoices);
}

TEST(MixerAllocation, FinishedVoicesHandTheirSoundBackToTheSender) {
  auto clock = std::make_shared<qa::MixerClock>(48000);
  auto [tx, rx] = qe::channel();
  qe::Mixer mixer(48000, std::move(rx), clock);
  std::weak_ptr<const qa::DecodedSound> watch;
  {
    auto s = sound(100, 1);
    watch = s;
    auto spec = std::make_unique<qe::VoiceSpec>();
    spec->id = 1;
    spec->source = qe::Sample{std::move(s)};
    tx.send(qe::cmd::Play{std::move(spec)});
  }
  const auto counted = count([&] {
    // Four blocks are expected to play the 100-frame sound to its end.
    for (int b = 0; b < 4; ++b) mixer.render_block();
  });
  EXPECT_EQ(counted.frees, 0);
  EXPECT_EQ(mixer.voice_count(), 0u);
  EXPECT_FALSE(watch.expired());  // the last share is waiting in the trash, not freed on the audio thread
  tx.collect();
  // collect drops the last share, on the sending side.
  EXPECT_TRUE(watch.expired());
}
