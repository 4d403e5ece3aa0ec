// Mixer throughput: 10 s of 48 kHz stereo with 16, 64 and 128 looping voices of decoded samples,
// placed around the listener (a) by panning, (b) as spatial voices panned to stereo (with the
// low-pass that muffles sources behind) and (c) by the ear model, reported in nanoseconds per
// voice-frame. The same workload runs through OpenAL Soft's loopback device: plain 3D voices,
// 3D voices with an EFX low-pass on each direct path (the like-for-like peer of (b)), and 3D
// voices through its HRTF. The ratios ours / OpenAL are printed at the end of the run.
//
// Built only with -DKELMORAN_BENCH=ON; OpenAL Soft is linked into this program alone.
#include "audio/mixer.hpp"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>
#include <benchmark/benchmark.h>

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

// One second of a mono sound, the same for every voice of both mixers.
const std::vector<float>& source_samples() {
  static const std::vector<float> s = [] {
    std::vector<float> v(kRate);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < v.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const double t = static_cast<double>(i) / kRate;
      v[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                                0.1 * (static_cast<double>(x) / 4294967296.0 - 0.5));
    }
    return v;
  }();
  return s;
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

void ours(benchmark::State& state, Mode mode) {
  const int n = static_cast<int>(state.range(0));
  auto sound = std::make_shared<qa::DecodedSound>();
  sound->samples = source_samples();
  sound->channels = 1;
  sound->rate = kRate;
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
    spec->start_offset = static_cast<float>(i) / static_cast<float>(n);
    tx.send(qe::cmd::Play{std::move(spec)});
  }
  mixer.render_block();
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) mixer.render_block();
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

  void start(int n) {
    alGenBuffers(1, &buffer);
    const auto& s = source_samples();
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, s.data(), static_cast<ALsizei>(s.size() * sizeof(float)), kRate);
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
      alSourcef(src, AL_SEC_OFFSET, static_cast<float>(i) / static_cast<float>(n));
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

void openal(benchmark::State& state, Peer peer) {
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
  al.start(n);
  if (peer == Peer::Lowpass) al.add_lowpass(n);
  std::vector<float> out(2 * kBlock);
  al.render(al.device, out.data(), kBlock);
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) al.render(al.device, out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_voice_frame"] = benchmark::Counter(
      static_cast<double>(n) * kBlocks * kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ours_panned(benchmark::State& s) { ours(s, Mode::Panned); }
void ours_binaural(benchmark::State& s) { ours(s, Mode::Binaural); }
void ours_spatial_stereo(benchmark::State& s) { ours(s, Mode::SpatialStereo); }
void openal_plain(benchmark::State& s) { openal(s, Peer::Plain); }
void openal_lowpass(benchmark::State& s) { openal(s, Peer::Lowpass); }
void openal_hrtf(benchmark::State& s) { openal(s, Peer::Hrtf); }

// Remembers the time of every run so the ratios can be printed once all have run.
class Recorder : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const auto it = r.counters.find("ns_per_voice_frame");
      if (it != r.counters.end()) ns[r.benchmark_name()] = it->second.value * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(ours_panned)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(openal_plain)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_spatial_stereo)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(openal_lowpass)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_binaural)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(openal_hrtf)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::printf("\nns per voice-frame, ours / OpenAL Soft (below 1: ours is faster)\n");
  std::printf("%-8s %-30s %10s %10s %8s\n", "voices", "case", "ours", "openal", "ratio");
  for (int n : {16, 64, 128}) {
    const struct {
      const char* label;
      const char* ours;
      const char* theirs;
    } pairs[] = {{"panned", "ours_panned", "openal_plain"},
                 {"binaural", "ours_binaural", "openal_hrtf"},
                 {"spatial stereo / low-passed 3D", "ours_spatial_stereo", "openal_lowpass"},
                 {"spatial stereo / plain 3D", "ours_spatial_stereo", "openal_plain"}};
    for (const auto& p : pairs) {
      const auto a = recorder.ns.find(std::string(p.ours) + "/" + std::to_string(n));
      const auto b = recorder.ns.find(std::string(p.theirs) + "/" + std::to_string(n));
      if (a == recorder.ns.end() || b == recorder.ns.end()) {
        std::printf("%-8d %-30s %10s\n", n, p.label, "not measured");
        continue;
      }
      std::printf("%-8d %-30s %10.3f %10.3f %8.3f\n", n, p.label, a->second, b->second, a->second / b->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
