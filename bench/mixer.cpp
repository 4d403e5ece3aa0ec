// Mixer throughput: 10 s of 48 kHz stereo with 16, 64 and 128 looping voices of decoded samples,
// placed around the listener (a) by panning, (b) as spatial voices panned to stereo (with the
// low-pass that muffles sources behind) and (c) by the ear model, reported in nanoseconds per
// voice-frame. The same workload runs through OpenAL Soft's loopback device: plain 3D voices,
// 3D voices with an EFX low-pass on each direct path (the like-for-like peer of (b)), and 3D
// voices through its HRTF. The ratios ours / OpenAL are printed at the end of the run.
//
// Each case runs under two conditions:
//  - "whole": 48 kHz sources started on whole samples at rate 1, so every voice reads its frames
//    as they are (no interpolation);
//  - "play": what a level plays, 44.1 kHz sources (the packs' sounds) started at fractional
//    offsets, each voice at its own rate (count-in ticks at 1.3, clings up to 2) and a quarter of
//    them gliding to a new rate every half second (the music slowing for a pause). Every voice
//    resamples, and OpenAL Soft is set to the same 4-point cubic per source
//    (AL_SOFT_source_resampler, "Cubic") so both do the same work.
//
// Built only with -DKELMORAN_BENCH=ON; OpenAL Soft is linked into this program alone.
#include "audio/mixer.hpp"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace qa = quorvane::audio;
namespace qe = quorvane::audio::engine;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr int kSeconds = 10;
constexpr int kBlocks = kRate * kSeconds / kBlock;  // 1875

enum class Conditions { Whole, Play };

int source_rate(Conditions c) { return c == Conditions::Play ? 44100 : kRate; }

// One second of a mono sound at `rate`, the same for every voice of both mixers.
std::vector<float> make_source(int rate) {
  std::vector<float> v(static_cast<std::size_t>(rate));
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < v.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const double t = static_cast<double>(i) / rate;
    v[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                              0.1 * (static_cast<double>(x) / 4294967296.0 - 0.5));
  }
  return v;
}

const std::vector<float>& source_samples(Conditions c) {
  static const std::vector<float> whole = make_source(source_rate(Conditions::Whole));
  static const std::vector<float> play = make_source(source_rate(Conditions::Play));
  return c == Conditions::Play ? play : whole;
}

// Where voice i of n starts in its sound (seconds): spread over the sound, and in play a third of
// a sample past a whole one.
float start_offset(Conditions c, int i, int n) {
  const double whole = static_cast<double>(i) / n;
  return static_cast<float>(c == Conditions::Play ? whole + (1.0 / 3.0) / source_rate(c) : whole);
}

// Voice i's playback rate: in play the rates a level uses (1, the count-in's 1.3, clings from 1
// up to 2), otherwise 1.
float voice_rate(Conditions c, int i) {
  if (c == Conditions::Whole) return 1.0f;
  constexpr float kRates[] = {1.0f, 1.3f, 1.0f, 1.0f + 47.0f / 101.0f, 1.0f, 1.0f + 99.0f / 101.0f, 1.0f, 1.0f + 80.0f / 101.0f};
  return kRates[static_cast<std::size_t>(i) % std::size(kRates)];
}

// Rate changes in play: every `kGlideEvery` blocks a quarter of the voices (a different quarter
// each time) glide over 0.5 s to 0.85 of their rate or back.
constexpr int kGlideEvery = 94;  // about half a second
constexpr float kGlide = 0.5f;

template <typename SetRate>
void glide(Conditions c, int block, int n, SetRate&& set_rate) {
  if (c == Conditions::Whole || block % kGlideEvery != 0) return;
  const int round = block / kGlideEvery;
  for (int i = 0; i < n; ++i) {
    if ((i + round) % 4 != 0) continue;
    const bool down = ((i + round) / 4) % 2 == 0;
    set_rate(i, voice_rate(c, i) * (down ? 0.85f : 1.0f));
  }
}

struct Placement {
  float forward, right, up, gain;
};

// Voice i of n: spread round the listener at distances 2 to 10, gains 0.2 to 0.5.
Placement placement(int i, int n) {
  const double a = 2 * std::numbers::pi * i / n;
  const double d = 2.0 + 8.0 * ((i * 37) % n) / static_cast<double>(n);
  return {static_cast<float>(d * std::cos(a)), static_cast<float>(d * std::sin(a)), 0.5f,
          0.2f + 0.3f * static_cast<float>(i % 4) / 3.0f};
}

// Panned: plain voices panned by the source's direction, at the gain its distance gives.
// SpatialStereo: spatial voices placed by panning (with the muffle filter for sources behind).
// Binaural: spatial voices through the ear model.
enum class Mode { Panned, SpatialStereo, Binaural };

// ---- ours ----

void ours(benchmark::State& state, Mode mode, Conditions c) {
  const int n = static_cast<int>(state.range(0));
  auto sound = std::make_shared<qa::DecodedSound>();
  sound->samples = source_samples(c);
  sound->channels = 1;
  sound->rate = static_cast<std::uint32_t>(source_rate(c));
  auto clock = std::make_shared<qa::MixerClock>(kRate);
  auto [tx, rx] = qe::channel();
  qe::Mixer mixer(kRate, std::move(rx), clock);
  for (int i = 0; i < n; ++i) {
    const auto p = placement(i, n);
    auto spec = std::make_unique<qe::VoiceSpec>();
    spec->id = static_cast<std::uint64_t>(i + 1);
    spec->source = qe::Sample{sound};
    spec->looping = true;
    spec->gain = p.gain;
    if (mode == Mode::Panned) {
      const float d = std::sqrt(p.forward * p.forward + p.right * p.right + p.up * p.up);
      spec->pan = std::sin(std::atan2(p.right, p.forward));
      spec->gain = p.gain * qa::DistanceModel{}.gain_at(d);
    } else {
      // The listener faces +x; with y pointing down, +y is to its right.
      spec->position = {{p.forward, p.right, p.up}};
      spec->render = mode == Mode::SpatialStereo ? qa::SpatialRender::Stereo : qa::SpatialRender::Binaural;
    }
    spec->start_offset = start_offset(c, i, n);
    spec->rate = voice_rate(c, i);
    tx.send(qe::cmd::Play{std::move(spec)});
  }
  mixer.render_block();
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      glide(c, b, n, [&](int i, float rate) {
        tx.send(qe::cmd::SetRate{static_cast<std::uint64_t>(i + 1), rate, kGlide});
      });
      mixer.render_block();
    }
    benchmark::DoNotOptimize(mixer.block().data());
  }
  state.counters["ns_per_voice_frame"] = benchmark::Counter(
      static_cast<double>(n) * kBlocks * kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- OpenAL Soft ----

// How much a 3D voice of OpenAL's is low-passed: its EFX filter's high-frequency gain (at its
// 5 kHz reference), taken from the gain at 5 kHz of our own behind filter (Q 0.5, cutoff from
// 20 kHz in the front half down to 700 Hz directly behind). Always below 1, so every voice runs
// its filter, as every one of ours does.
float lowpass_gain_hf(const Placement& p) {
  const double a = std::fabs(std::atan2(p.right, p.forward));
  const double behind = std::fmin(std::fmax((a - std::numbers::pi / 2) / (std::numbers::pi / 2), 0.0), 1.0);
  const double cutoff = 20000.0 * std::pow(700.0 / 20000.0, behind);
  const double x = 5000.0 / cutoff;
  const double g = 1.0 / std::sqrt((1 - x * x) * (1 - x * x) + (x / 0.5) * (x / 0.5));
  return static_cast<float>(std::fmin(std::fmax(g, 0.0), 0.99));
}

struct OpenAl {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  LPALCRENDERSAMPLESSOFT render = nullptr;
  bool hrtf_on = false;
  std::vector<ALuint> sources;
  std::vector<ALuint> filters;
  ALuint buffer = 0;
  LPALGENFILTERS gen_filters = nullptr;
  LPALDELETEFILTERS delete_filters = nullptr;
  LPALFILTERI filteri = nullptr;
  LPALFILTERF filterf = nullptr;
  ALint cubic = -1;  // the index of the "Cubic" resampler, when offered

  bool open(bool hrtf) {
    auto open_loopback =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    if (open_loopback == nullptr) return false;
    device = open_loopback(nullptr);
    if (device == nullptr) return false;
    render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(device, "alcRenderSamplesSOFT"));
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                            ALC_FREQUENCY, kRate, ALC_HRTF_SOFT, hrtf ? ALC_TRUE : ALC_FALSE,
                            ALC_MONO_SOURCES, 256, 0};
    context = alcCreateContext(device, attrs);
    if (context == nullptr || render == nullptr) return false;
    alcMakeContextCurrent(context);
    ALCint status = 0;
    alcGetIntegerv(device, ALC_HRTF_SOFT, 1, &status);
    hrtf_on = status == ALC_TRUE;
    if (alcIsExtensionPresent(device, "ALC_EXT_EFX") == ALC_TRUE) {
      gen_filters = reinterpret_cast<LPALGENFILTERS>(alGetProcAddress("alGenFilters"));
      delete_filters = reinterpret_cast<LPALDELETEFILTERS>(alGetProcAddress("alDeleteFilters"));
      filteri = reinterpret_cast<LPALFILTERI>(alGetProcAddress("alFilteri"));
      filterf = reinterpret_cast<LPALFILTERF>(alGetProcAddress("alFilterf"));
    }
    if (alIsExtensionPresent("AL_SOFT_source_resampler") == AL_TRUE) {
      auto name_of = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
      const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
      for (ALint i = 0; name_of != nullptr && i < count; ++i) {
        const ALchar* name = name_of(AL_RESAMPLER_NAME_SOFT, i);
        if (name != nullptr && std::string(name) == "Cubic") cubic = i;
      }
    }
    return true;
  }

  bool has_efx() const {
    return gen_filters != nullptr && delete_filters != nullptr && filteri != nullptr && filterf != nullptr;
  }

  // Puts an EFX low-pass on each voice's direct path.
  void add_lowpass(int n) {
    filters.resize(static_cast<std::size_t>(n));
    gen_filters(n, filters.data());
    for (int i = 0; i < n; ++i) {
      const ALuint f = filters[static_cast<std::size_t>(i)];
      filteri(f, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
      filterf(f, AL_LOWPASS_GAIN, 1.0f);
      filterf(f, AL_LOWPASS_GAINHF, lowpass_gain_hf(placement(i, n)));
      alSourcei(sources[static_cast<std::size_t>(i)], AL_DIRECT_FILTER, static_cast<ALint>(f));
    }
  }

  void start(int n, Conditions c) {
    alGenBuffers(1, &buffer);
    const auto& s = source_samples(c);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, s.data(), static_cast<ALsizei>(s.size() * sizeof(float)),
                 source_rate(c));
    sources.resize(static_cast<std::size_t>(n));
    alGenSources(n, sources.data());
    for (int i = 0; i < n; ++i) {
      const auto p = placement(i, n);
      const ALuint src = sources[static_cast<std::size_t>(i)];
      alSourcei(src, AL_BUFFER, static_cast<ALint>(buffer));
      alSourcei(src, AL_LOOPING, AL_TRUE);
      alSourcef(src, AL_GAIN, p.gain);
      // OpenAL: x right, y up, the listener faces -z.
      alSource3f(src, AL_POSITION, p.right, p.up, -p.forward);
      alSourcef(src, AL_SEC_OFFSET, start_offset(c, i, n));
      alSourcef(src, AL_PITCH, voice_rate(c, i));
      if (c == Conditions::Play) alSourcei(src, AL_SOURCE_RESAMPLER_SOFT, cubic);
    }
    alSourcePlayv(n, sources.data());
  }

  ~OpenAl() {
    if (!sources.empty()) {
      alSourceStopv(static_cast<ALsizei>(sources.size()), sources.data());
      alDeleteSources(static_cast<ALsizei>(sources.size()), sources.data());
    }
    if (!filters.empty()) delete_filters(static_cast<ALsizei>(filters.size()), filters.data());
    if (buffer != 0) alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    if (context != nullptr) alcDestroyContext(context);
    if (device != nullptr) alcCloseDevice(device);
  }
};

enum class Peer { Plain, Lowpass, Hrtf };

void openal(benchmark::State& state, Peer peer, Conditions c) {
  const bool hrtf = peer == Peer::Hrtf;
  const int n = static_cast<int>(state.range(0));
  OpenAl al;
  if (!al.open(hrtf)) {
    state.SkipWithError("OpenAL Soft loopback device unavailable");
    return;
  }
  if (hrtf && !al.hrtf_on) {
    state.SkipWithError("OpenAL Soft would not enable its HRTF");
    return;
  }
  if (peer == Peer::Lowpass && !al.has_efx()) {
    state.SkipWithError("OpenAL Soft offers no EFX filters");
    return;
  }
  if (c == Conditions::Play && al.cubic < 0) {
    state.SkipWithError("OpenAL Soft offers no cubic resampler");
    return;
  }
  al.start(n, c);
  if (peer == Peer::Lowpass) al.add_lowpass(n);
  std::vector<float> out(2 * kBlock);
  al.render(al.device, out.data(), kBlock);
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      // OpenAL Soft has no rate glide: the new rate is set at once.
      glide(c, b, n, [&](int i, float rate) { alSourcef(al.sources[static_cast<std::size_t>(i)], AL_PITCH, rate); });
      al.render(al.device, out.data(), kBlock);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_voice_frame"] = benchmark::Counter(
      static_cast<double>(n) * kBlocks * kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ours_panned(benchmark::State& s) { ours(s, Mode::Panned, Conditions::Whole); }
void ours_binaural(benchmark::State& s) { ours(s, Mode::Binaural, Conditions::Whole); }
void ours_spatial_stereo(benchmark::State& s) { ours(s, Mode::SpatialStereo, Conditions::Whole); }
void openal_plain(benchmark::State& s) { openal(s, Peer::Plain, Conditions::Whole); }
void openal_lowpass(benchmark::State& s) { openal(s, Peer::Lowpass, Conditions::Whole); }
void openal_hrtf(benchmark::State& s) { openal(s, Peer::Hrtf, Conditions::Whole); }
void ours_panned_play(benchmark::State& s) { ours(s, Mode::Panned, Conditions::Play); }
void ours_binaural_play(benchmark::State& s) { ours(s, Mode::Binaural, Conditions::Play); }
void ours_spatial_stereo_play(benchmark::State& s) { ours(s, Mode::SpatialStereo, Conditions::Play); }
void openal_plain_play(benchmark::State& s) { openal(s, Peer::Plain, Conditions::Play); }
void openal_lowpass_play(benchmark::State& s) { openal(s, Peer::Lowpass, Conditions::Play); }
void openal_hrtf_play(benchmark::State& s) { openal(s, Peer::Hrtf, Conditions::Play); }

// Remembers the time of every case so the ratios can be printed once all have run. The machine
// may be shared: of a case's repetitions the fastest counts, the one least slowed by others. Each
// case shows as its aggregates alone (the fastest among them), one line each, not once a
// repetition.
class Recorder : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Aggregate || r.aggregate_name != "fastest") continue;
      const auto it = r.counters.find("ns_per_voice_frame");
      if (it == r.counters.end()) continue;
      ns[r.run_name.function_name + "/" + r.run_name.args] = it->second.value * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// Each case runs this many times.
constexpr int kRepetitions = 3;

}  // namespace

BENCHMARK(ours_panned)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(openal_plain)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(ours_spatial_stereo)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(openal_lowpass)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(ours_binaural)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(openal_hrtf)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(ours_panned_play)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(openal_plain_play)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(ours_spatial_stereo_play)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(openal_lowpass_play)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(ours_binaural_play)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(openal_hrtf_play)->Arg(16)->Arg(64)->Arg(128)->Repetitions(kRepetitions)->ComputeStatistics("fastest", fastest)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::printf("\nns per voice-frame, ours / OpenAL Soft (below 1: ours is faster)\n");
  std::printf("%-8s %-44s %10s %10s %8s\n", "voices", "case", "ours", "openal", "ratio");
  for (int n : {16, 64, 128}) {
    const struct {
      const char* label;
      const char* ours;
      const char* theirs;
    } pairs[] = {{"panned", "ours_panned", "openal_plain"},
                 {"binaural", "ours_binaural", "openal_hrtf"},
                 {"spatial stereo / low-passed 3D", "ours_spatial_stereo", "openal_lowpass"},
                 {"spatial stereo / plain 3D", "ours_spatial_stereo", "openal_plain"},
                 {"play: panned / cubic", "ours_panned_play", "openal_plain_play"},
                 {"play: binaural / cubic", "ours_binaural_play", "openal_hrtf_play"},
                 {"play: spatial stereo / low-passed 3D cubic", "ours_spatial_stereo_play", "openal_lowpass_play"}};
    for (const auto& p : pairs) {
      const auto a = recorder.ns.find(std::string(p.ours) + "/" + std::to_string(n));
      const auto b = recorder.ns.find(std::string(p.theirs) + "/" + std::to_string(n));
      if (a == recorder.ns.end() || b == recorder.ns.end()) {
        std::printf("%-8d %-44s %10s\n", n, p.label, "not measured");
        continue;
      }
      std::printf("%-8d %-44s %10.3f %10.3f %8.3f\n", n, p.label, a->second, b->second, a->second / b->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
