/*
 * Builds the statistics, achievement and hint lists from plain values, and runs the three review
 * menus that read them. Each menu flow copies what it needs out of the Beat state in a context
 * action, builds its lists from that copy and shows them with ops::menu. The achievements menu
 * loops, rebuilding its items each turn, until the player backs out or asks for hints; the music
 * it starts is stopped on either exit.
 */
#include "economy/menus.hpp"

#include "app/ctx.hpp"
#include "economy/rewards.hpp"
#include "state/beat.hpp"
#include "ui/ops.hpp"

#include <algorithm>

namespace kelmoran::economy {
namespace {

using quorvane::Ctx;
using script::Script;
using script::Task;
using text::Text;
using text::tr;
using ui::menu::Item;
using ui::menu::Menu;
namespace ops = ui::ops;

// Counters of the statistics list after the mission credits, in the order they are read.
struct Line {
  std::string_view counter;
  std::string_view key;
};
// Table order is reading order; a counter missing from the record or at 0 gets no line.
constexpr Line kStatLines[] = {
    {"totalRuns", "s-runs"},
    {"totalGames", "s-total-games"},
    {"totalLevels", "s-total-levels"},
    {"totalWins", "s-total-wins"},
    {"totalSafeguards", "s-total-safeguards"},
    {"totalFails", "s-total-fails"},
    {"totalActions", "s-total-actions"},
    {"totalCash", "s-total-cash"},
    {"totalDownloads", "s-total-downloads"},
    {"totalTime", "s-total-time"},
    {"totalTaps", "s-total-taps"},
};

// The achievements menu's music stops with this fade after the hint list, and the flow waits it out.
constexpr float kSpoilerFade = 0.5f;

Text credits_line(std::int64_t credits) { return tr("s-mission-credits").arg("count", credits); }

// Only the keys of the achievement record are taken, in the order its items() yields them, which
// becomes the menu's item order.
std::vector<std::string> earned_ids(Ctx& ctx) {
  std::vector<std::string> out;
  for (const auto& [id, value] : ctx.state_mut<state::Beat>().player.ach.items()) out.push_back(id);
  return out;
}

}  // namespace

std::vector<Text> stats_lines(const player::Player& p) {
  std::vector<Text> lines;
  // Mission credits at 0 are left out here, unlike missions_menu, which always says them.
  if (p.missionCredits != 0) lines.push_back(credits_line(p.missionCredits));
  for (const auto& line : kStatLines) {
    const auto it = p.stats.find(std::string(line.counter));
    if (it == p.stats.end() || it->second == 0) continue;
    // totalTime alone is spoken as a duration, its stored count passed to text::duration as a
    // double; every other counter is read as a plain count.
    if (line.counter == "totalTime") {
      lines.push_back(tr(line.key).arg("time", text::duration(static_cast<double>(it->second))));
    } else {
      lines.push_back(tr(line.key).arg("count", it->second));
    }
  }
  return lines;
}

Menu achievements_menu_of(const std::vector<std::string>& earned) {
  Menu m;
  m.title = ui::menu::Title(tr("ach-menu"));
  // Each item id carries the "ach:" prefix that achievements_menu strips to find the achievement
  // again.
  for (const auto& id : earned) m.items.push_back(Item::plain("ach:" + id, tr("ach-name-" + id)));
  m.items.push_back(Item::plain("spoilers", tr("m-ach-spoilers")));
  m.items.push_back(Item::plain("back", tr("m-back")));
  m.cancel_id = "back";
  return m;
}

std::vector<Text> spoilers(const std::vector<std::string>& earned) {
  std::vector<Text> out;
  for (const std::string_view id : kAchievementIds) {
    // An earned id not in kAchievementIds, such as "spoiledBrat", affects nothing; each listed id
    // already earned is skipped.
    if (std::find(earned.begin(), earned.end(), id) != earned.end()) continue;
    const std::string name(id);
    out.push_back(Text::list({tr("ach-name-" + name), tr("ach-hint-" + name)}, ": "));
  }
  return out;
}

Task<void> stats_menu(Script s) {
  // The whole Player is copied out so stats_lines runs outside the context.
  const player::Player p = co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().player; });
  (void)co_await ops::menu(s, ui::menu::info_menu(ui::menu::Title(tr("stats-menu-intro")), stats_lines(p)));
}

Task<void> missions_menu(Script s) {
  std::vector<Text> lines = co_await check_missions(s);
  const std::int64_t credits =
      co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().player.missionCredits; });
  // Always said here, 0 included: the credits are what the missions earn.
  lines.push_back(credits_line(credits));
  (void)co_await ops::menu(s, ui::menu::info_menu(ui::menu::Title(tr("missions-menu")), std::move(lines)));
}

Task<void> achievements_menu(Script s) {
  // With nothing earned, one line is read and the flow ends before any music starts.
  if ((co_await s.with(earned_ids)).empty()) {
    (void)co_await ops::read(s, tr("noach"));
    co_return;
  }
  quorvane::audio::PlayOpts music = sound::ui_opts();
  music.looping = true;
  // The handle may be empty; every later stop is then skipped.
  const std::optional<sound::VoiceHandle> voice = co_await ops::play_opts(s, "ach_music", music);

  for (;;) {
    // The earned list is read from the record on each turn rather than kept from before the loop.
    const std::vector<std::string> earned = co_await s.with(earned_ids);
    const ui::menu::Choice choice = co_await ops::menu(s, achievements_menu_of(earned));
    if (choice.id == "spoilers") {
      (void)co_await get_ach(s, "spoiledBrat", false);
      for (Text& line : spoilers(co_await s.with(earned_ids))) (void)co_await ops::read(s, std::move(line));
      // The fade and the sleep share kSpoilerFade, so the music has faded out before the flow
      // returns.
      if (voice) voice->stop_fade(kSpoilerFade);
      co_await s.sleep(kSpoilerFade);
      co_return;
    }
    if (choice.id.starts_with("ach:")) {
      // Earned already: only its text is read again, over the same music.
      (void)co_await get_ach(s, choice.id.substr(4), true);
      continue;
    }
    // "back", Escape or any other choice: the music is cut with no fade.
    if (voice) voice->stop_fade(0.0f);
    co_return;
  }
}

}  // namespace kelmoran::economy
