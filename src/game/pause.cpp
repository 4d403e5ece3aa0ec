// A plain pause screen until the full spoken pause menu is in place: it says the pause, then
// Enter or Escape continues, Q quits and S saves and quits (when saving is offered); the run's
// quit flag closes it with "quit".
#include "game/pause.hpp"

#include "app/ctx.hpp"

#include <utility>

namespace kelmoran::game::pause {

namespace {

using quorvane::input::KeyCode;

class PauseScreen final : public quorvane::Screen {
public:
  PauseScreen(Stats stats, ChoiceCell choice) : stats_(std::move(stats)), choice_(std::move(choice)) {}

  std::string_view name() const override { return "pause"; }

  void on_enter(quorvane::Ctx& ctx) override { ctx.speech.send(ctx.i18n.t("game-paused"), true); }

  quorvane::Transition update(quorvane::Ctx& ctx) override {
    std::optional<std::uint8_t> decision;
    if (stats_.quit && *stats_.quit) {
      decision = kQuit;
    } else if (ctx.input.pressed(KeyCode::Enter) || ctx.input.pressed(KeyCode::NumpadEnter) ||
               ctx.input.pressed(KeyCode::Escape)) {
      decision = kContinue;
    } else if (ctx.input.pressed(KeyCode::KeyQ)) {
      decision = kQuit;
    } else if (stats_.can_save && ctx.input.pressed(KeyCode::KeyS)) {
      decision = kSave;
    }
    if (!decision) return quorvane::Transition::None();
    if (choice_) *choice_ = *decision;
    return quorvane::Transition::Pop();
  }

private:
  Stats stats_;
  ChoiceCell choice_;
};

}  // namespace

quorvane::ScreenBox screen(Stats stats, ChoiceCell choice) {
  return std::make_unique<PauseScreen>(std::move(stats), std::move(choice));
}

}  // namespace kelmoran::game::pause
