// The judging error of the level screen, measured on the real game running in real time: the
// real frame loop and pacer, key presses made at chosen offsets from each beat's reference point
// (read on the game clock), and the offset the screen judged. (judged - pressed) is the error the
// loop adds by stamping a press later than it happened.
//
// BM_JudgingError runs headless (offscreen driver, keys pushed into SDL's queue). BM_JudgingErrorX
// needs an X display (a virtual one: `Xvfb :99 & DISPLAY=:99 ...`, as bench/run does): real key
// events made with the X test extension reach the game through the X server, and the same presses
// then go to a trivial SDL program built beside this one (bench_peer_sdl_wait), which blocks in
// SDL_WaitEvent and stamps each key on arrival. Goal: our p50 and p99 at most 1.0x the peer's and
// our share of presses stamped over 0.5 ms late no larger. BM_FrameDeadlineX reports how late the
// frames start after their deadlines under the same display.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORAN_BENCH=ON -DKELMORAN_TESTS=OFF
//   cmake --build build-bench --target bench_judging && build-bench/bench_judging

#include "app/app.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "game/game_screen.hpp"
#include "input/keycode.hpp"
#include "sdl_keys.hpp"
#include "log/log.hpp"
#include "outside_world.hpp"
#include "state/beat.hpp"
#include "state/pack.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's macros collide with the engine's names (Transition::None).
#undef None
#undef Status
#undef Bool
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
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
#include <functional>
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

// Real key events through the X server, made on a connection of their own.
class XKeys {
public:
  XKeys() : display_(XOpenDisplay(nullptr)) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ != nullptr && XTestQueryExtension(display_, &event, &error, &major, &minor) == 0) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
  }
  ~XKeys() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XKeys(const XKeys&) = delete;
  XKeys& operator=(const XKeys&) = delete;

  bool ok() const { return display_ != nullptr; }
  // There is no window manager on a virtual display: keys go where the focus is put.
  void focus(unsigned long window) {
    XSetInputFocus(display_, static_cast<::Window>(window), RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    XFlush(display_);
  }

private:
  Display* display_;
};

KeySym keysym_of(KeyCode key) {
  switch (key) {
    case KeyCode::Space: return XK_space;
    case KeyCode::Tab: return XK_Tab;
    case KeyCode::Enter: return XK_Return;
    case KeyCode::Backspace: return XK_BackSpace;
    case KeyCode::ArrowUp: return XK_Up;
    case KeyCode::ArrowDown: return XK_Down;
    case KeyCode::ArrowRight: return XK_Right;
    default: return XK_Left;
  }
}

unsigned long x_window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

double share_over(const std::vector<double>& v, double limit) {
  if (v.empty()) return 0.0;
  return static_cast<double>(std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; })) /
         static_cast<double>(v.size());
}

enum class Keys { Pushed, X };

// The presses are made at the player's real-time priority (bench/outside_world.hpp), for the game
// and the peer alike, so that a busy machine delays what is measured, not the hands; said once
// when refused.
void presser_thread() {
  if (bench::outside_world_thread(bench::kPresserPriority)) return;
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    fmt::print("note: real-time priority was refused to this benchmark's presser: its own lateness under load is in "
               "the figures\n");
  }
}

struct Bench {
  fs::path root;
  fs::path pack_dir;
  int levels = 40;
};

Bench prepare(const char* video_driver) {
  Bench b;
  b.root = fs::temp_directory_path() / fmt::format("kelmoran-bench-{}", std::random_device{}());
  fs::create_directories(b.root / "data");
  setenv("SDL_VIDEODRIVER", video_driver, 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("QUORVANE_SPEECH", "none", 1);
  setenv("QUORVANE_DATA_DIR", (b.root / "data").c_str(), 1);
  setenv("KELMORAN_PACKS", b.root.c_str(), 1);
  b.pack_dir = make_pack(b.root, b.levels);
  return b;
}

// Plays the long last level `runs` times, pressing each beat's key at a random offset after its
// reference point; returns (judged - pressed) per answer, in ms. Empty when something failed.
// `after_level` runs after each level with the number of answers it judged.
std::vector<double> play_levels(benchmark::State& state, const Bench& bench, Keys keys,
                                const std::function<bool(std::size_t)>& after_level = {}) {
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

  XKeys xkeys;
  if (keys == Keys::X && !xkeys.ok()) {
    state.SkipWithError("no X display with the test extension (run under Xvfb)");
    log::set_sink(nullptr);
    return {};
  }

  std::vector<double> errors;
  for (auto _ : state) {
    auto config = kelmoran::config();
    config.audio_mode = quorvane::audio::AudioMode::Paced;  // the paced silent output: audio keeps real time on its own thread
    auto app = quorvane::App::create(config);
    if (!app) {
      state.SkipWithError("start-up refused");
      break;
    }
    auto& ctx = app->ctx();
    ctx.insert_state(kelmoran::state::Beat(bench.root, std::nullopt));
    auto pack = kelmoran::pack::Pack::load(bench.pack_dir);

    Beats beats;
    std::vector<double> injected;  // per answer, in order
    kelmoran::game::GameScreen* screen = nullptr;
    kelmoran::game::Setup setup;
    setup.no_stats = true;
    setup.start_level = bench.levels;  // a long level: 46 to 85 beats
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

    if (keys == Keys::X) {
      if (!app->open_window()) {
        state.SkipWithError("no window");
        break;
      }
      xkeys.focus(x_window_of(app->window()));
    }

    auto press = [&](KeyCode key, bool down) {
      if (keys == Keys::X) {
        xkeys.key(keysym_of(key), down);
      } else {
        bench::push_key(down ? SDL_KEYDOWN : SDL_KEYUP, key);
      }
    };

    // The pressing thread: for each beat, a key at a chosen offset from its reference point.
    std::thread injector([&] {
      presser_thread();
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
        // A sleep, not a spin: a spinning thread would compete with the loop it measures.
        while (kelmoran::clock() < target) {
          std::this_thread::sleep_for(std::chrono::duration<double>(target - kelmoran::clock()));
        }
        // Taken just before the press is made, as for the peer: no stamp can come earlier.
        const double at = kelmoran::clock();
        press(kKeys[b.action - 2], true);
        injected.push_back((at - b.cue_time) * 1000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        press(kKeys[b.action - 2], false);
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
    // Every answer is pressed in time, so the level plays to its end; one that does not (a press
    // held up past its beat on a busy machine, or lost) leaves the figures without their peer.
    if (!*report || (*report)->reason != kelmoran::game::EndReason::LevelDone) {
      const std::string error =
          fmt::format("the level ended after {} judged answers ({}): a press came too late or was lost", n,
                      *report ? fmt::format("end reason {}", static_cast<int>((*report)->reason)) : "no report");
      state.SkipWithError(error.c_str());
      break;
    }
    if (after_level && !after_level(n)) {
      // The callee names its own error; the loop never ends early without one.
      if (!state.error_occurred()) state.SkipWithError("the peer gave no figures");
      break;
    }
  }
  log::set_sink(nullptr);
  return errors;
}

void report_errors(benchmark::State& state, const std::string& prefix, const std::vector<double>& errors) {
  std::vector<double> abs_errors;
  for (const double e : errors) abs_errors.push_back(std::fabs(e));
  state.counters[prefix + "answers"] = static_cast<double>(errors.size());
  state.counters[prefix + "p50_ms"] = percentile(errors, 0.5);
  state.counters[prefix + "p99_ms"] = percentile(errors, 0.99);
  state.counters[prefix + "p99_abs_ms"] = percentile(abs_errors, 0.99);
  state.counters[prefix + "over_0.5ms"] = share_over(abs_errors, 0.5);
  state.counters[prefix + "max_ms"] = errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end());
}

void BM_JudgingError(benchmark::State& state) {
  const Bench bench = prepare("offscreen");
  const auto errors = play_levels(state, bench, Keys::Pushed);
  std::error_code ec;
  fs::remove_all(bench.root, ec);
  if (std::getenv("KELMORAN_BENCH_DUMP") != nullptr) {
    for (const double e : errors) fmt::print(stderr, "error {:.4f}\n", e);
  }
  report_errors(state, "", errors);
}

// The blocking SDL program, started beside this one.
class Peer {
public:
  explicit Peer(const fs::path& program) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    fd_ = out[0];
  }
  ~Peer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next line the peer prints, waiting at most two seconds.
  std::optional<std::string> line() {
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || ::poll(&p, 1, 2000) <= 0) return std::nullopt;
      char chunk[256];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

// The same number of presses, at random moments, to the peer; its stamp - the press, in ms.
std::vector<double> press_peer(benchmark::State& state, XKeys& xkeys, std::size_t presses) {
  if (presses == 0) {
    state.SkipWithError("no answer was judged in the level: nothing to press to the peer");
    return {};
  }
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "bench_peer_sdl_wait";
  Peer peer(program);
  const auto ready = peer.line();
  if (!ready || ready->rfind("ready ", 0) != 0) {
    state.SkipWithError(("the peer did not start: " + program.string()).c_str());
    return {};
  }
  xkeys.focus(std::stoul(ready->substr(6)));
  std::mt19937 rng(54321);
  std::uniform_real_distribution<double> gap(0.05, 0.3);
  std::vector<double> errors;
  for (std::size_t i = 0; i < presses; ++i) {
    std::this_thread::sleep_for(std::chrono::duration<double>(gap(rng)));
    const KeySym key = keysym_of(kKeys[i % 8]);
    const auto at = std::chrono::steady_clock::now();
    xkeys.key(key, true);
    const auto stamp = peer.line();
    if (!stamp || stamp->rfind("key ", 0) != 0) {
      state.SkipWithError("the peer stopped answering");
      return {};
    }
    const auto ns = std::chrono::nanoseconds(std::stoll(stamp->substr(4)));
    errors.push_back(std::chrono::duration<double, std::milli>(ns - at.time_since_epoch()).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    xkeys.key(key, false);
  }
  xkeys.key(XK_Escape, true);
  xkeys.key(XK_Escape, false);
  return errors;
}

void print_ratio(const std::string& what, double ours, double peer) {
  // The line bench/run collects into its table.
  fmt::print("ratio\tjudging\t{}\t{:.4f}\t{:.4f}\t{:.3f}\t<= 1.0\n", what, ours, peer, peer > 0 ? ours / peer : 0.0);
}

void BM_JudgingErrorX(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X display (run under Xvfb)");
    return;
  }
  const Bench bench = prepare("x11");
  // The machine is shared: the peer gets as many presses right after each of our levels, so
  // both see the same load.
  XKeys xkeys;
  std::vector<double> peer;
  const auto ours = play_levels(state, bench, Keys::X, [&](std::size_t answers) {
    std::vector<double> more;
    std::thread([&] {
      presser_thread();
      more = press_peer(state, xkeys, answers);
    }).join();
    peer.insert(peer.end(), more.begin(), more.end());
    return !more.empty();
  });
  std::error_code ec;
  fs::remove_all(bench.root, ec);
  if (state.error_occurred() || ours.empty() || peer.empty()) return;
  report_errors(state, "", ours);
  report_errors(state, "peer_", peer);
  if (std::getenv("KELMORAN_BENCH_DUMP") != nullptr) {
    for (double p : {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}) {
      fmt::print(stderr, "p{:.0f}: ours {:.3f} peer {:.3f}\n", p * 100, percentile(ours, p), percentile(peer, p));
    }
  }
  print_ratio("press stamp p50 (ms)", percentile(ours, 0.5), percentile(peer, 0.5));
  print_ratio("press stamp p99 (ms)", percentile(ours, 0.99), percentile(peer, 0.99));
  print_ratio("presses over 0.5 ms (share)", share_over(ours, 0.5), share_over(peer, 0.5));
}

// Frames of an idle screen for four seconds: how late each starts after its deadline.
class Lateness final : public quorvane::Screen {
public:
  Lateness(quorvane::App& app, std::vector<double>& late_us) : app_(app), late_us_(late_us) {}
  std::string_view name() const override { return "lateness"; }
  quorvane::Transition update(quorvane::Ctx&) override {
    const auto& p = app_.pacer();
    if (p.last_frame() && p.next_frame() && *p.last_frame() >= *p.next_frame()) {
      late_us_.push_back(std::chrono::duration<double, std::micro>(*p.last_frame() - *p.next_frame()).count());
    }
    return late_us_.size() >= 960 ? quorvane::Transition::Quit() : quorvane::Transition::None();
  }

private:
  quorvane::App& app_;
  std::vector<double>& late_us_;
};

void BM_FrameDeadlineX(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X display (run under Xvfb)");
    return;
  }
  const Bench bench = prepare("x11");
  std::vector<double> late_us;
  for (auto _ : state) {
    auto config = kelmoran::config();
    config.audio_mode = quorvane::audio::AudioMode::Paced;
    auto app = quorvane::App::create(config);
    if (!app) {
      state.SkipWithError("start-up refused");
      break;
    }
    app->push(std::make_unique<Lateness>(*app, late_us));
    app->run();
  }
  std::error_code ec;
  fs::remove_all(bench.root, ec);
  state.counters["frames"] = static_cast<double>(late_us.size());
  state.counters["late_p50_us"] = percentile(late_us, 0.5);
  state.counters["late_p99_us"] = percentile(late_us, 0.99);
  state.counters["late_max_us"] = late_us.empty() ? 0.0 : *std::max_element(late_us.begin(), late_us.end());
}

}  // namespace

BENCHMARK(BM_JudgingError)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_JudgingErrorX)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FrameDeadlineX)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
