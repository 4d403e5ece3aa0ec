#pragma once
// A level-screen bench for tests: an engine context without window, device or speech engine
// (silent audio advanced by hand, speech transcript on), the game state over a scratch packs
// folder, a pack of synthesised Ogg files, and a hand-driven clock and key input.

#include "app/ctx.hpp"
#include "app/screen.hpp"
#include "game/cue.hpp"
#include "state/beat.hpp"

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include "support/temp_dir.hpp"

#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace level_fixture {

namespace fs = std::filesystem;

// A folder of the test's own, removed with everything in it.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("kelmoran-level") {}
};

// A short mono Ogg Vorbis tone of `seconds` at 48 kHz.
inline void write_ogg(const fs::path& path, double seconds, double freq = 440.0) {
  fs::create_directories(path.parent_path());
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  const auto frames = static_cast<std::size_t>(seconds * 48000.0);
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i) s[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * freq * i / 48000.0));
  sf_writef_float(f, s.data(), static_cast<sf_count_t>(frames));
  sf_close(f);
}

// A pack folder: "bpm.txt" with the given text, the general sounds, a1..aN and o2..oN, and for each
// level n in `music_levels` its "<n>music"; "pre<n>" for each level in `intros`.
inline void write_pack(const fs::path& dir, const std::string& bpm, int actions, const std::vector<int>& music_levels,
                       const std::vector<int>& intros = {}) {
  fs::create_directories(dir);
  {
    FILE* f = std::fopen((dir / "bpm.txt").c_str(), "wb");
    std::fwrite(bpm.data(), 1, bpm.size(), f);
    std::fclose(f);
  }
  write_ogg(dir / "fail.ogg", 0.3, 200);
  write_ogg(dir / "win.ogg", 0.3, 600);
  write_ogg(dir / "nlevel.ogg", 0.2, 500);
  for (int k = 1; k <= actions; ++k) {
    write_ogg(dir / ("a" + std::to_string(k) + ".ogg"), 0.1, 300.0 + 50.0 * k);
    if (k > 1) write_ogg(dir / ("o" + std::to_string(k) + ".ogg"), 0.1, 800.0 + 50.0 * k);
  }
  for (int n : music_levels) write_ogg(dir / (std::to_string(n) + "music.ogg"), 1.0, 110);
  for (int n : intros) write_ogg(dir / ("pre" + std::to_string(n) + ".ogg"), 0.2, 700);
}

// The engine context with the checkout's assets and the game state over `packs`.
inline std::unique_ptr<quorvane::Ctx> make_ctx(const fs::path& packs) {
  auto audio = quorvane::audio::Audio::with_rate(quorvane::audio::AudioMode::Manual, 48000);
  audio.library.register_dir(fs::path(KELMORAN_SOURCE_DIR) / "assets" / "sounds");
  auto i18n = quorvane::i18n::I18n::load(fs::path(KELMORAN_SOURCE_DIR) / "assets" / "locales", "en");
  auto ctx = std::make_unique<quorvane::Ctx>(
      std::move(audio), quorvane::speech::Speech::with_enabled(true, false), quorvane::input::Input(nullptr),
      std::move(i18n), quorvane::settings::Settings::with_engine_defaults({}), quorvane::storage::Storage(),
      "kelmoran", "test", fs::path(KELMORAN_SOURCE_DIR) / "assets");
  ctx->insert_state(kelmoran::state::Beat(packs, std::nullopt));
  return ctx;
}

// A small screen stack driven by hand: frames of chosen length on a hand-moved clock, keys pressed
// a chosen time before a frame starts.
class Bench {
public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit Bench(const fs::path& packs) : ctx(make_ctx(packs)) {
    // The mixer stamps its blocks with the bench's clock, which the level screen reads too.
    current() = &now;
    ctx->audio.set_stamp_clock([] { return *current(); });
  }
  static double*& current() {
    static double* bench_now = nullptr;
    return bench_now;
  }
  ~Bench() {
    while (!stack.empty()) stack.pop_back();
  }

  Instant instant(double t) const {
    return base + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(t));
  }

  void push(quorvane::ScreenBox s) {
    if (!stack.empty()) stack.back()->on_pause(*ctx);
    stack.push_back(std::move(s));
    stack.back()->on_enter(*ctx);
  }

  // Presses a key so that the next frame sees it `age` seconds old.
  void press(quorvane::input::KeyCode key, double age = 0.0) {
    ctx->input.key_down(key, false, instant(now + dt - age));
    released.push_back(key);
  }
  void hold(quorvane::input::KeyCode key) { ctx->input.key_down(key, false, instant(now + dt)); }

  // One frame of `dt` seconds.
  void frame() {
    now += dt;
    ctx->dt = static_cast<float>(dt);
    ctx->input.begin_frame(instant(now));
    if (!stack.empty()) {
      auto t = stack.back()->update(*ctx);
      using K = quorvane::Transition::Kind;
      if (t.kind() == K::Push) {
        push(t.take_screen());
      } else if (t.kind() == K::Pop) {
        stack.back()->on_exit(*ctx);
        popped.push_back(std::move(stack.back()));
        stack.pop_back();
        if (!stack.empty()) stack.back()->on_resume(*ctx);
      }
    }
    ctx->input.end_frame();
    for (auto k : released) ctx->input.key_up(k);
    released.clear();
    // Saves are written on their worker: the frame's saves are on disk before the test looks.
    if (ctx->has_state<kelmoran::state::Beat>()) kelmoran::state::settle_saves(*ctx);
    ctx->audio.advance(dt * skew);
  }

  // Runs frames until the predicate holds (true) or `seconds` of bench time pass (false). Sound
  // decoding runs on real threads, so each frame also lets a little real time pass.
  template <typename F>
  bool until(F done, double seconds) {
    const double end = now + seconds;
    while (now < end) {
      if (done()) return true;
      frame();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return done();
  }

  std::unique_ptr<quorvane::Ctx> ctx;
  std::vector<quorvane::ScreenBox> stack;
  std::vector<quorvane::ScreenBox> popped;
  std::vector<quorvane::input::KeyCode> released;
  Instant base = std::chrono::steady_clock::now();
  double now = 1000.0;
  double dt = 1.0 / 240.0;
  // Seconds of sound the output plays per second of the bench's clock (a device running fast or
  // slow).
  double skew = 1.0;
};

}  // namespace level_fixture
