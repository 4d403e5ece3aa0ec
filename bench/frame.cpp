// Per-frame cost of the engine shell at 240 frames per second: a whole idle frame of the game's
// root script screen, a script chain of context actions, and the timers with a full list.
#include "app/app.hpp"
#include "flow/start.hpp"
#include "script/script.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

// Names the folder with a random number so separate runs don't share one, and adds the empty packs
// folder that the start flow is given.
std::filesystem::path temp_data() {
  auto p = std::filesystem::temp_directory_path() / ("kelmoran-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(p / "packs");
  return p;
}

quorvane::App make_app(const std::filesystem::path& data) {
  quorvane::AppConfig config("kelmoran-bench", "Bench");
  config.audio_mode = quorvane::audio::AudioMode::Manual;
  config.speak_title = false;
  config.fps = 240;
  config.data_dir = data;
  return std::move(*quorvane::App::create(config));
}

void BM_IdleGameFrame(benchmark::State& state) {
  const auto data = temp_data();
  {
    // The app lives in this inner block so it is destroyed before remove_all deletes its data
    // folder.
    auto app = make_app(data);
    app.push(kelmoran::flow::start(app.ctx(), data / "packs"));
    for (auto _ : state) app.frame(1.0f / 240.0f);
  }
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_IdleGameFrame);

using kelmoran::script::Script;
using kelmoran::script::Task;

// Never finishes: each frame awaits `steps` context actions that add up the frame counter, then
// yields, so one app frame runs exactly `steps` actions.
Task<quorvane::Transition> chain(Script s, int steps) {
  for (;;) {
    long sum = 0;
    for (int i = 0; i < steps; ++i) sum += co_await s.with([](quorvane::Ctx& c) { return static_cast<long>(c.frame); });
    // DoNotOptimize keeps the sum, and with it the awaited actions, from being dropped.
    benchmark::DoNotOptimize(sum);
    co_await s.next_frame();
  }
}

void BM_ScriptChainPerFrame(benchmark::State& state) {
  const auto data = temp_data();
  {
    auto app = make_app(data);
    const int steps = static_cast<int>(state.range(0));
    app.push(kelmoran::script::ScriptScreen::make("bench", [steps](Script s) { return chain(s, steps); }));
    for (auto _ : state) app.frame(1.0f / 240.0f);
  }
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_ScriptChainPerFrame)->Arg(1)->Arg(10)->Arg(100);

void BM_TimersTake(benchmark::State& state) {
  const auto data = temp_data();
  {
    auto app = make_app(data);
    auto& ctx = app.ctx();
    // Each of the range(0) timers has a 1 ms period, shorter than the 1/240 s step (about 4.17 ms)
    // handed to take below.
    for (int i = 0; i < state.range(0); ++i) ctx.timers.every(0.001, [](quorvane::Ctx&) {});
    for (auto _ : state) ctx.timers.take(ctx, 1.0 / 240.0);
  }
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_TimersTake)->Arg(1)->Arg(64);

}  // namespace
