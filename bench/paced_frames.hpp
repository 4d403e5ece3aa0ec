#pragma once
// The game's frame loop driven at 240 frames per second, as the game paces it, with each frame's
// own duration measured: what a benchmark of "the longest frame while ..." runs. Sleeping until
// each frame's due time lets the background work of a flow run beside the frames as it does
// for a player.

#include "app/app.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace bench {

inline constexpr double kFramePeriod = 1.0 / 240.0;

// The game's application as a benchmark runs it: 240 frames per second, no sound device (the
// mixer is advanced by the frames), the title not spoken, settings kept under `data_dir`.
inline quorvane::App game_app(const std::filesystem::path& data_dir) {
  quorvane::AppConfig config("kelmoran-bench", "Bench");
  config.audio_mode = quorvane::audio::AudioMode::Manual;
  config.speak_title = false;
  config.fps = 240;
  config.data_dir = data_dir;
  return std::move(*quorvane::App::create(config));
}

class PacedFrames {
public:
  using Clock = std::chrono::steady_clock;

  explicit PacedFrames(quorvane::App& app) : app_(app), next_(Clock::now()) {}

  // Runs paced frames until the predicate holds (or 60 s pass); the longest frame in seconds.
  double until(const std::function<bool()>& done) {
    double longest = 0;
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < give_up) longest = std::max(longest, frame());
    return longest;
  }
  // Runs `n` paced frames; the longest in seconds.
  double count(int n) {
    double longest = 0;
    for (int i = 0; i < n; ++i) longest = std::max(longest, frame());
    return longest;
  }

private:
  double frame() {
    std::this_thread::sleep_until(next_);
    next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFramePeriod));
    const auto start = Clock::now();
    app_.pump_events();
    app_.frame(static_cast<float>(kFramePeriod));
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  quorvane::App& app_;
  Clock::time_point next_;
};

}  // namespace bench
