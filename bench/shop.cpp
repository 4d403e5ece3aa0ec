// The pack shop over a catalogue of 10,000 packs (the local pack server's generated entries): the
// longest frame of the game's loop while the shop opens, while the sort order changes and while
// a type-ahead key is answered, as a ratio to the frame period at 240 Hz. Goal: at most 1.0,
// the median of 3 runs.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORAN_BENCH=ON -DKELMORAN_TESTS=OFF
//   cmake --build build-bench --target bench_shop && build-bench/bench_shop
//
// Frames are paced at 240 per second, as the game paces them, so the shop's background work
// (the catalogue, merging and ranking the rows) runs beside the frames as it does for a player.

#include "app/app.hpp"
#include "flow/shop.hpp"
#include "flow/shop_screen.hpp"
#include "game/api_packserver.hpp"
#include "paced_frames.hpp"
#include "sdl_keys.hpp"
#include "script/script.hpp"
#include "state/beat.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::kFramePeriod;
using quorvane::input::KeyCode;

constexpr int kGenerated = 10000;

kelmoran::script::Task<quorvane::Transition> shop_flow(kelmoran::script::Script s) {
  co_await kelmoran::flow::shop::browse(s, false);
  co_return quorvane::Transition::Pop();
}

void push_text(const char* text) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, text, sizeof e.text.text - 1);
  SDL_PushEvent(&e);
}

class Run {
public:
  explicit Run(const fs::path& root) {
    fs::create_directories(root / "packs");
    fs::copy(fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default", root / "packs" / "default",
             fs::copy_options::recursive);
    app_.emplace(bench::game_app(root / "data"));
    kelmoran::state::Beat beat(root / "packs", std::nullopt);
    beat.player.unlock_mut("default");
    app_->ctx().insert_state(std::move(beat));
    app_->push(kelmoran::script::ScriptScreen::make("bench", [](kelmoran::script::Script s) { return shop_flow(s); }));
    paced_.emplace(*app_);
  }

  // Runs paced frames until the predicate holds (or 60 s pass); the longest frame in seconds.
  double frames_until(const std::function<bool()>& done) { return paced_->until(done); }
  double frames(int n) { return paced_->count(n); }
  bool shop_on_top() {
    auto* top = app_->top();
    return top != nullptr && top->name() == "shop";
  }
  // The screen, so a run whose catalogue or keys did not arrive is not mistaken for a fast one.
  kelmoran::flow::shop::ShopScreen* shop() { return dynamic_cast<kelmoran::flow::shop::ShopScreen*>(app_->top()); }

private:
  std::optional<quorvane::App> app_;
  std::optional<bench::PacedFrames> paced_;
};

void BM_ShopLongestFrame(benchmark::State& state) {
  ::setenv("QUORVANE_SPEECH", "capture", 0);
  ::setenv("QUORVANE_ASSETS", (fs::path(KELMORAN_SOURCE_DIR) / "assets").c_str(), 0);
  kelmoran::testing::PackServer server(
      {"--root", (fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs").string(), "--generated", std::to_string(kGenerated)});
  ::setenv("KELMORAN_API", server.url().c_str(), 1);
  std::vector<double> ratios;
  double open_s = 0;
  double sort_s = 0;
  double search_s = 0;
  for (auto _ : state) {
    const fs::path root = fs::temp_directory_path() / ("kelmoran-bench-shop-" + std::to_string(std::random_device{}()));
    {
      Run run(root);
      open_s = run.frames_until([&] { return run.shop_on_top(); });
      open_s = std::max(open_s, run.frames(4));
      if (run.shop() == nullptr || run.shop()->rows().size() < kGenerated) {
        state.SkipWithError("the shop did not list the generated catalogue");
        break;
      }
      bench::push_key(SDL_KEYDOWN, KeyCode::ArrowRight);
      sort_s = run.frames(1);
      bench::push_key(SDL_KEYUP, KeyCode::ArrowRight);
      sort_s = std::max(sort_s, run.frames(4));
      push_text("r");
      search_s = run.frames(4);
      if (run.shop()->sort_mode() != kelmoran::flow::shop::SortMode::ByRating || !run.shop()->cursor()) {
        state.SkipWithError("the keys did not reach the shop");
        break;
      }
      ratios.push_back(std::max({open_s, sort_s, search_s}) / kFramePeriod);
      state.counters["open_ms"] = open_s * 1000;
      state.counters["sort_ms"] = sort_s * 1000;
      state.counters["search_ms"] = search_s * 1000;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  state.counters["ratio"] = median;
  std::printf("ratio\tshop\tlongest frame: open, sort, type-ahead, %d packs (s)\t%.5f\t%.5f\t%.2f\t<= 1.0\n",
              kGenerated, median * kFramePeriod, kFramePeriod, median);
}
BENCHMARK(BM_ShopLongestFrame)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
