#pragma once
// Engine objects for unit tests: an App started headless (audio mode 2) with its settings store
// in a temporary folder, and a screen that records its lifecycle calls.

#include "app/app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_app {

struct TempFolder {
  test_support::TempDir dir{"quorvane-test"};
  std::filesystem::path path = dir.path();
};

// A headless App: no window, no audio device, speech recorded. Its assets are found as the
// game's are; CTest names the engine tests' own small folder in QUORVANE_ASSETS, which comes
// before the checkout's assets beside the program.
inline quorvane::App make_app(const std::filesystem::path& data_dir,
                              const std::function<void(quorvane::AppConfig&)>& configure = {}) {
  quorvane::AppConfig config("quorvane-test", "Test");
  config.audio_mode = quorvane::audio::AudioMode::Manual;
  config.record_speech = true;
  config.speak_title = false;
  config.data_dir = data_dir;
  config.assets_dir = data_dir / "no-assets";
  if (configure) configure(config);
  auto app = quorvane::App::create(config);
  if (!app) throw std::runtime_error(app.error());
  return std::move(*app);
}

// Records every lifecycle call as "name.call" into a shared list; update and focus loss return
// what the test queued (None when nothing is queued).
class Recorder final : public quorvane::Screen {
public:
  using Log = std::shared_ptr<std::vector<std::string>>;
  Recorder(std::string name, Log log) : name_(std::move(name)), log_(std::move(log)) {}
  std::string_view name() const override { return name_; }
  void on_enter(quorvane::Ctx&) override { log_->push_back(name_ + ".enter"); }
  void on_exit(quorvane::Ctx&) override { log_->push_back(name_ + ".exit"); }
  void on_resume(quorvane::Ctx&) override { log_->push_back(name_ + ".resume"); }
  void on_pause(quorvane::Ctx&) override { log_->push_back(name_ + ".pause"); }
  quorvane::Transition update(quorvane::Ctx&) override {
    log_->push_back(name_ + ".update");
    if (!next) return quorvane::Transition::None();
    auto t = next();
    next = nullptr;
    return t;
  }
  quorvane::Transition on_focus_lost(quorvane::Ctx&) override {
    log_->push_back(name_ + ".focus_lost");
    if (!on_focus) return quorvane::Transition::None();
    return on_focus();
  }
  std::function<quorvane::Transition()> next;
  std::function<quorvane::Transition()> on_focus;

private:
  std::string name_;
  Log log_;
};

}  // namespace testing_app
