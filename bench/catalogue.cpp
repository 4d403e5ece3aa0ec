// Reading the server's catalogue, against a simdjson DOM parser made for each read followed by
// the same field reads into the same rows: the fastest way the library offers to read a whole
// reply. Catalogues of 1k, 10k and 100k realistic entries, and the largest body the reader
// accepts filled with empty objects. Goals: time within 1.5 times the DOM reader's; the peak
// memory the read adds at most 3 times the body for realistic entries and 6 times for empty
// objects (the structural index of "{}," is dense). Each read's memory is measured in a fresh
// process of its own (this program started again), so no read finds a heap another has grown.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORAN_BENCH=ON -DKELMORAN_TESTS=OFF
//   cmake --build build-bench --target bench_catalogue && build-bench/bench_catalogue

#include "recorded_lines.hpp"

#include "api/catalogue.hpp"
#include "api/pack_name.hpp"
#include "base/utf8.hpp"
#include "state/text_checks.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using kelmoran::api::RemotePack;

std::string realistic(std::size_t entries) {
  std::string body = R"({"packs":[)";
  for (std::size_t i = 0; i < entries; ++i) {
    if (i > 0) body += ',';
    body += fmt::format(
        R"({{"name":"Pack {} Café","bpm":"500,\n500,\n480,\n480,\n460,\n440,\n420,\n400,\n","author":"Author {}",)"
        R"("levels":{},"rating":{}.25,"numberOfRatings":{}}})",
        i, i % 97, 4 + i % 20, 1 + i % 4, i % 1000);
  }
  body += "]}";
  return body;
}

std::string empty_objects() {
  std::string body = R"({"packs":[)";
  const std::size_t room = kelmoran::api::kCatalogueMaxBytes - body.size() - 2;
  for (std::size_t i = 0; i + 3 <= room; i += 3) body += i == 0 ? "{}" : ",{}";
  body += "]}";
  return body;
}

const std::string& body_for(std::int64_t which) {
  static std::map<std::int64_t, std::string> bodies;
  auto& body = bodies[which];
  if (body.empty()) body = which == 0 ? empty_objects() : realistic(static_cast<std::size_t>(which));
  return body;
}

// The peer: the whole reply into the DOM parser's tree, then the same lenient field reads.
std::optional<double> lenient(simdjson::dom::element e) {
  std::optional<double> n;
  if (e.is_number()) {
    n = double(e);
  } else if (e.is_string()) {
    n = kelmoran::state::text::parse_f64(quorvane::base::trim_white_space(std::string_view(e)));
  }
  if (n && !std::isfinite(*n)) n.reset();
  return n;
}

std::uint64_t count(std::optional<double> v, std::uint64_t max) {
  if (!v || *v <= 0.0) return 0;
  const double r = std::round(*v);
  if (r >= 18446744073709551616.0) return max;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(r), max);
}

std::vector<RemotePack> dom_read(const std::string& body) {
  simdjson::dom::parser parser;
  std::vector<RemotePack> rows;
  simdjson::dom::element root;
  if (parser.parse(body).get(root)) return rows;
  simdjson::dom::array packs;
  if (root["packs"].get_array().get(packs)) return rows;
  for (simdjson::dom::element entry : packs) {
    simdjson::dom::object object;
    if (entry.get_object().get(object)) continue;
    RemotePack p;
    std::optional<double> levels;
    std::optional<double> ratings;
    for (auto [key, value] : object) {
      if (key == "name" && value.is_string()) p.name = std::string_view(value);
      else if (key == "bpm" && value.is_string()) p.bpm = std::string_view(value);
      else if (key == "author" && value.is_string()) p.author = std::string_view(value);
      else if (key == "levels") levels = lenient(value);
      else if (key == "rating") p.rating = lenient(value);
      else if (key == "numberOfRatings") ratings = lenient(value);
    }
    if (!kelmoran::api::safe_pack_name(p.name)) continue;
    p.levels = count(levels, std::numeric_limits<std::uint64_t>::max());
    p.number_of_ratings = static_cast<std::uint32_t>(count(ratings, std::numeric_limits<std::uint32_t>::max()));
    rows.push_back(std::move(p));
  }
  return rows;
}

double status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::string_view(field).size(), nullptr);
  }
  return 0;
}

// How much the peak resident memory grows while `read` runs once, in bytes.
template <typename Read>
double peak_growth(Read read) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = status_kib("VmRSS:");
  read();
  return (status_kib("VmHWM:") - before) * 1024.0;
}

// The peak growth of one read ("ours" or "peer") of a body, measured in a fresh process: this
// program started with --peak-growth; nothing when it cannot be run.
std::optional<double> growth_in_child(std::int64_t which, const char* reader) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = "/proc/self/exe";
  std::string flag = "--peak-growth";
  std::string size = std::to_string(which);
  std::string who = reader;
  char* argv[] = {self.data(), flag.data(), size.data(), who.data(), nullptr};
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n = 0; started && (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (!started || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  char* end = nullptr;
  const double bytes = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return std::nullopt;
  return bytes;
}

std::string label(std::int64_t which) {
  return which == 0 ? "largest body of empty objects" : fmt::format("{} realistic entries", which);
}

using bench_lines::record;
using bench_lines::recorded;

void BM_Catalogue(benchmark::State& state) {
  const std::string& body = body_for(state.range(0));
  double ours = 0;
  double theirs = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    const auto packs = kelmoran::api::read_catalogue(body);
    const auto b = std::chrono::steady_clock::now();
    const auto peer = dom_read(body);
    const auto c = std::chrono::steady_clock::now();
    if (!packs || packs->size() != peer.size()) {
      state.SkipWithError("the readers disagree");
      return;
    }
    rows = packs->size();
    ours += std::chrono::duration<double>(b - a).count();
    theirs += std::chrono::duration<double>(c - b).count();
    state.SetIterationTime(std::chrono::duration<double>(b - a).count());
  }
  const double n = static_cast<double>(state.iterations());
  const auto ours_growth = growth_in_child(state.range(0), "ours");
  const auto peer_growth = growth_in_child(state.range(0), "peer");
  if (!ours_growth || !peer_growth) {
    state.SkipWithError("the memory of a read could not be measured in a process of its own");
    return;
  }
  const double growth = *ours_growth;
  const double their_growth = *peer_growth;
  const double size = static_cast<double>(body.size());
  const bool empty = state.range(0) == 0;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  state.counters["growth_x_body"] = growth / size;
  const std::string lines =
      fmt::format("ratio\tcatalogue\t{}, {:.1f} MiB (ms)\t{:.2f}\t{:.2f}\t{:.2f}\t<= 1.5\n", label(state.range(0)),
                  size / 1048576.0, ours / n * 1000.0, theirs / n * 1000.0, theirs > 0 ? ours / theirs : 0.0) +
      fmt::format("ratio\tcatalogue\tpeak memory growth / body, {}\t{:.2f}\t{:.2f}\t{:.2f}\tours <= {}\n",
                  label(state.range(0)), growth / size, their_growth / size,
                  their_growth > 0 ? growth / their_growth : 0.0, empty ? "6" : "3");
  record(state.range(0), lines);
}

}  // namespace

BENCHMARK(BM_Catalogue)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // A child started for one measure: the peak memory one read of one body adds, in bytes.
  if (argc == 4 && std::string_view(argv[1]) == "--peak-growth") {
    const std::int64_t which = std::strtoll(argv[2], nullptr, 10);
    const std::string& body = body_for(which);
    const bool ours = std::string_view(argv[3]) == "ours";
    const double growth = ours ? peak_growth([&] { benchmark::DoNotOptimize(kelmoran::api::read_catalogue(body)); })
                               : peak_growth([&] { benchmark::DoNotOptimize(dom_read(body)); });
    std::printf("%.0f\n", growth);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [which, lines] : recorded()) std::fputs(lines.c_str(), stdout);
  benchmark::Shutdown();
  return 0;
}
