// The pause menu runs as a script screen of its own, over the paused level screen: its flow
// shows the spoken menus and, when the player has decided, writes the decision into the cell
// the level screen reads when it is uncovered. The statistics are those the level screen
// captured when the pause took effect; only the music volume is read afresh, since the player
// may change it while paused.
#include "game/pause.hpp"

#include "app/ctx.hpp"
#include "script/script.hpp"
#include "state/beat.hpp"
#include "economy/rewards.hpp"
#include "text.hpp"
#include "ui/menu.hpp"
#include "ui/ops.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace kelmoran::game::pause {

namespace {

using quorvane::Ctx;
using quorvane::Transition;
using script::Script;
using script::Task;
using text::tr;

// A pause menu left open this long earns the "idle" achievement.
constexpr double kIdleSeconds = 60.0;

// The flow of one opening of the pause menu. A free function: its inputs are coroutine
// parameters, owned by the coroutine frame.
Task<Transition> flow(Script s, Stats st, ChoiceCell choice) {
  const double opened = s.now();
  const std::uint8_t decision = co_await run(s, st);
  if (!st.no_stats && s.now() - opened >= kIdleSeconds) {
    (void)co_await economy::get_ach(s, "idle", false);
  }
  if (choice) *choice = decision;
  co_return Transition::Pop();
}

}  // namespace

std::uint64_t volume_percent(double volume) {
  // fmax/fmin drop NaN, so a damaged value reads as silence rather than an undefined cast.
  const double clamped = std::fmin(std::fmax(volume, 0.0), 1.0);
  return static_cast<std::uint64_t>(std::round(clamped * 100.0));
}

ui::menu::Menu main_menu(const Stats& st) {
  using ui::menu::Item;
  ui::menu::Menu m;
  m.title = tr("pause-menu");
  m.items.push_back(Item::plain("resume", tr("p-resume")));
  m.items.push_back(Item::plain("stats", tr("p-stats")));
  if (st.can_save) m.items.push_back(Item::plain("save", tr("p-save")));
  m.items.push_back(Item::plain("quit", tr("p-quit")));
  m.cancel_id = "resume";
  if (st.quit) m.cancel_when(st.quit, "quit");
  return m;
}

ui::menu::Menu stats_menu(const Stats& st, std::uint64_t volume) {
  std::vector<text::Text> lines;
  lines.push_back(tr("p-stat-score").arg("score", st.points));
  lines.push_back(tr("p-stat-cash").arg("amount", st.score));
  lines.push_back(tr("p-stat-level").arg("level", st.level).arg("total", st.total_levels));
  lines.push_back(tr("p-stat-guards").arg("count", st.safeguards));
  lines.push_back(tr("p-stat-time").arg("time", text::duration(static_cast<double>(st.seconds))));
  lines.push_back(tr("p-stat-accuracy").arg("percent", st.accuracy));
  lines.push_back(tr("p-stat-points").arg("points", st.mean_points));
  lines.push_back(tr("p-stat-progress").arg("current", st.beat).arg("total", st.level_length));
  lines.push_back(tr("p-stat-volume").arg("percent", volume));
  ui::menu::Menu m = ui::menu::info_menu(tr("p-stats-menu"), std::move(lines));
  m.items.push_back(ui::menu::Item::plain("back", tr("p-back")));
  m.cancel_id = "back";
  if (st.quit) m.cancel_when(st.quit, "back");
  return m;
}

Task<std::uint8_t> run(Script s, Stats st) {
  for (;;) {
    const ui::menu::Choice choice = co_await ui::ops::menu(s, main_menu(st));
    // The run was ended from outside (the partner left a two-player turn): whatever the
    // player chose, the run is over.
    if (st.quit && *st.quit) co_return kQuit;
    if (choice.id == "stats") {
      co_await stats(s, st);
      continue;
    }
    if (choice.id == "save") co_return kSave;
    if (choice.id == "quit") co_return kQuit;
    co_return kContinue;
  }
}

Task<void> stats(Script s, Stats st) {
  const std::uint64_t volume =
      co_await s.with([](Ctx& ctx) { return volume_percent(ctx.state_mut<state::Beat>().player.musicVolume); });
  (void)co_await ui::ops::menu(s, stats_menu(st, volume));
}

quorvane::ScreenBox screen(Stats stats, ChoiceCell choice) {
  return script::ScriptScreen::make("pause", [stats = std::move(stats), choice = std::move(choice)](Script s) mutable {
    return flow(std::move(s), std::move(stats), std::move(choice));
  });
}

}  // namespace kelmoran::game::pause
