// Reading a save: `Player::decode` of save files holding 1k, 60k, 120k and 1100k packs in
// "unlocks" (the last the largest under the 32 MiB bound a save may have), against
// `nlohmann::json::parse` of the same JSON text the save decodes to, the library's plain tree with
// its sorted objects. Decoding does more (white space, Base64, Latin-1, the record's fields), so
// the goal is a ratio within 2 at every size: the read must grow with the save like the parse
// does, never with its square.
//
// Writing a save: `Player::encode` of records holding 1k, 54k (a save past the old 4 MiB bound)
// and 400k packs (near the 32 MiB bound), as the game writes them (every pack with its four
// fields), against the library's `dump` of the same record's tree, built beforehand. Encoding does
// more (Latin-1, Base64), within 2 at every size. Beside it, reported only: the frame's part of a
// save, the copy of the record it hands to the writer, against the encode the writer then does.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORAN_BENCH=ON -DKELMORAN_TESTS=OFF
//   cmake --build build-bench --target bench_save_decode && build-bench/bench_save_decode

#include "recorded_lines.hpp"

#include "state/base64.hpp"
#include "state/beat.hpp"
#include "state/player.hpp"
#include "state/save.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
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

// A record as the game holds it after years of play: `packs` packs, most played a little, some
// rated, a few won, with counters, achievements and a carried key.
const Player& record_for(std::int64_t packs) {
  static std::map<std::int64_t, Player> records;
  if (const auto it = records.find(packs); it != records.end()) return it->second;
  Player p;
  p.kelmcoins = 123456;
  for (std::int64_t i = 0; i < packs; ++i) {
    const std::int64_t n = (i * 7919) % packs;
    auto& u = p.unlock_mut(fmt::format("p{}", n));
    u.level = n % 40;
    u.fails = n % 5;
    u.win = n % 3 == 0;
    u.average = n % 4 == 0 ? 0.0 : static_cast<double>(n % 997) / 10.0;
    if (n % 10 == 0) u.userRating = n % 5 + 1;
  }
  p.stats = {{"totalRuns", 40}, {"totalCash", 99999}};
  p.ach = kelmoran::player::Json::object({{"intro", "intro"}, {"bulk", "bulk"}});
  p.extra["later"] = kelmoran::player::Json::object({{"x", 1}});
  return records.emplace(packs, std::move(p)).first->second;
}

void BM_SaveEncode(benchmark::State& state) {
  const Player& player = record_for(state.range(0));
  const kelmoran::player::Json tree = player.to_json();
  double ours = 0;
  double theirs = 0;
  double copy = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    // What a save costs the frame: the copy the writer takes away.
    auto job = kelmoran::state::SaveJob{};
    job.record = std::make_shared<const Player>(player);
    const auto b = std::chrono::steady_clock::now();
    auto text = job.record->encode();
    const auto c = std::chrono::steady_clock::now();
    auto dumped = tree.dump(-1, ' ', false, kelmoran::player::Json::error_handler_t::replace);
    const auto d = std::chrono::steady_clock::now();
    if (!text) {
      state.SkipWithError("the record does not fit a save");
      return;
    }
    size = text->size();
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(dumped);
    copy += std::chrono::duration<double>(b - a).count();
    ours += std::chrono::duration<double>(c - b).count();
    theirs += std::chrono::duration<double>(d - c).count();
    state.SetIterationTime(std::chrono::duration<double>(c - b).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  const std::string what = fmt::format("{}k packs, {:.1f} MiB save", state.range(0) / 1000,
                                       static_cast<double>(size) / 1048576.0);
  record(-state.range(0),
         fmt::format("ratio\tsave_encode\t{} (ms)\t{:.2f}\t{:.2f}\t{:.2f}\t<= 2\n"
                     "ratio\tsave_encode\t{}: the frame's copy vs the encode (ms)\t{:.2f}\t{:.2f}\t{:.2f}\treported\n",
                     what, ours / n * 1000.0, theirs / n * 1000.0, theirs > 0 ? ours / theirs : 0.0, what,
                     copy / n * 1000.0, ours / n * 1000.0, ours > 0 ? copy / ours : 0.0));
}

}  // namespace

BENCHMARK(BM_SaveDecode)
    ->Arg(1000)
    ->Arg(60000)
    ->Arg(120000)
    ->Arg(1100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveEncode)->Arg(1000)->Arg(54000)->Arg(400000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [which, lines] : recorded()) std::fputs(lines.c_str(), stdout);
  benchmark::Shutdown();
  return 0;
}
