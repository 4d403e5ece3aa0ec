// The music quiz with twenty installed packs, each reached up to level 10 in the save (one of
// them claiming a best level near 2^63, as an imported save may): the longest frame of the game's
// loop from the start of the quiz until its first question is asked with its music playing, as a
// ratio to the frame period at 240 Hz. Goal: at most 1.0, the median of 3 runs.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORAN_BENCH=ON -DKELMORAN_TESTS=OFF
//   cmake --build build-bench --target bench_quiz && build-bench/bench_quiz
//
// Each pack holds the demo pack's sounds, made different per pack, and its music files are 8 MB
// long (sparse on disk): the packs and their fingerprints are read while the frames go on, as
// for a player. The quiz starts as after D pressed during the logo, so the first question follows
// the reading at once.

#include "app/app.hpp"
#include "minis/minis.hpp"
#include "paced_frames.hpp"
#include "script/script.hpp"
#include "state/beat.hpp"
#include "ui/menu_screen.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kPacks = 20;
constexpr int kLevels = 10;
constexpr std::uintmax_t kMusicBytes = 8u << 20;

kelmoran::script::Task<quorvane::Transition> quiz_flow(kelmoran::script::Script s) {
  co_await kelmoran::minis::play(s, "gq");
  co_return quorvane::Transition::Pop();
}

// Pack `index`: the demo pack's sounds with the index appended to each, so no two packs share a
// fingerprint, and music for every level, each file extended to 8 MB.
void make_pack(const fs::path& dir, int index) {
  const fs::path demo = fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default";
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(demo)) fs::copy_file(entry.path(), dir / entry.path().filename());
  for (int level = 4; level <= kLevels; ++level) {
    fs::copy_file(demo / "1music.ogg", dir / (std::to_string(level) + "music.ogg"));
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".ogg") continue;
    std::ofstream(entry.path(), std::ios::binary | std::ios::app) << "pack " << index << " " << entry.path().filename().string();
    if (entry.path().filename().string().find("music") != std::string::npos) fs::resize_file(entry.path(), kMusicBytes);
  }
}

class Run {
public:
  explicit Run(const fs::path& root) {
    for (int i = 0; i < kPacks; ++i) make_pack(root / "packs" / ("Pack " + std::to_string(i + 1)), i);
    app_.emplace(bench::game_app(root / "data"));
    kelmoran::state::Beat beat(root / "packs", std::nullopt);
    for (int i = 0; i < kPacks; ++i) beat.player.unlock_mut("Pack " + std::to_string(i + 1)).level = kLevels;
    beat.player.unlock_mut("Pack 20").level = std::numeric_limits<std::int64_t>::max();
    beat.player.minis["gq"] = true;
    beat.logo_passed = true;
    app_->ctx().insert_state(std::move(beat));
    app_->push(kelmoran::script::ScriptScreen::make("bench", [](kelmoran::script::Script s) { return quiz_flow(s); }));
    frames_.emplace(*app_);
  }

  bench::PacedFrames& frames() { return *frames_; }
  // The first question's menu, once it is on top.
  const kelmoran::ui::menu::MenuScreen* question() {
    return dynamic_cast<const kelmoran::ui::menu::MenuScreen*>(app_->top());
  }

private:
  std::optional<quorvane::App> app_;
  std::optional<bench::PacedFrames> frames_;
};

void BM_QuizStartLongestFrame(benchmark::State& state) {
  ::setenv("QUORVANE_SPEECH", "capture", 0);
  ::setenv("QUORVANE_ASSETS", (fs::path(KELMORAN_SOURCE_DIR) / "assets").c_str(), 0);
  std::vector<double> ratios;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = fs::temp_directory_path() / ("kelmoran-bench-quiz-" + std::to_string(std::random_device{}()));
    std::optional<Run> run;
    run.emplace(root);
    state.ResumeTiming();
    double longest = run->frames().until([&] { return run->question() != nullptr; });
    const auto* menu = run->question();
    if (menu == nullptr || menu->menu().items.size() != 5) {
      state.SkipWithError("the quiz did not ask a question of five packs");
      break;
    }
    // The question's music is decoded on its own thread and starts a few frames later.
    longest = std::max(longest, run->frames().count(240));
    ratios.push_back(longest / bench::kFramePeriod);
    state.counters["start_ms"] = longest * 1000;
    run.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  state.counters["ratio"] = median;
  std::printf("ratio\tquiz\tlongest frame: the quiz starts, %d packs of %d levels (s)\t%.5f\t%.5f\t%.2f\t<= 1.0\n", kPacks,
              kLevels, median * bench::kFramePeriod, bench::kFramePeriod, median);
}
BENCHMARK(BM_QuizStartLongestFrame)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
