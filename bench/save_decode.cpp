// Reading a save: `Player::decode` of save files holding 1k, 60k and 120k packs in "unlocks" (the
// largest under the 4 MiB bound a save may have), against `nlohmann::json::parse` of the same JSON
// text the save decodes to, the library's plain tree with its sorted objects. Decoding does more
// (white space, Base64, Latin-1, the record's fields), so the goal is a ratio within 2 at every
// size: the read must grow with the save like the parse does, never with its square.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORAN_BENCH=ON -DKELMORAN_TESTS=OFF
//   cmake --build build-bench --target bench_save_decode && build-bench/bench_save_decode

#include "recorded_lines.hpp"

#include "state/base64.hpp"
#include "state/player.hpp"
#include "state/save.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using kelmoran::player::Player;

struct Save {
  std::string json;  // the text the save decodes to
  std::string file;  // the save file's text
};

// A record as a long-lived player's save holds it, with `packs` entries in "unlocks" in the
// order a hand-edited or foreign file might hold them (not sorted), a few achievements and
// carried keys. Each entry is short, as in the largest saves seen, so 120k of them fit the bound.
const Save& save_for(std::int64_t packs) {
  static std::map<std::int64_t, Save> saves;
  Save& s = saves[packs];
  if (!s.json.empty()) return s;
  std::string json = R"({"kelmcoins":123456,"pack":"p1","allowSave":true,"save":{},"unlocks":{)";
  for (std::int64_t i = 0; i < packs; ++i) {
    const std::int64_t n = (i * 7919) % packs;
    json += fmt::format(R"({}"p{}":{{"level":{}}})", i > 0 ? "," : "", n, n % 40);
  }
  json += R"(},"stats":{"totalRuns":40,"totalCash":99999},"ach":{"intro":"intro","bulk":"bulk"},"later":{"x":1}})";
  s.json = std::move(json);
  s.file = kelmoran::state::base64::encode(s.json);
  return s;
}

using bench_lines::record;
using bench_lines::recorded;

void BM_SaveDecode(benchmark::State& state) {
  const Save& save = save_for(state.range(0));
  if (save.file.size() > kelmoran::player::kMaxSaveBytes) {
    state.SkipWithError("the save is larger than a save may be");
    return;
  }
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    auto player = Player::decode(save.file);
    const auto b = std::chrono::steady_clock::now();
    auto tree = nlohmann::json::parse(save.json);
    const auto c = std::chrono::steady_clock::now();
    if (!player || player->unlocks.size() != tree["unlocks"].size()) {
      state.SkipWithError("the readers disagree");
      return;
    }
    benchmark::DoNotOptimize(player);
    benchmark::DoNotOptimize(tree);
    ours += std::chrono::duration<double>(b - a).count();
    theirs += std::chrono::duration<double>(c - b).count();
    state.SetIterationTime(std::chrono::duration<double>(b - a).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  record(state.range(0),
         fmt::format("ratio\tsave_decode\t{}k packs, {:.1f} MiB save (ms)\t{:.2f}\t{:.2f}\t{:.2f}\t<= 2\n",
                     state.range(0) / 1000, static_cast<double>(save.file.size()) / 1048576.0, ours / n * 1000.0,
                     theirs / n * 1000.0, theirs > 0 ? ours / theirs : 0.0));
}

}  // namespace

BENCHMARK(BM_SaveDecode)->Arg(1000)->Arg(60000)->Arg(120000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [which, lines] : recorded()) std::fputs(lines.c_str(), stdout);
  benchmark::Shutdown();
  return 0;
}
