// The judging error of the level screen, measured on the real game running headless in real time:
// the real frame loop and pacer, key events pushed into SDL's queue from a second thread at chosen
// offsets from each beat's reference point (read on the game clock), and the offset the screen
// judged. The distribution of (judged - injected) shows whether judging is limited by event
// delivery rather than by the 4.2 ms frame. Goal: p99 under 0.5 ms.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORAN_BENCH=ON -DKELMORAN_TESTS=OFF
//   cmake --build build-bench --target bench_judging && build-bench/bench_judging

#include "app/app.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "game/game_screen.hpp"
#include "input/keycode.hpp"
#include "log/log.hpp"
#include "state/beat.hpp"
#include "state/pack.hpp"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quorvane::input::KeyCode;

constexpr KeyCode kKeys[8] = {KeyCode::Space,   KeyCode::Tab,       KeyCode::Enter,      KeyCode::Backspace,
                              KeyCode::ArrowUp, KeyCode::ArrowDown, KeyCode::ArrowRight, KeyCode::ArrowLeft};

void write_ogg(const fs::path& path, double seconds) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) std::abort();
  std::vector<float> s(static_cast<std::size_t>(seconds * 48000.0));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(0.2 * std::sin(i * 0.05));
  sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

// A pack of `levels` levels of 400 ms beats and nine actions, without music or intros.
fs::path make_pack(const fs::path& root, int levels) {
  const fs::path dir = root / "default";
  fs::create_directories(dir);
  std::string bpm;
  for (int i = 0; i <= levels; ++i) bpm += "400,";
  FILE* f = std::fopen((dir / "bpm.txt").c_str(), "wb");
  std::fwrite(bpm.data(), 1, bpm.size(), f);
  std::fclose(f);
  for (const char* n : {"fail", "win"}) write_ogg(dir / (std::string(n) + ".ogg"), 0.1);
  for (int k = 1; k <= 9; ++k) {
    write_ogg(dir / fmt::format("a{}.ogg", k), 0.05);
    if (k > 1) write_ogg(dir / fmt::format("o{}.ogg", k), 0.05);
  }
  return dir;
}

struct Beat {
  std::uint64_t action;
  double cue_time;  // the beat's reference point on the game clock
};

// Beats handed from the main thread (the stage's cue sink) to the injecting thread.
struct Beats {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Beat> queue;
  bool stop = false;
};

void push_key(Uint32 type, KeyCode key) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(quorvane::input::scancode_of(key));
  SDL_PushEvent(&e);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

void BM_JudgingError(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("kelmoran-bench-{}", std::random_device{}());
  fs::create_directories(root / "data");
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("QUORVANE_DATA_DIR", (root / "data").c_str(), 1);
  setenv("KELMORAN_PACKS", root.c_str(), 1);
  const int levels = 40;
  const fs::path pack_dir = make_pack(root, levels);

  // Judged offsets come from the level screen's debug record of each answer.
  std::mutex judged_mutex;
  std::vector<double> judged;
  namespace log = quorvane::log;
  (void)log::install(log::Filter::parse("off,kelmoran::game=debug"), log::Style::Never);
  log::set_filter(log::Filter::parse("off,kelmoran::game=debug"));
  log::set_sink([&](const log::Record& r) {
    const auto at = r.message.find(" at ");
    if (r.message.rfind("game: answer ", 0) != 0 || at == std::string::npos) return;
    double v = 0.0;
    const char* b = r.message.data() + at + 4;
    std::from_chars(b, r.message.data() + r.message.size(), v);
    std::lock_guard lock(judged_mutex);
    judged.push_back(v);
  });

  std::vector<double> errors;
  for (auto _ : state) {
    auto config = kelmoran::config();
    config.audio_mode = quorvane::audio::AudioMode::Paced;  // the paced silent output: audio keeps real time on its own thread
    auto app = quorvane::App::create(config);
    if (!app) {
      state.SkipWithError("start-up refused");
      return;
    }
    auto& ctx = app->ctx();
    ctx.insert_state(kelmoran::state::Beat(root, std::nullopt));
    auto pack = kelmoran::pack::Pack::load(pack_dir);

    Beats beats;
    std::vector<double> injected;  // per answer, in order
    kelmoran::game::GameScreen* screen = nullptr;
    kelmoran::game::Setup setup;
    setup.no_stats = true;
    setup.start_level = levels;  // a long level: 46 to 85 beats
    setup.sink = [&](const kelmoran::game::Cue& cue) {
      const auto* play = std::get_if<kelmoran::game::stage::CuePlay>(&cue.value);
      if (play == nullptr || play->src.size() != 2 || play->src[0] != 'a' || screen == nullptr) return;
      const std::uint64_t n = static_cast<std::uint64_t>(play->src[1] - '0');
      if (n < 2 || !screen->cue_time()) return;
      std::lock_guard lock(beats.mutex);
      beats.queue.push_back(Beat{n, *screen->cue_time()});
      beats.cv.notify_one();
    };
    auto report = std::make_shared<std::optional<kelmoran::game::Report>>();
    auto s = std::make_unique<kelmoran::game::GameScreen>(std::move(*pack), std::move(setup), report);
    screen = s.get();

    // The injecting thread: for each beat, a key at a chosen offset from its reference point.
    std::thread injector([&] {
      std::mt19937 rng(12345);
      std::uniform_real_distribution<double> offset(0.05, 0.3);  // of a 400 ms beat, before the next
      for (;;) {
        Beat b;
        {
          std::unique_lock lock(beats.mutex);
          beats.cv.wait(lock, [&] { return beats.stop || !beats.queue.empty(); });
          if (beats.stop) return;
          b = beats.queue.front();
          beats.queue.pop_front();
        }
        const double target = b.cue_time + offset(rng);
        while (kelmoran::clock() < target - 0.002) std::this_thread::sleep_for(std::chrono::microseconds(500));
        while (kelmoran::clock() < target) {
        }
        const double at = kelmoran::clock();
        push_key(SDL_KEYDOWN, kKeys[b.action - 2]);
        injected.push_back((at - b.cue_time) * 1000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        push_key(SDL_KEYUP, kKeys[b.action - 2]);
      }
    });

    app->push(std::move(s));
    app->run();  // until the level ends and the stack empties
    {
      std::lock_guard lock(beats.mutex);
      beats.stop = true;
      beats.cv.notify_one();
    }
    injector.join();
    std::lock_guard lock(judged_mutex);
    const std::size_t n = std::min(judged.size(), injected.size());
    for (std::size_t i = 0; i < n; ++i) errors.push_back(judged[i] - injected[i]);
    judged.clear();
  }
  log::set_sink(nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);

  if (std::getenv("KELMORAN_BENCH_DUMP") != nullptr) {
    for (const double e : errors) fmt::print(stderr, "error {:.4f}\n", e);
  }
  std::vector<double> abs_errors;
  for (const double e : errors) abs_errors.push_back(std::fabs(e));
  state.counters["answers"] = static_cast<double>(errors.size());
  state.counters["median_ms"] = percentile(errors, 0.5);
  state.counters["p99_abs_ms"] = percentile(abs_errors, 0.99);
  state.counters["worst_abs_ms"] = abs_errors.empty() ? 0.0 : *std::max_element(abs_errors.begin(), abs_errors.end());
  state.counters["min_ms"] = errors.empty() ? 0.0 : *std::min_element(errors.begin(), errors.end());
  state.counters["max_ms"] = errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end());
}

}  // namespace

BENCHMARK(BM_JudgingError)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
