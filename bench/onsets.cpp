// Where the beat sounds land in the output stream: the release game plays levels of the demo pack
// in real time (its real frame loop, keys pressed on time by a second thread) with SDL's disk audio
// driver writing the stream into a pipe that this program drains at the device rate on the steady
// clock, as a sound card would. Each beat's onset is found in the stream by normalised
// cross-correlation with the sound the level played for it. A peer program
// (bench_peer_sdl_clicks) places the same sounds by sample count through the same driver and
// stream format, drained the same way in the same run.
//
// Reported, for the game and the peer:
//  - interval error: how far consecutive beats of a level are from one period apart in the stream;
//  - lateness (the game only): how long after its due time (the beat grid on the game clock) a
//    beat reaches the stream, the stream's position at a moment being given by the line through
//    the moments the mixer rendered each block (the start of each block rendered at that moment).
//    A beat placed on the mixer clock is late by the level screen's fixed sound delay plus about
//    one block, the same for every beat of a level; a beat started by the frame that notices it
//    is late by a varying part of a frame and a block.
//  - heard against judged (the game only): how long after the moment the level judges a beat's
//    presses against (its reference point less the fixed 25 ms) the beat reaches the stream's
//    reader, and how much that spreads over each level.
//  - levels the on-time presser lost: a second thread presses each beat's key three tenths of a
//    beat after its reference point; a level it does not play to its end is lost.
// Goals: interval error 0 samples, as the peer's; heard against judged spreading at most 1 ms over
// a level; no sound started late; no level lost.
//
// Everything is played beside a CPU load the benchmark starts itself (one busy process per loop,
// at the ordinary priority): twice the cores, where the goals hold, then four times, reported
// only. The game's audio thread asks for real-time scheduling and logs what it got (printed with
// the figures). The benchmark's reader and presser stand for the sound card and the player's
// hands, which no load delays: they run at a real-time priority above the game's.
//
// Each level is played under several conditions: the music off (the beats alone) and on, and
// with the reader taking the stream 0.5 % and 1 % faster or slower than the steady clock, as a
// sound card whose clock is off. The driver keeps no time of its own here (it writes as fast as
// the pipe takes), so the reader's pace is the device's, and can be skewed as finely as wanted.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORAN_BENCH=ON -DKELMORAN_TESTS=OFF
//   cmake --build build-bench --target bench_onsets bench_peer_sdl_clicks && build-bench/bench_onsets
// Environment: ONSETS_LOADS (busy loops per core, a comma-separated list, one pass each; default
// 2,4; 0 for none); ONSETS_LEVELS (levels of the demo pack played, one run each; default 3);
// ONSETS_LONG_SECONDS (the long level, 0 for none; default 300); ONSETS_DEBUG (each beat);
// ONSETS_STAMPS (a folder: the mixer clock's stamps of each level written there).

#include "app/app.hpp"
#include "audio/resample.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "game/game_screen.hpp"
#include "game/judging.hpp"
#include "input/keycode.hpp"
#include "log/log.hpp"
#include "outside_world.hpp"
#include "sdl_keys.hpp"
#include "state/beat.hpp"
#include "state/pack.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorvane::input::KeyCode;

constexpr std::uint32_t kRate = 48000;       // the rate the game opens the disk driver at
constexpr std::size_t kDrainFrames = 256;    // what the drain takes at a time, as a device would
constexpr std::size_t kTemplateFrames = 2048;  // of each sound, for the correlation
constexpr std::size_t kLeadFrames = 240;       // the silence before it (5 ms)

constexpr KeyCode kKeys[8] = {KeyCode::Space,   KeyCode::Tab,       KeyCode::Enter,      KeyCode::Backspace,
                              KeyCode::ArrowUp, KeyCode::ArrowDown, KeyCode::ArrowRight, KeyCode::ArrowLeft};

double steady() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The reader, presser and watcher run at real-time priorities (the reader above the presser, the
// watcher below the game's audio thread); set when one was refused.
std::atomic<bool> g_outside_refused{false};
void raise_outside(int priority) {
  if (!bench::outside_world_thread(priority)) g_outside_refused = true;
}
constexpr int kDrainPriority = 40;
constexpr int kWatcherPriority = 10;

// A machine busy with other work: one process per busy loop at the ordinary priority, started
// with the load and ended with it (or with this program, however it ends).
class CpuLoad {
public:
  explicit CpuLoad(unsigned processes) {
    for (unsigned i = 0; i < processes; ++i) {
      const pid_t parent = ::getpid();
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        sched_param param{};
        ::sched_setscheduler(0, SCHED_OTHER, &param);
        for (volatile std::uint64_t n = 0;; n = n + 1) {
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~CpuLoad() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;
  std::size_t size() const { return pids_.size(); }

private:
  std::vector<pid_t> pids_;
};

// The driver's output file is a pipe drained at the device rate on the steady clock: the driver's
// own pacing (a whole-millisecond sleep per buffer) does not keep real time; the pipe's
// back-pressure does.
class Drain {
public:
  // `skew`: stream seconds taken per second of the steady clock.
  Drain(fs::path path, double skew) : path_(std::move(path)), skew_(skew) {
    ::mkfifo(path_.c_str(), 0600);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd_ >= 0) ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    thread_ = std::thread([this] { run(); });
  }
  ~Drain() { finish(); }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  bool ok() const { return fd_ >= 0; }
  // When each piece was played out, as a card plays it: (steady clock, stream frames taken by
  // then). The piece's due time when the writer had it there, else the moment it came; never
  // earlier than the piece before it.
  const std::vector<std::pair<double, double>>& taken() const { return reads_; }

  // Stops once the writer has closed (or at once when it never opened); returns the stream, mono.
  std::vector<float> finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    fs::remove(path_, ec);
    std::vector<float> mono(stereo_.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (stereo_[2 * i] + stereo_[2 * i + 1]);
    return mono;
  }

private:
  void run() {
    raise_outside(kDrainPriority);
    constexpr std::size_t kFrameBytes = 2 * sizeof(float);
    // Kept in pieces: one growing buffer would be copied whole (tens of megabytes, at the
    // machine's mercy) in the middle of a five-minute stream, stalling the reader as no device does.
    std::vector<std::vector<char>> pieces;
    std::vector<char> chunk(kDrainFrames * kFrameBytes);
    std::optional<double> start;
    std::size_t taken = 0;  // bytes
    bool seen = false;
    bool waited = false;  // the piece under way was not there at its due time
    for (;;) {
      std::size_t want = chunk.size();
      std::optional<double> due;
      if (start) {
        due = *start + static_cast<double>(taken / kFrameBytes + kDrainFrames) / (kRate * skew_);
        const double wait = *due - steady();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      }
      const ssize_t n = ::read(fd_, chunk.data(), want);
      if (n > 0) {
        const double now = steady();
        if (!start) start = now;
        seen = true;
        if (pieces.empty() || pieces.back().size() + static_cast<std::size_t>(n) > pieces.back().capacity()) {
          pieces.emplace_back().reserve(std::size_t{1} << 22);
        }
        pieces.back().insert(pieces.back().end(), chunk.begin(), chunk.begin() + n);
        taken += static_cast<std::size_t>(n);
        // When a sound card would have played the piece out: at its due time when the writer had
        // it there by then (this thread waking late is not the card's doing), or when it came.
        // Never before the piece ahead of it: the writer writes in order, so when that one came
        // late this one, taken at once while catching up, was not there by its own due time.
        const double own = due && !waited ? std::fmin(now, *due) : now;
        const double played = reads_.empty() ? own : std::fmax(own, reads_.back().first);
        waited = false;
        reads_.emplace_back(played, static_cast<double>(taken / kFrameBytes));
        continue;
      }
      if (n == 0 && seen) break;  // the writer closed
      if (n == 0 && stop_) break;
      waited = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The stream is over: what follows is bookkeeping, tens of megabytes copied for a long level,
    // which at a real-time priority would run past the process's real-time CPU allowance.
    sched_param ordinary{};
    ::sched_setscheduler(0, SCHED_OTHER, &ordinary);
    std::size_t total = 0;
    for (const auto& p : pieces) total += p.size();
    std::vector<char> bytes;
    bytes.reserve(total);
    for (const auto& p : pieces) bytes.insert(bytes.end(), p.begin(), p.end());
    stereo_.resize(bytes.size() / sizeof(float));
    std::memcpy(stereo_.data(), bytes.data(), stereo_.size() * sizeof(float));
  }

  fs::path path_;
  double skew_ = 1.0;
  std::vector<std::pair<double, double>> reads_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<float> stereo_;
};

// A sound file mixed to mono at its own rate; empty when it cannot be read.
struct Mono {
  std::vector<float> samples;
  double rate = 0.0;
};
Mono read_mono(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<float> raw(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, raw.data(), info.frames);
  sf_close(f);
  Mono out{std::vector<float>(static_cast<std::size_t>(info.frames)), static_cast<double>(info.samplerate)};
  for (std::size_t i = 0; i < out.samples.size(); ++i) {
    float s = 0.0f;
    for (int c = 0; c < info.channels; ++c) s += raw[i * static_cast<std::size_t>(info.channels) + c];
    out.samples[i] = s / static_cast<float>(info.channels);
  }
  return out;
}

// `frames` frames of a sound played from its start at the stream rate, looping when asked,
// silence past its end otherwise; read with the mixer's own cubic, so that what is taken out of
// the stream (the music) matches what the mixer put in even at high frequencies.
std::vector<float> at_stream_rate(const Mono& sound, std::size_t frames, bool looping) {
  std::vector<float> out(frames, 0.0f);
  const auto n = static_cast<std::int64_t>(sound.samples.size());
  if (n == 0) return out;
  const auto at = [&](std::int64_t i) {
    return sound.samples[static_cast<std::size_t>(looping ? ((i % n) + n) % n : std::clamp<std::int64_t>(i, 0, n - 1))];
  };
  const double step = sound.rate / kRate;
  for (std::size_t j = 0; j < frames; ++j) {
    double x = static_cast<double>(j) * step;
    if (looping) x = std::fmod(x, static_cast<double>(n));
    const auto i = static_cast<std::int64_t>(x);
    if (i >= n) break;
    const auto t = static_cast<float>(x - static_cast<double>(i));
    out[j] = quorvane::audio::engine::resample::cubic(at(i - 1), at(i), at(i + 1), at(i + 2), t);
  }
  return out;
}

// A pack sound, mono, at the stream rate; empty when it cannot be read.
std::vector<float> load_sound(const fs::path& path) {
  const Mono mono = read_mono(path);
  const double step = mono.rate / kRate;
  return step > 0.0 ? at_stream_rate(mono, static_cast<std::size_t>(static_cast<double>(mono.samples.size()) / step), false)
                    : std::vector<float>{};
}

// The frame in [from, to) where `sound` starts in the stream: where the stream best matches the
// sound preceded by a short silence (normalised cross-correlation). A tonal sound matches itself
// a few pitch periods later almost as well as at its start; the silence before it does not, which
// is what pins the match to the sound's opening. With `music` (the level's music where the stream
// carries it, frame for frame), the music is taken out of the stretch first, at the level that
// fits it there best, as it would otherwise blur the match as much as a later period.
std::optional<std::size_t> find_onset(const std::vector<float>& stream, const std::vector<float>& sound,
                                      std::int64_t from, std::int64_t to, const std::vector<float>* music = nullptr) {
  const std::size_t n = std::min(sound.size(), kTemplateFrames);
  if (n == 0) return std::nullopt;
  from = std::max<std::int64_t>(from, static_cast<std::int64_t>(kLeadFrames));
  to = std::min<std::int64_t>(to, static_cast<std::int64_t>(stream.size()) - static_cast<std::int64_t>(n));
  if (to <= from) return std::nullopt;
  // The stretch holds every window: from the lead-in of the first to the end of the last.
  const auto begin = static_cast<std::size_t>(from) - kLeadFrames;
  const std::size_t length = static_cast<std::size_t>(to - from) + kLeadFrames + n;
  std::vector<float> stretch(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                             stream.begin() + static_cast<std::ptrdiff_t>(begin + length));
  if (music != nullptr && music->size() >= begin + length) {
    double sm = 0.0, mm = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      sm += static_cast<double>(stretch[i]) * (*music)[begin + i];
      mm += static_cast<double>((*music)[begin + i]) * (*music)[begin + i];
    }
    const double g = mm > 1e-12 ? sm / mm : 0.0;
    for (std::size_t i = 0; i < length; ++i) stretch[i] -= static_cast<float>(g * (*music)[begin + i]);
  }
  double best = 0.0;
  std::optional<std::size_t> at;
  for (std::size_t lag = 0; lag < static_cast<std::size_t>(to - from); ++lag) {
    const float* lead = stretch.data() + lag;
    const float* s = lead + kLeadFrames;
    double dot = 0.0;
    double energy = 0.0;
    for (std::size_t i = 0; i < kLeadFrames; ++i) energy += static_cast<double>(lead[i]) * lead[i];
    for (std::size_t i = 0; i < n; ++i) {
      dot += static_cast<double>(s[i]) * sound[i];
      energy += static_cast<double>(s[i]) * s[i];
    }
    if (energy <= 1e-12) continue;
    const double score = dot / std::sqrt(energy);
    if (score > best) {
      best = score;
      at = begin + kLeadFrames + lag;
    }
  }
  return at;
}

// With ONSETS_STAMPS: the moments the audio thread stamped its blocks at, taken through the mixer
// clock's replaceable stamp clock into room set aside beforehand (the audio thread neither
// allocates nor writes files), and written out after each level beside the reader's time of
// each block's last frame, for a look at what the mixer clock's fit is given.
struct StampLog {
  static constexpr std::size_t kMax = 1 << 20;  // 90 minutes of blocks
  std::vector<std::pair<double, std::uint64_t>> at;
  std::atomic<std::size_t> count{0};
  std::atomic<quorvane::audio::MixerClock*> clock{nullptr};
};
StampLog g_stamps;
// The stamp clock (steady) that also notes each stamp the audio thread takes.
double logged_stamp_clock() {
  const double t = quorvane::audio::steady_seconds();
  static thread_local const bool audio = [] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::strncmp(name, "SDLAudio", 8) == 0;
  }();
  auto* c = g_stamps.clock.load();
  if (audio && c != nullptr) {
    const std::size_t i = g_stamps.count.fetch_add(1);
    if (i < StampLog::kMax) g_stamps.at[i] = {t, c->frames.load()};
  }
  return t;
}

struct Played {
  std::string src;  // the pack sound
  double at = 0.0;  // when the level screen played it (game clock)
  double due = 0.0;  // its place on the beat grid (game clock)
  double judged = 0.0;  // the beat time presses are judged against (game clock)
  std::uint64_t index = 0;  // its beat number on that grid
  double period = 0.0;
  double planned = 0.0;  // the mixer time the level asked the sound to start at
};

// How a level is played: music on or off, and how fast the stream's reader takes the stream.
struct Conditions {
  const char* name;
  bool music;
  double skew;
};

// The least-squares line y = a + b x through the points.
std::pair<double, double> fit_line(const std::vector<std::pair<double, double>>& points) {
  double mx = 0.0, my = 0.0;
  for (const auto& [x, y] : points) {
    mx += x;
    my += y;
  }
  const double n = static_cast<double>(points.size());
  mx /= n;
  my /= n;
  double sxx = 0.0, sxy = 0.0;
  for (const auto& [x, y] : points) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
  }
  const double b = sxx > 0.0 ? sxy / sxx : 0.0;
  return {my - b * mx, b};
}

struct Figures {
  std::vector<double> interval_ms;  // |consecutive onsets - one period|
  std::vector<double> late_ms;      // onset - due (in step only: the grid on the game clock)
  std::vector<double> heard_ms;     // onset at the reader - the judged beat time
  std::vector<double> spread_ms;    // per level: largest - smallest of heard_ms
  std::size_t beats = 0;
  std::size_t missed = 0;
  std::uint64_t late_starts = 0;  // sounds the mixer started after the frame they were planned at
  std::size_t off_plan = 0;       // onsets found elsewhere than the frame the level planned
  double first_period = 0.0;  // of the first level played
  std::size_t levels = 0;
  std::size_t lost = 0;  // levels the on-time presser did not play to their end
};

// A level to play: one of a pack's in the temporary folder, its random draws fixed when seeded.
struct Run {
  std::string pack;
  std::uint64_t level = 1;
  std::optional<std::uint64_t> seed;
};

// The game never starts a level within the first seconds of its audio device (the logo alone
// lasts longer): the level is put on the stack once the device has played for a while, so that
// what is measured is the level, not the output's first second.
class Settle final : public quorvane::Screen {
public:
  static constexpr double kSeconds = 2.0;
  explicit Settle(quorvane::ScreenBox level) : level_(std::move(level)), until_(steady() + kSeconds) {}
  std::string_view name() const override { return "settle"; }
  quorvane::Transition update(quorvane::Ctx&) override {
    return steady() < until_ ? quorvane::Transition::None() : quorvane::Transition::Replace(std::move(level_));
  }

private:
  quorvane::ScreenBox level_;
  double until_;
};

struct Answer {
  std::uint64_t action;
  double at;
};

// Plays one level of a pack in `root` through the disk driver; adds to `figures`.
bool play_level(const fs::path& root, const Run& run, const Conditions& conditions,
                const std::map<std::string, std::vector<float>>& sounds, Figures& figures) {
  const std::uint64_t level = run.level;
  const fs::path fifo = root / fmt::format("stream-{}.pipe", level);
  Drain drain(fifo, conditions.skew);
  // The game clock on the steady clock.
  const double game_to_steady = steady() - kelmoran::clock();
  if (!drain.ok()) {
    fmt::print(stderr, "onsets: cannot make the pipe {}\n", fifo.string());
    return false;
  }
  setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);

  std::vector<Played> played;
  std::vector<std::pair<double, std::uint64_t>> renders;  // (game clock, mixer frames) when they moved
  std::shared_ptr<quorvane::audio::MixerClock> clock;
  std::optional<double> music_start;  // where the mixer started the level's music (mixer seconds)
  {
    auto app = quorvane::App::create(kelmoran::config());
    if (!app) {
      fmt::print(stderr, "onsets: start-up refused: {}\n", app.error());
      return false;
    }
    auto& ctx = app->ctx();
    if (!ctx.audio.on_device()) {
      fmt::print(stderr, "onsets: the disk driver did not open\n");
      return false;
    }
    clock = ctx.audio.clock;
    if (std::getenv("ONSETS_STAMPS") != nullptr) {
      g_stamps.at.resize(StampLog::kMax);
      g_stamps.count = 0;
      g_stamps.clock = clock.get();
      clock->stamp_clock = &logged_stamp_clock;
    }
    kelmoran::state::Beat beat(root, std::nullopt);
    beat.player.musicVolume = conditions.music ? 1.0 : 0.0;
    ctx.insert_state(std::move(beat));
    auto pack = kelmoran::pack::Pack::load(root / run.pack);
    if (!pack) {
      fmt::print(stderr, "onsets: the pack {} did not load\n", run.pack);
      return false;
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Answer> answers;
    bool stop = false;
    std::optional<double> grid_origin;
    std::optional<double> first_planned;
    kelmoran::game::GameScreen* screen = nullptr;
    kelmoran::game::Setup setup;
    setup.no_stats = true;
    setup.start_level = level;
    setup.sink = [&](const kelmoran::game::Cue& cue) {
      const auto* play = std::get_if<kelmoran::game::stage::CuePlay>(&cue.value);
      if (play == nullptr || screen == nullptr) return;
      const double now = kelmoran::clock();
      // The count-in's first tick is the grid's origin.
      if (play->src == "@locator" && play->rate == 1.0f) grid_origin = now;
      if (play->src.size() != 2 || play->src[0] != 'a' || !grid_origin) return;
      if (!music_start) music_start = screen->music_start();
      const double period = screen->period();
      // The beat's place on the grid, counted on the mixer clock (the game clock drifts from it
      // as far as the device's clock is off): the first beat is one period after the count-in.
      const double planned = screen->next_beat() ? *screen->next_beat() - period + kelmoran::game::kSoundDelay : NAN;
      if (!first_planned) first_planned = planned;
      const auto k = static_cast<std::uint64_t>(1 + std::llround((planned - *first_planned) / period));
      const double judged = screen->cue_time() ? *screen->cue_time() - 0.025 : now;
      played.push_back(
          Played{play->src, now, *grid_origin + period * static_cast<double>(k), judged, k, period, planned});
      const std::uint64_t action = static_cast<std::uint64_t>(play->src[1] - '0');
      if (action >= 2 && screen->cue_time()) {
        const std::lock_guard lock(mutex);
        answers.push_back(Answer{action, *screen->cue_time() + 0.3 * period});
        cv.notify_one();
      }
    };
    auto report = std::make_shared<std::optional<kelmoran::game::Report>>();
    auto s = std::make_unique<kelmoran::game::GameScreen>(std::move(*pack), std::move(setup), report);
    screen = s.get();
    if (run.seed) s->seed(*run.seed);

    // Every answer on time, so the level plays to its end.
    std::thread presser([&] {
      raise_outside(bench::kPresserPriority);
      for (;;) {
        Answer a;
        {
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return stop || !answers.empty(); });
          if (stop) return;
          a = answers.front();
          answers.pop_front();
        }
        while (kelmoran::clock() < a.at) {
          std::this_thread::sleep_for(std::chrono::duration<double>(a.at - kelmoran::clock()));
        }
        bench::push_key(SDL_KEYDOWN, kKeys[std::min<std::uint64_t>(a.action - 2, 7)]);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        bench::push_key(SDL_KEYUP, kKeys[std::min<std::uint64_t>(a.action - 2, 7)]);
      }
    });
    // When the mixer renders: its frame count, watched on the steady clock.
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
      raise_outside(kWatcherPriority);
      std::uint64_t last = clock->frames.load();
      while (watching) {
        const std::uint64_t f = clock->frames.load();
        if (f != last) {
          renders.emplace_back(kelmoran::clock(), f);
          last = f;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });

    app->push(std::make_unique<Settle>(std::move(s)));
    app->run();
    {
      const std::lock_guard lock(mutex);
      stop = true;
      cv.notify_one();
    }
    presser.join();
    watching = false;
    watcher.join();
    ++figures.levels;
    if (!*report || (*report)->reason != kelmoran::game::EndReason::LevelDone) {
      ++figures.lost;
      fmt::print(stderr, "onsets: level {} did not play to its end (reason {}, {} beats)\n", level,
                 *report ? static_cast<int>((*report)->reason) : -1, played.size());
    }
  }  // the app closes the device: the driver closes its file
  const std::vector<float> stream = drain.finish();
  const std::uint64_t mixed = clock->frames.load();
  if (stream.size() < mixed || renders.empty()) {
    fmt::print(stderr, "onsets: stream of {} frames for {} mixed\n", stream.size(), mixed);
    return false;
  }
  // The stream holds silence written before the mixer was in place, then every mixed frame.
  const double prefix = static_cast<double>(stream.size() - mixed);
  // The line through the moments blocks were rendered, at each block's first frame.
  std::vector<double> offsets;
  for (const auto& [t, f] : renders) offsets.push_back(t - (static_cast<double>(f) - 256.0) / kRate);
  std::nth_element(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2), offsets.end());
  const double line = offsets[offsets.size() / 2];  // stream frame f (mixer frame) reaches the stream at f/rate + line

  // The music where the stream carries it, for the onset finder to take out.
  std::vector<float> music;
  if (conditions.music && music_start) {
    const Mono track = read_mono(root / run.pack / fmt::format("{}music.ogg", level));
    const auto at = static_cast<std::size_t>(prefix + std::llround(*music_start * kRate));
    if (at < stream.size()) {
      music.assign(at, 0.0f);
      const auto rest = at_stream_rate(track, stream.size() - at, true);
      music.insert(music.end(), rest.begin(), rest.end());
    }
  }
  const std::vector<float>* music_track = music.empty() ? nullptr : &music;
  if (const char* dump = std::getenv("ONSETS_STAMPS")) {
    // Each stamp (game clock, frames rendered) and when the reader took that frame (game clock);
    // then each beat's moment of play and the moment it is judged against.
    const auto [ra, rs] = fit_line([&] {
      std::vector<std::pair<double, double>> by_frame;
      for (const auto& [t, f] : drain.taken()) by_frame.emplace_back(f, t);
      return by_frame;
    }());
    static int n = 0;
    FILE* out = std::fopen(fmt::format("{}/stamps-{}.txt", dump, n++).c_str(), "w");
    if (out == nullptr) return false;
    g_stamps.clock = nullptr;
    for (std::size_t i = 0; i < std::min(g_stamps.count.load(), StampLog::kMax); ++i) {
      const auto [t0, f] = g_stamps.at[i];
      const double t = t0 - game_to_steady;
      const double reader = ra + rs * (static_cast<double>(f) + prefix) - game_to_steady;
      fmt::print(out, "{:.7f} {} {:.7f}\n", t, f, reader);
    }
    for (const auto& p : played) fmt::print(out, "# {:.7f} {:.7f}\n", p.at, p.judged);
    std::fclose(out);
  }
  const bool debug = std::getenv("ONSETS_DEBUG") != nullptr;
  if (debug) {
    fmt::print(stderr, "level {} ({}): stream {} frames, mixed {}, line {:.6f}, {} renders, {} late starts\n", level,
               conditions.name, stream.size(), mixed, line, renders.size(), clock->late_starts.load());
    for (const auto& p : played)
      fmt::print(stderr, "  {} at {:.6f} due {:.6f} (beat {}) expected frame {:.0f}\n", p.src, p.at, p.due, p.index,
                 (p.due - line) * kRate + prefix);
    // How the reader kept its schedule: each read against the first read's schedule.
    const auto& reads = drain.taken();
    if (!reads.empty()) {
      const auto [r0, f0] = reads.front();
      double worst = 0.0, worst_at = 0.0;
      std::size_t late = 0;
      for (const auto& [t, f] : reads) {
        const double off = t - (r0 + (f - f0) / (kRate * conditions.skew));
        if (off > 0.002) ++late;
        if (off > worst) {
          worst = off;
          worst_at = t - r0;
        }
      }
      const auto [ra, rs] = fit_line([&] {
        std::vector<std::pair<double, double>> by_frame;
        for (const auto& [t, f] : reads) by_frame.emplace_back(f, t);
        return by_frame;
      }());
      fmt::print(stderr, "  reads: {} of {} over 2 ms late, worst {:.3f} ms at {:.3f} s; line slope {:.6f} of the schedule\n",
                 late, reads.size(), worst * 1000.0, worst_at, rs * kRate * conditions.skew);
    }
  }
  // When the reader, as a sound card, played stream frame f: the read that took it, less the
  // frames after f in that piece at the reader's pace. A read on its schedule gives the schedule;
  // a read held up by a late writer gives the moment the frame really came out. (A line through
  // all the reads is tilted by a few held up near one end of a level: it misplaces every frame.)
  // Never before the piece ahead was played out: a piece that waited on a late one comes after it.
  const auto read_time = [&](double f) -> double {
    const auto& reads = drain.taken();
    const auto it = std::upper_bound(reads.begin(), reads.end(), f,
                                     [](double frame, const std::pair<double, double>& r) { return frame < r.second; });
    if (it == reads.end()) return NAN;
    const double at = it->first - (it->second - f) / (kRate * conditions.skew);
    return it == reads.begin() ? at : std::fmax(at, std::prev(it)->first);
  };
  std::vector<double> heard;
  std::optional<std::pair<std::size_t, std::uint64_t>> previous;  // (onset, beat number)
  if (figures.first_period == 0.0 && !played.empty()) figures.first_period = played.front().period;
  figures.late_starts += clock->late_starts.load();
  for (const auto& p : played) {
    const auto sound = sounds.find(p.src);
    if (sound == sounds.end()) continue;
    ++figures.beats;
    // Where the onset is looked for: around the frame the level planned the beat at, as an outside
    // listener would look around the grid laid down by the first beats.
    const double expected = p.planned * kRate + prefix;
    const auto onset = find_onset(stream, sound->second, static_cast<std::int64_t>(expected - 0.02 * kRate),
                                  static_cast<std::int64_t>(expected + 0.08 * kRate), music_track);
    if (!onset) {
      ++figures.missed;
      previous.reset();
      continue;
    }
    const double arrives = (static_cast<double>(*onset) - prefix) / kRate + line;
    const double read = read_time(static_cast<double>(*onset)) - game_to_steady;
    if (debug) {
      fmt::print(stderr, "  beat {} {} onset {} (planned {:.0f}, finder off by {:.0f}) late {:.3f} ms, heard {:.3f} ms after judged\n", p.index, p.src, *onset,
                 p.planned * kRate + prefix, static_cast<double>(*onset) - (p.planned * kRate + prefix),
                 (arrives - p.due) * 1000.0, (read - p.judged) * 1000.0);
    }
    // A check of the finder (and of the mixer): the frame the level asked the sound to start at.
    if (std::isfinite(p.planned) && std::llround(p.planned * kRate + prefix) != static_cast<long long>(*onset)) {
      ++figures.off_plan;
    }
    if (conditions.skew == 1.0) figures.late_ms.push_back((arrives - p.due) * 1000.0);
    if (!std::isnan(read)) {
      heard.push_back((read - p.judged) * 1000.0);
      figures.heard_ms.push_back(heard.back());
    }
    if (previous && previous->second + 1 == p.index) {
      const double apart = static_cast<double>(*onset - previous->first);
      figures.interval_ms.push_back(std::fabs(apart - p.period * kRate) / kRate * 1000.0);
    }
    previous = std::make_pair(*onset, p.index);
  }
  if (heard.size() >= 2) {
    const auto [lo, hi] = std::minmax_element(heard.begin(), heard.end());
    figures.spread_ms.push_back(*hi - *lo);
  }
  return true;
}

// The peer: the same sounds, one period apart by sample count, through the same driver.
bool play_peer(const fs::path& root, const std::vector<std::vector<float>>& clicks, double period, std::size_t count,
               Figures& figures) {
  std::vector<std::string> args;
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "bench_peer_sdl_clicks";
  const auto period_frames = static_cast<long long>(std::llround(period * kRate));
  const long long first = kRate / 2;
  args = {program.string(), std::to_string(kRate), std::to_string(period_frames), std::to_string(count),
          std::to_string(first)};
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    const fs::path file = root / fmt::format("click{}.f32", i);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite(clicks[i].data(), sizeof(float), clicks[i].size(), f);
    std::fclose(f);
    args.push_back(file.string());
  }
  const fs::path fifo = root / "peer.pipe";
  Drain drain(fifo, 1.0);
  setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    fmt::print(stderr, "onsets: cannot start {}\n", program.string());
    return false;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::vector<float> stream = drain.finish();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "onsets: the peer failed\n");
    return false;
  }
  std::optional<std::size_t> previous;
  for (std::size_t k = 0; k < count; ++k) {
    ++figures.beats;
    const double expected = static_cast<double>(first + static_cast<long long>(k) * period_frames);
    const auto onset = find_onset(stream, clicks[k % clicks.size()], static_cast<std::int64_t>(expected - 0.02 * kRate),
                                  static_cast<std::int64_t>(expected + 0.08 * kRate));
    if (!onset) {
      ++figures.missed;
      previous.reset();
      continue;
    }
    if (previous) {
      const double apart = static_cast<double>(*onset - *previous);
      figures.interval_ms.push_back(std::fabs(apart - static_cast<double>(period_frames)) / kRate * 1000.0);
    }
    previous = onset;
  }
  return true;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(i == 0 ? 0 : i - 1, v.size() - 1)];
}

double mean(const std::vector<double>& v) {
  if (v.empty()) return NAN;
  double s = 0.0;
  for (const double x : v) s += x;
  return s / static_cast<double>(v.size());
}

double largest(const std::vector<double>& v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }

// A pack of its own for the long run, beside the demo pack in `root`: the demo pack's sounds, its
// first level's music, a period of 600 ms on every level, and levels enough that the last one
// (a level's length grows with its number), with its draws fixed by a seed found here, lasts
// `seconds` or a little more. The run plays only that level.
std::optional<Run> make_long_pack(const fs::path& root, double seconds) {
  constexpr double kPeriod = 0.6;
  constexpr std::uint64_t kLevels = 300;  // lengths of 306 to 605 beats
  const auto beats = static_cast<std::uint64_t>(std::ceil(seconds / kPeriod));
  std::optional<std::uint64_t> seed;
  for (std::uint64_t s = 1; s < 100000 && !seed; ++s) {
    // The level screen's first draw: the level's length.
    std::mt19937_64 rng(s);
    std::uniform_int_distribution<std::uint64_t> length(kelmoran::game::level_length_min(kLevels),
                                                        kelmoran::game::level_length_max(kLevels));
    const std::uint64_t n = length(rng);
    if (n >= beats + 2 && n <= beats + 6) seed = s;
  }
  if (!seed) return std::nullopt;
  const fs::path dir = root / "long";
  std::error_code ec;
  fs::copy(root / "default", dir, fs::copy_options::recursive, ec);
  if (!ec) fs::copy_file(dir / "1music.ogg", dir / fmt::format("{}music.ogg", kLevels), ec);
  if (ec) return std::nullopt;
  // One entry a level and the closing one, each followed by a comma.
  std::string bpm;
  for (std::uint64_t i = 0; i <= kLevels; ++i) bpm += fmt::format("{},\n", std::llround(kPeriod * 1000.0));
  FILE* f = std::fopen((dir / "bpm.txt").c_str(), "wb");
  if (f == nullptr) return std::nullopt;
  std::fwrite(bpm.data(), 1, bpm.size(), f);
  std::fclose(f);
  return Run{"long", kLevels, seed};
}

}  // namespace

int main() {
  const fs::path source = fs::path(KELMORAN_SOURCE_DIR) / "demo" / "packs" / "default";
  const fs::path root = fs::temp_directory_path() / fmt::format("kelmoran-onsets-{}", std::random_device{}());
  fs::create_directories(root / "data");
  fs::copy(source, root / "default", fs::copy_options::recursive);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  // The driver does not sleep between buffers: the pipe's back-pressure alone paces it, so that
  // like a sound card it keeps the drain's clock and catches up at once after a late buffer.
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("QUORVANE_SPEECH", "none", 1);
  setenv("QUORVANE_DATA_DIR", (root / "data").c_str(), 1);
  setenv("KELMORAN_PACKS", root.c_str(), 1);
  setenv("KELMORAN_API", "http://127.0.0.1:9", 1);

  std::map<std::string, std::vector<float>> sounds;
  for (const auto& entry : fs::directory_iterator(root / "default")) {
    const std::string stem = entry.path().stem().string();
    if (stem.size() == 2 && stem[0] == 'a' && entry.path().extension() == ".ogg") {
      auto s = load_sound(entry.path());
      if (!s.empty()) sounds[stem] = std::move(s);
    }
  }
  int levels = 3;
  if (const char* v = std::getenv("ONSETS_LEVELS")) levels = std::max(0, std::atoi(v));
  double long_seconds = 300.0;
  if (const char* v = std::getenv("ONSETS_LONG_SECONDS")) long_seconds = std::max(0.0, std::atof(v));

  // Busy loops per core the levels are played beside (ONSETS_LOADS, a comma-separated list; 0 for
  // none): the goals hold up to twice the cores, more is reported only.
  constexpr double kGoalLoad = 2.0;
  std::vector<double> loads = {2.0, 4.0};
  if (const char* v = std::getenv("ONSETS_LOADS")) {
    loads.clear();
    for (const char* p = v; *p != '\0';) {
      char* end = nullptr;
      const double x = std::strtod(p, &end);
      if (end == p) break;
      if (x >= 0.0 && x <= 64.0) loads.push_back(x);
      p = *end == ',' ? end + 1 : end;
    }
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // What the game's log says its audio thread got.
  std::mutex scheduling_mutex;
  std::string scheduling;
  quorvane::log::set_sink([&](const quorvane::log::Record& r) {
    constexpr std::string_view kPrefix = "audio: audio thread scheduling: ";
    if (r.message.rfind(kPrefix, 0) != 0) return;
    const std::lock_guard lock(scheduling_mutex);
    scheduling = r.message.substr(kPrefix.size());
  });

  // The first condition is the one the peer is measured beside.
  const Conditions conditions[] = {
      {"music off", false, 1.0},
      {"music on", true, 1.0},
      {"music on, reader 0.5% fast", true, 1.005},
      {"music on, reader 1% slow", true, 0.99},
      {"music on, reader 1% fast", true, 1.01},
  };
  struct Pass {
    double load = 0.0;
    std::size_t busy = 0;  // busy loops run
    std::vector<Figures> game, long_game;  // the demo pack's first levels; one long level
    Figures peer;
  };
  std::vector<Pass> passes;
  bool ok = !sounds.empty();
  std::optional<Run> long_run;
  if (ok && long_seconds > 0.0) {
    long_run = make_long_pack(root, long_seconds);
    if (!long_run) fmt::print(stderr, "onsets: cannot make the long pack\n");
    ok = long_run.has_value();
  }
  for (const double load : loads) {
    if (!ok) break;
    Pass& pass = passes.emplace_back();
    pass.load = load;
    pass.game.resize(std::size(conditions));
    pass.long_game.resize(std::size(conditions));
    const CpuLoad busy(static_cast<unsigned>(std::lround(load * cores)));
    pass.busy = busy.size();
    fmt::print(stderr, "onsets: {} busy loops beside the game ({} cores)\n", busy.size(), cores);
    for (std::size_t c = 0; ok && c < std::size(conditions); ++c) {
      for (int level = 1; ok && level <= levels; ++level) {
        ok = play_level(root, Run{"default", static_cast<std::uint64_t>(level), std::nullopt}, conditions[c], sounds,
                        pass.game[c]);
      }
    }
    for (std::size_t c = 0; ok && long_run && c < std::size(conditions); ++c) {
      ok = play_level(root, *long_run, conditions[c], sounds, pass.long_game[c]);
    }
    // The peer plays as many clicks as the game played beats, at the first level's period,
    // beside the same load.
    const double period = pass.game[0].first_period > 0.0 ? pass.game[0].first_period : 0.6;
    if (ok) {
      std::vector<std::vector<float>> clicks;
      for (const auto& [name, s] : sounds) clicks.push_back(s);
      ok = play_peer(root, clicks, period, std::max<std::size_t>(pass.game[0].beats, 10), pass.peer);
    }
  }
  quorvane::log::set_sink(nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!ok) return 1;

  {
    const std::lock_guard lock(scheduling_mutex);
    fmt::print("game's audio thread: {}\n", scheduling.empty() ? std::string("(not logged)") : scheduling);
  }
  if (g_outside_refused) {
    fmt::print("note: real-time priority was refused to this benchmark's reader and presser: their own lateness "
               "under load is in the figures\n");
  }
  const auto row = [](const char* name, double ours, double theirs) {
    fmt::print("{:<36} {:>10.3f} {:>10.3f}\n", name, ours, theirs);
  };
  // For bench/run: one sample at 48 kHz is 0.021 ms.
  const auto ratio = [](const std::string& name, double ours, double theirs, const std::string& goal) {
    const std::string r = theirs > 0.0 ? fmt::format("{:.2f}", ours / theirs) : std::string("-");
    const std::string peer = std::isnan(theirs) ? std::string("-") : fmt::format("{:.3f}", theirs);
    fmt::print("ratio\tonsets\t{}\t{:.3f}\t{}\t{}\t{}\n", name, ours, peer, r, goal);
  };
  std::size_t missed = 0, beats = 0;
  for (const Pass& pass : passes) {
    const bool goals = pass.load <= kGoalLoad;
    const auto goal = [&](const char* g) { return goals ? std::string(g) : std::string("reported"); };
    const std::string busy = pass.load > 0.0 ? fmt::format("{:g}x cores busy, ", pass.load) : std::string();
    fmt::print("\n{} busy loops beside the game; peer: beats found {} of {}\n", pass.busy,
               pass.peer.beats - pass.peer.missed, pass.peer.beats);
    for (std::size_t i = 0; i < 2 * std::size(conditions); ++i) {
      const std::size_t c = i % std::size(conditions);
      const bool is_long = i >= std::size(conditions);
      if (is_long && !long_run) break;
      const Figures& g = is_long ? pass.long_game[c] : pass.game[c];
      if (g.beats == 0) continue;  // not played (ONSETS_LEVELS=0)
      const double p50 = i == 0 ? percentile(pass.peer.interval_ms, 0.5) : NAN;
      const double pmax = i == 0 ? largest(pass.peer.interval_ms) : NAN;
      const std::string name = busy + (is_long ? fmt::format("{} min level, {}", long_seconds / 60.0, conditions[c].name)
                                               : std::string(conditions[c].name));
      fmt::print("\n{}: beats found {} of {}, levels played to their end {} of {}\n", name, g.beats - g.missed,
                 g.beats, g.levels - g.lost, g.levels);
      fmt::print("{:<36} {:>10} {:>10}\n", "", "game", "peer");
      row("interval error p50 (ms)", percentile(g.interval_ms, 0.5), p50);
      row("interval error max (ms)", largest(g.interval_ms), pmax);
      row("lateness mean (ms)", mean(g.late_ms), NAN);
      row("lateness max (ms)", largest(g.late_ms), NAN);
      row("heard after judged mean (ms)", mean(g.heard_ms), NAN);
      row("heard after judged spread (ms)", largest(g.spread_ms), NAN);
      row("sounds started late", static_cast<double>(g.late_starts), NAN);
      row("onsets off the planned frame", static_cast<double>(g.off_plan), NAN);
      row("levels lost by the on-time presser", static_cast<double>(g.lost), NAN);
      const std::string at = ", " + name;
      // Interval errors are whole samples: "at most 0" is exactly on the period.
      ratio("beat interval error p50 (ms)" + at, percentile(g.interval_ms, 0.5), p50, goal("ours <= 0"));
      ratio("beat interval error max (ms)" + at, largest(g.interval_ms), pmax, goal("ours <= 0"));
      ratio("heard against judged, spread in a level (ms)" + at, largest(g.spread_ms), NAN, goal("ours <= 1.0"));
      ratio("placed sounds the mixer started late" + at, static_cast<double>(g.late_starts), NAN, goal("ours <= 0"));
      ratio("levels the on-time presser lost" + at, static_cast<double>(g.lost), NAN, goal("ours <= 0"));
      if (!g.late_ms.empty()) {
        ratio("beat lateness mean (ms)" + at, mean(g.late_ms), NAN, "reported");
        ratio("beat lateness max (ms)" + at, largest(g.late_ms), NAN, "reported");
      }
      missed += g.missed;
      beats += g.beats;
    }
  }
  return missed > beats / 10 ? 1 : 0;
}
