#include "game/play.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "economy/rewards.hpp"
#include "game/game_screen.hpp"
#include "game/rating.hpp"
#include "log/log.hpp"
#include "sound.hpp"
#include "state/beat.hpp"
#include "state/economy.hpp"
#include "ui/ops.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace kelmoran::game {

text::Text missing_pack_text(std::string name) { return text::tr("pack-missing").arg("pack", std::move(name)); }

}  // namespace kelmoran::game

namespace kelmoran::game::flow {

namespace {

namespace log = quorvane::log;

using quorvane::Ctx;
using quorvane::input::KeyCode;
using script::Script;
using script::Task;
using text::tr;

constexpr const char* kTarget = "kelmoran::game::flow";
constexpr const char* kSaveName = "save.kelmoran";
constexpr float kStopFade = 0.05f;

state::Beat& beat_of(Ctx& ctx) { return ctx.state_mut<state::Beat>(); }
void save(Ctx& ctx) { state::save_to(ctx, kSaveName); }

using StopKeys = bool (*)(const script::Keys&);

// Waits for a voice to end, at most its length plus a grace (as ops::wait_voice does), stopping
// it with its own fade as soon as a key the caller cares about goes down. Returns at once when
// the voice could not be played; true when a key stopped it.
Task<bool> wait_or_stop(Script s, std::optional<sound::VoiceHandle> voice, StopKeys stops) {
  if (!voice) co_return false;
  std::shared_ptr<const std::string> name = voice->name;
  const std::optional<double> length =
      co_await s.with([name](Ctx& ctx) { return name ? ui::ops::sound_length(ctx, *name) : std::nullopt; });
  const double deadline = s.now() + (length ? *length + 10.0 : 20.0);
  while (!voice->finished() && s.now() < deadline) {
    if (stops(s.keys())) {
      voice->stop();
      co_return true;
    }
    co_await s.next_frame();
  }
  co_return false;
}

bool enter_down(const script::Keys& k) { return k.is_pressed(KeyCode::Enter) || k.is_pressed(KeyCode::NumpadEnter); }
bool any_down(const script::Keys& k) { return !k.pressed.empty(); }

// The victory: the pack's "win" sound, the achievements of winning, the first win's save
// feature, the multiplier of a long pack and the safeguard gift. Returns the report with the
// score as it will be paid.
Task<Report> won(Script s, Report report) {
  const std::filesystem::path dir = co_await s.with([](Ctx& ctx) { return beat_of(ctx).pack_dir; });
  {
    std::optional<sound::VoiceHandle> voice = co_await ui::ops::play_file(s, dir, "win", sound::ui_opts());
    // Cut short with Enter: the fade-out still ends the voice before the flow goes on.
    if (co_await wait_or_stop(s, voice, enter_down)) co_await ui::ops::wait_voice(s, voice);
  }
  if (!report.safeguard_used) (void)co_await economy::get_ach(s, "usepinky", false);

  const std::int64_t wins = co_await s.with([](Ctx& ctx) {
    auto& beat = beat_of(ctx);
    beat.player.unlock_mut(beat.pack).win = true;
    save(ctx);
    return beat.player.wins();
  });
  if (wins == 1) (void)co_await economy::get_ach(s, "w1", false);
  // The first pack won unlocks save and quit, once: winning the same pack again leaves the count
  // of packs won at 1, and the player has heard it already.
  const bool unlocks_saving = co_await s.with([](Ctx& ctx) { return !beat_of(ctx).player.allowSave; });
  if (wins == 1 && unlocks_saving) {
    co_await ui::ops::play_wait(s, "saveUnlock");
    co_await s.with([](Ctx& ctx) {
      beat_of(ctx).player.allowSave = true;
      save(ctx);
    });
    co_await ui::ops::read(s, tr("save-feature"));
  }
  static constexpr std::array<std::pair<const char*, std::int64_t>, 4> kMilestones = {
      {{"w5", 5}, {"w10", 10}, {"w25", 25}, {"w50", 50}}};
  for (const auto& [id, count] : kMilestones) {
    if (wins == count) (void)co_await economy::get_ach(s, id, false);
  }

  if (report.total_levels > 9) report.score = quorvane::base::saturating_mul<std::int64_t>(report.score, 3);
  const std::int64_t gift = victory_gift(report.total_levels);
  co_await economy::increase(s, "totalWins", 1);
  co_await s.with([gift](Ctx& ctx) { economy::add_safeguards(ctx, gift); });
  sound::PlayOpts cling = sound::ui_opts();
  cling.rate = 2.0f;
  (void)co_await ui::ops::play_opts(s, "cling", cling);
  ui::ops::t(s, tr("pack-safeguards").arg("count", gift));
  co_await s.sleep(2.0);
  co_await ui::ops::heard(s);
  ui::ops::stop_all(s, kStopFade);
  co_return report;
}

// The outcome of a run by its end reason. Returns the report as it will be paid.
Task<Report> finish(Script s, Report report) {
  switch (report.reason) {
    case EndReason::Fail:
      if (report.level == report.total_levels) (void)co_await economy::get_ach(s, "faillast", false);
      if (report.level == 1) (void)co_await economy::get_ach(s, "lactions", false);
      ui::ops::stop_all(s, kStopFade);
      co_await credits(s);
      break;
    case EndReason::Quit:
      ui::ops::stop_all(s, kStopFade);
      co_await credits(s);
      break;
    case EndReason::SaveQuit: {
      const std::int64_t level = static_cast<std::int64_t>(
          std::min<std::uint64_t>(report.level, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
      const std::uint64_t ticket = co_await s.with([level](Ctx& ctx) {
        auto& beat = beat_of(ctx);
        beat.player.save = player::SavedRun{beat.pack, level};
        return state::save_to(ctx, kSaveName, state::SaveReport::Awaited);
      });
      // "Saved" only once it is on the disk; a failed write is said instead, in its place.
      const state::SaveOutcome outcome = co_await ui::ops::await_save(s, ticket);
      co_await ui::ops::read(s, outcome.ok ? tr("saved") : state::save_failure_text(outcome));
      break;
    }
    case EndReason::PackDone:
      report = co_await won(s, report);
      break;
    case EndReason::LevelDone:
      break;
  }
  co_return report;
}

// After every run: the trend achievement, the play counted towards the rating prompt, the
// prompt when due, and the score paid as cash.
Task<void> do_score(Script s, Report report) {
  if (report.trend > 5) (void)co_await economy::get_ach(s, "fingr", false);
  const player::Unlock unlock = co_await s.with([](Ctx& ctx) {
    auto& beat = beat_of(ctx);
    auto& entry = beat.player.unlock_mut(beat.pack);
    entry.playsSinceRating = quorvane::base::saturating_add<std::int64_t>(entry.playsSinceRating.value_or(0), 1);
    save(ctx);
    return entry;
  });
  // The pack was played to its end.
  const bool completed = report.level > report.total_levels;
  if (offer_rating(unlock, completed)) {
    co_await rate_pack(s, !completed);
  }
  co_await economy::add_cash(s, report.score, 0);
}

}  // namespace

std::int64_t victory_gift(std::uint64_t total_levels) {
  const std::uint64_t fifths = total_levels / 5 + (total_levels % 5 != 0 ? 1 : 0);
  return static_cast<std::int64_t>(std::clamp<std::uint64_t>(fifths, 1, 5));
}

Task<Report> run(Script s, pack::Pack pack, Setup setup) {
  const std::uint64_t levels = pack.levels;
  auto cell = std::make_shared<std::optional<Report>>();
  co_await s.show_screen(std::make_unique<GameScreen>(std::move(pack), std::move(setup), cell));
  if (*cell) co_return **cell;
  Report quit;
  quit.level = 1;
  quit.total_levels = levels;
  quit.reason = EndReason::Quit;
  co_return quit;
}

Task<bool> kill_save_question(Script s, player::SavedRun saved) {
  text::Text question = tr("kill-save")
                            .arg("pack", saved.pack.value_or(std::string()))
                            .arg("level", saved.level.value_or(0));
  if (!co_await ui::ops::question(s, std::move(question))) co_return false;
  co_await s.with([](Ctx& ctx) {
    beat_of(ctx).player.save = player::SavedRun{};
    save(ctx);
  });
  co_return true;
}

Task<void> credits(Script s) {
  struct Due {
    bool switched = false;
    std::filesystem::path dir;
  };
  const Due due = co_await s.with([](Ctx& ctx) {
    auto& beat = beat_of(ctx);
    return Due{beat.pack_switched, beat.pack_dir};
  });
  if (!due.switched) co_return;
  std::optional<sound::VoiceHandle> voice = co_await ui::ops::play_file(s, due.dir, "credits", sound::ui_opts());
  // Any key cuts the credits short; the flow goes on without waiting for the fade.
  (void)co_await wait_or_stop(s, std::move(voice), any_down);
}

Task<void> play(Script s, bool reverse) {
  co_await economy::increase(s, "totalGames", 1);

  struct Current {
    std::string pack;
    player::SavedRun saved;
  };
  const Current current = co_await s.with([](Ctx& ctx) {
    auto& beat = beat_of(ctx);
    return Current{beat.pack, beat.player.save};
  });

  std::uint64_t start_level = 1;
  if (current.saved.pack) {
    if (*current.saved.pack == current.pack) {
      // The run saved for later is resumed without a question.
      if (current.saved.level && *current.saved.level > 1) start_level = static_cast<std::uint64_t>(*current.saved.level);
    } else if (!co_await kill_save_question(s, current.saved)) {
      co_return;
    }
  }

  std::optional<pack::Pack> pack = co_await s.with([](Ctx& ctx) { return pack::Pack::load(beat_of(ctx).pack_dir); });
  // A pack without levels has nothing to play: it is as missing as one that does not load, and
  // its run must never be paid as a victory.
  if (!pack || pack->levels == 0) {
    if (pack) log::warn(kTarget, "play: pack {} has no levels", current.pack);
    co_await ui::ops::read(s, missing_pack_text(current.pack));
    co_return;
  }
  // A saved level past the end (the pack was replaced by a shorter one, or the save was edited)
  // resumes at the last level.
  start_level = std::min<std::uint64_t>(start_level, pack->levels);

  // A resumed run is consumed now: quitting it again does not bring it back.
  co_await s.with([](Ctx& ctx) {
    beat_of(ctx).player.save = player::SavedRun{};
    save(ctx);
  });

  Setup setup;
  setup.start_level = start_level;
  setup.reverse = reverse;
  Report report = co_await run(s, std::move(*pack), std::move(setup));
  report = co_await finish(s, report);
  co_await do_score(s, report);
}

}  // namespace kelmoran::game::flow
