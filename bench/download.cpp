// Downloading and installing a large pack from the local pack server, against `curl -o` to a
// file followed by `unzip` of that file: the same archive, from the same server, in the same
// iteration. Goal: ours within 1.2 times theirs, and our peak memory not growing with the pack.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORAN_BENCH=ON -DKELMORAN_TESTS=OFF
//   cmake --build build-bench --target bench_download && build-bench/bench_download
//
// The argument is the pack's size in MiB. Counters: curl_unzip_s (their time per iteration),
// ratio (ours / theirs), peak_MiB (our process's peak resident memory during the iterations,
// reset before they start) and their_peak_MiB (the larger of curl's and unzip's). The same
// figures are printed as "ratio" lines for bench/run.

#include "api/download.hpp"
#include "game/api_packserver.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kFileMiB = 5;

// A pack of `mib` MiB: four in five files are noise named like Ogg music (stored as they are,
// as compressed audio would be), the rest smooth tones like WAV files (Deflate-compressed).
void make_pack(const fs::path& folder, std::size_t mib) {
  fs::create_directories(folder);
  std::ofstream(folder / "bpm.txt") << "500,\n500,\n480,\n";
  std::mt19937_64 random(42);
  std::vector<char> chunk(kMiB);
  for (std::size_t file = 0; file * kFileMiB < mib; ++file) {
    const bool wav = file % 5 == 4;
    std::ofstream out(folder / (std::to_string(file) + (wav ? "tone.wav" : "music.ogg")), std::ios::binary);
    for (std::size_t m = 0; m < kFileMiB; ++m) {
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = wav ? static_cast<char>(std::lround(100.0 * std::sin(static_cast<double>(i) * 0.01 * (file + 1))))
                       : static_cast<char>(random());
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
}

// The peak resident memory in MiB since the last reset.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs a program to its end; its peak resident memory in MiB, or -1 when it failed.
double run(std::vector<std::string> argv_text) {
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Setup {
  fs::path root;
  std::unique_ptr<kelmoran::testing::PackServer> server;
  Setup() = default;
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;
  ~Setup() {
    server.reset();
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// One server per pack size, started once: the pack is served from its cached archive.
Setup& setup_for(std::size_t mib) {
  static std::map<std::size_t, Setup> setups;
  auto& s = setups[mib];
  if (!s.server) {
    char templ[] = "/tmp/kelmoran-bench-download-XXXXXX";
    if (::mkdtemp(templ) == nullptr) std::abort();
    s.root = templ;
    make_pack(s.root / "served" / "Big", mib);
    s.server = std::make_unique<kelmoran::testing::PackServer>(
        std::vector<std::string>{"--root", (s.root / "served").string()});
    ::setenv("KELMORAN_API", s.server->url().c_str(), 1);
    // Builds the server's archive before anything is timed.
    run({"curl", "-s", "-o", "/dev/null", s.server->url() + "/getpack?name=Big"});
  }
  ::setenv("KELMORAN_API", s.server->url().c_str(), 1);
  return s;
}

// One line per measure for bench/run's table of ratios: the time against curl and unzip, and
// once the largest pack has run, how our peak memory grew from the smallest pack to it.
void report(std::size_t mib, double ours_s, double theirs_s, double peak, double their_peak) {
  static std::map<std::size_t, double> peaks;
  peaks[mib] = peak;
  std::printf("ratio\tdownload\tfetch and install, %zu MiB pack (s)\t%.3f\t%.3f\t%.2f\t<= 1.2\n", mib, ours_s,
              theirs_s, theirs_s > 0 ? ours_s / theirs_s : 0.0);
  std::printf("ratio\tdownload\tpeak memory, %zu MiB pack (MiB)\t%.1f\t%.1f\t%.2f\treported\n", mib, peak,
              their_peak, their_peak > 0 ? peak / their_peak : 0.0);
  if (peaks.size() > 1 && mib == peaks.rbegin()->first) {
    const auto& [small_mib, small_peak] = *peaks.begin();
    std::printf("ratio\tdownload\tpeak memory growth, %zu vs %zu MiB pack\t%.1f\t%.1f\t%.2f\t<= 1.2\n", mib,
                small_mib, peak, small_peak, small_peak > 0 ? peak / small_peak : 0.0);
  }
  std::fflush(stdout);
}

void BM_DownloadAndInstall(benchmark::State& state) {
  const auto mib = static_cast<std::size_t>(state.range(0));
  Setup& s = setup_for(mib);
  const fs::path ours = s.root / "ours";
  const fs::path theirs = s.root / "theirs";
  double our_seconds = 0;
  double their_seconds = 0;
  double their_peak = 0;
  reset_peak();
  for (auto _ : state) {
    fs::remove_all(ours);
    fs::remove_all(theirs);
    fs::create_directories(theirs);

    const auto start = std::chrono::steady_clock::now();
    auto temp = kelmoran::api::fetch_pack(ours, "Big");
    if (!temp) {
      state.SkipWithError(temp.error().message.c_str());
      return;
    }
    if (auto installed = kelmoran::api::install_pack(*temp, ours, "Big"); !installed) {
      state.SkipWithError(installed.error().message.c_str());
      return;
    }
    const auto middle = std::chrono::steady_clock::now();
    const double curl_peak = run({"curl", "-s", "-f", "-o", (theirs / "Big.zip").string(), s.server->url() + "/getpack?name=Big"});
    const double unzip_peak = run({"unzip", "-q", "-o", (theirs / "Big.zip").string(), "-d", (theirs / "Big").string()});
    const auto end = std::chrono::steady_clock::now();
    if (curl_peak < 0 || unzip_peak < 0) {
      state.SkipWithError("curl or unzip failed");
      return;
    }
    fs::remove(theirs / "Big.zip");
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    our_seconds += std::chrono::duration<double>(middle - start).count();
    their_seconds += std::chrono::duration<double>(end - middle).count();
    their_peak = std::fmax(their_peak, std::fmax(curl_peak, unzip_peak));
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["curl_unzip_s"] = their_seconds / iterations;
  state.counters["peak_MiB"] = peak_mib();
  state.counters["their_peak_MiB"] = their_peak;
  state.counters["ratio"] = their_seconds > 0 ? our_seconds / their_seconds : 0;
  report(mib, our_seconds / iterations, their_seconds / iterations, peak_mib(), their_peak);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(mib * kMiB));
}

}  // namespace

BENCHMARK(BM_DownloadAndInstall)->Arg(25)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

