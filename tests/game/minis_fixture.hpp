#pragma once
// A stage for the mini-games: the economy's stage (script screen, hand-moved clock, timeline of
// what was heard), with the draws scripted, the game clock following the frame clock, and a
// current pack of k empty action and answer files ("a1.ogg" .. "a<k>.ogg", "o1.ogg" ..), enough
// for the games to count them and for the timeline to show each one played.

#include "game/economy_fixture.hpp"
#include "minis/common.hpp"
#include "support/menu_keys.hpp"
#include "support/scripted_random.hpp"
#include "ui/menu_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace minis_fixture {

using quorvane::input::KeyCode;

class Minis {
public:
  explicit Minis(std::vector<std::int64_t> draws = {}, std::uint32_t actions = 5) {
    quorvane::log::set_filter(quorvane::log::Filter::parse("trace"));
    random->values.assign(draws.begin(), draws.end());
    quorvane::Ctx* ctx = stage.ctx.get();
    kelmoran::minis::Services services;
    services.random = random;
    services.clock = kelmoran::minis::GameClock([ctx] { return ctx->time; });
    ctx->insert_state(std::move(services));
    const auto pack = stage.packs() / "default";
    std::filesystem::create_directories(pack);
    for (std::uint32_t k = 1; k <= actions; ++k) {
      std::ofstream(pack / ("a" + std::to_string(k) + ".ogg"));
      std::ofstream(pack / ("o" + std::to_string(k) + ".ogg"));
    }
  }

  kelmoran::player::Player& player() { return stage.player(); }

  template <typename F>
  void start(F op) {
    stage.start(std::move(op));
  }

  // The top screen as a menu, once one is up (frames run until then); null when none came.
  kelmoran::ui::menu::MenuScreen* menu(int max_frames = 4800) {
    for (int i = 0; i < max_frames && !stage.finished(); ++i) {
      if (auto* m = dynamic_cast<kelmoran::ui::menu::MenuScreen*>(stage.top_screen())) return m;
      stage.frame();
    }
    return dynamic_cast<kelmoran::ui::menu::MenuScreen*>(stage.top_screen());
  }

  // Moves the focus of the next menu to `id` with the arrow keys, presses Enter and runs frames
  // until that menu has closed. False when no menu with that item came up.
  bool choose(const std::string& id) {
    auto* m = menu();
    if (m == nullptr) return false;
    if (!test_support::focus_item(*m, id, [this](KeyCode k) { stage.keys({k}); })) return false;
    stage.keys({KeyCode::Enter});
    for (int i = 0; i < 4800 && stage.top_screen() == m; ++i) stage.frame();
    return stage.top_screen() != m;
  }

  // Runs frames until the timeline holds `count` events of that kind and name (a pack file by its
  // stem: "pack"; a library sound: "sound").
  bool until(const std::string& kind, const std::string& what, std::size_t count = 1, double seconds = 60.0) {
    const double end = stage.ctx->time + seconds;
    while (stage.ctx->time < end && !stage.finished()) {
      if (heard(kind, what) >= count) return true;
      stage.frame();
    }
    return heard(kind, what) >= count;
  }
  std::size_t heard(const std::string& kind, const std::string& what) const {
    return static_cast<std::size_t>(std::count_if(stage.events.begin(), stage.events.end(),
                                                  [&](const auto& e) { return e.kind == kind && e.what == what; }));
  }
  // The pack files played, in order.
  std::vector<std::string> pack_sounds() const {
    std::vector<std::string> out;
    for (const auto& e : stage.events)
      if (e.kind == "pack") out.push_back(e.what);
    return out;
  }
  // How many action sounds ("a<n>") have been played.
  std::size_t sequence_played() const {
    return static_cast<std::size_t>(std::count_if(stage.events.begin(), stage.events.end(),
                                                  [](const auto& e) { return e.kind == "pack" && e.what[0] == 'a'; }));
  }
  bool said(const std::string& fragment) const {
    const auto all = stage.said();
    return std::any_of(all.begin(), all.end(), [&](const std::string& s) { return s.find(fragment) != std::string::npos; });
  }
  // Several keys that go down in the same frame.
  void same_frame(std::initializer_list<KeyCode> keys) {
    for (auto k : keys) stage.press(k);
    stage.frame();
  }

  // Every draw was in its range and every queued draw was used.
  void expect_draws_used() const {
    for (const auto& f : random->faults) ADD_FAILURE() << f;
    EXPECT_TRUE(random->values.empty()) << random->values.size() << " draws left, next " << random->values.front();
  }

  economy_fixture::Stage stage;
  std::shared_ptr<test_support::ScriptedRandom> random = std::make_shared<test_support::ScriptedRandom>();
};

}  // namespace minis_fixture
