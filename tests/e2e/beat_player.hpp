#pragma once
// A player for real-time runs of the level screen: listens for each beat's action and presses
// its key a little after the beat (or a wrong key), as a blind player does by ear.

#include "e2e/driver.hpp"
#include "game/game_screen.hpp"

#include <chrono>
#include <optional>
#include <utility>

namespace e2e {

inline constexpr KeyCode kActionKeys[8] = {KeyCode::Space,   KeyCode::Tab,       KeyCode::Enter,      KeyCode::Backspace,
                                           KeyCode::ArrowUp, KeyCode::ArrowDown, KeyCode::ArrowRight, KeyCode::ArrowLeft};

inline kelmoran::game::GameScreen* level_screen(Driver& game) {
  return dynamic_cast<kelmoran::game::GameScreen*>(game.app().top());
}

// A player who answers every action beat right (or with a wrong key), 220 ms after the beat.
class BeatPlayer {
public:
  explicit BeatPlayer(Driver& game) : game_(game) {}
  bool wrong = false;

  // One real-time step of listening and pressing; call once per frame.
  void listen() {
    using Clock = std::chrono::steady_clock;
    if (release_) {
      game_.key_up(*release_);
      release_.reset();
    }
    kelmoran::game::GameScreen* gs = level_screen(game_);
    if (gs == nullptr) {
      pending_.reset();
      return;
    }
    if (gs != screen_) {
      // A new run: its beats are new even where their numbers repeat the last run's.
      screen_ = gs;
      last_.reset();
    }
    const auto here = std::make_pair(gs->level(), gs->beat());
    if (here != last_ && gs->phase() == kelmoran::game::Phase::Playing && !gs->counting_in()) {
      last_ = here;
      const auto n = gs->action();
      if (n >= 2 && n <= 9) {
        std::uint64_t answer = n;
        if (wrong) answer = n == 2 ? 3 : 2;
        pending_ = Press{kActionKeys[answer - 2], Clock::now() + std::chrono::milliseconds(220)};
      }
    }
    if (pending_ && Clock::now() >= pending_->at) {
      game_.key_down(pending_->key);
      release_ = pending_->key;
      pending_.reset();
    }
  }
  // The run is over: the next one starts afresh.
  void forget() {
    screen_ = nullptr;
    last_.reset();
    pending_.reset();
  }
  // A key for the game itself (Escape to pause), pressed in the next step.
  void tap(KeyCode key) {
    game_.key_down(key);
    release_ = key;
  }
  // The player answered the current beat and nothing is pending: a pause now voids nothing.
  bool settled() const {
    kelmoran::game::GameScreen* gs = level_screen(game_);
    return gs != nullptr && gs->phase() == kelmoran::game::Phase::Playing && gs->answered() && !pending_ && !release_;
  }

private:
  struct Press {
    KeyCode key;
    std::chrono::steady_clock::time_point at;
  };
  Driver& game_;
  const kelmoran::game::GameScreen* screen_ = nullptr;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last_;
  std::optional<Press> pending_;
  std::optional<KeyCode> release_;
};


}  // namespace e2e
