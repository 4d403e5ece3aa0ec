// The game-state operations that run inside context actions: they reach the settings store,
// the timers, the mixer and speech through the engine context.
#include "app/ctx.hpp"

#include "base/saturating.hpp"
#include "base/utf8.hpp"
#include "log/log.hpp"
#include "state/beat.hpp"
#include "state/text_checks.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kelmoran::state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kelmoran::state";
constexpr float kFade = 0.05f;

Beat& beat_of(quorvane::Ctx& ctx) { return ctx.state_mut<Beat>(); }

}  // namespace

fs::path resolve_packs_dir(quorvane::Ctx& ctx) { return resolve_packs_dir(std::getenv("KELMORAN_PACKS"), ctx.storage); }

void remember_packs_dir(quorvane::Ctx& ctx, const fs::path& path) {
  ctx.storage.set(kPackDirectoryKey, quorvane::base::utf8_lossy(path.string()));
}

Beat create_beat(quorvane::Ctx& ctx) {
  fs::path packs = resolve_packs_dir(ctx);
  return Beat(std::move(packs), start_fallback_dir(ctx.storage));
}

bool ensure_pack(quorvane::Ctx& ctx) { return beat_of(ctx).ensure_pack(); }

namespace {

// What the player hears of a finished save: nothing when it went where it belongs. A failure
// whose flow awaits it is left for that flow to say.
void announce(quorvane::Ctx& ctx, const SaveOutcome& outcome, SaveReport report) {
  Beat& beat = beat_of(ctx);
  if (outcome.ok) {
    beat.save_error_reported = false;
    if (!outcome.to_fallback) {
      beat.save_fallback_reported = false;
      return;
    }
    // The progress is safe, but not where the player keeps it: say where, once per run of such saves.
    if (!beat.save_fallback_reported) {
      beat.save_fallback_reported = true;
      const std::string folder = quorvane::base::utf8_lossy(beat.fallback_dir.value_or(fs::path()).string());
      ctx.speech.say_whole(ctx.i18n.t_args("save-fallback", {{"folder", folder}}));
    }
    return;
  }
  beat.save_fallback_reported = false;
  // One message per run of failures: a failing disk must not talk over every menu move.
  if (!beat.save_error_reported) {
    beat.save_error_reported = true;
    if (report == SaveReport::Spoken) {
      ctx.speech.say_whole(save_failure_text(outcome).resolve(ctx.i18n));
    }
  }
}

}  // namespace

namespace {

// The write and its flushes wait on the disk: never in the frame. The outcome comes back to this
// thread, which alone records a fallback folder and speaks.
std::uint64_t submit(quorvane::Ctx& ctx, SaveJob job) {
  Beat& beat = beat_of(ctx);
  const std::uint64_t ticket = beat.saves->submit(std::move(job));
  if (!beat.save_collector) {
    beat.save_collector = ctx.timers.every(0.0, [](quorvane::Ctx& c) { (void)saves_settled(c); });
  }
  return ticket;
}

}  // namespace

std::uint64_t save_to(quorvane::Ctx& ctx, std::string_view name, SaveReport report) {
  Beat& beat = beat_of(ctx);
  if (beat.save_timer) {
    ctx.timers.cancel(*beat.save_timer);
    beat.save_timer.reset();
  }
  const std::uint64_t ticket = submit(ctx, save_job(beat, name));
  if (report == SaveReport::Awaited) beat.saves_awaited.insert(ticket);
  return ticket;
}

bool saves_settled(quorvane::Ctx& ctx) {
  Beat& beat = beat_of(ctx);
  // Read before taking the outcomes: when it is idle, every outcome is among them.
  const bool idle = beat.saves->idle();
  for (const auto& result : beat.saves->take_results()) {
    if (result.ticket == beat.backup_ticket) {
      beat.backup_ticket.reset();
      if (!result.ok) quorvane::log::warn(kTarget, "save: could not rotate the backup: {}", result.error);
      continue;
    }
    const SaveOutcome outcome = note_save(beat, ctx.storage, result);
    const bool awaited = beat.saves_awaited.erase(result.ticket) != 0;
    if (awaited) beat.save_outcomes[result.ticket] = outcome;
    announce(ctx, outcome, awaited ? SaveReport::Awaited : SaveReport::Spoken);
  }
  if (idle && beat.save_collector) {
    ctx.timers.cancel(*beat.save_collector);
    beat.save_collector.reset();
  }
  return idle;
}

std::optional<SaveOutcome> save_outcome(quorvane::Ctx& ctx, std::uint64_t ticket) {
  (void)saves_settled(ctx);
  auto& outcomes = beat_of(ctx).save_outcomes;
  const auto it = outcomes.find(ticket);
  if (it == outcomes.end()) return std::nullopt;
  SaveOutcome out = std::move(it->second);
  outcomes.erase(it);
  return out;
}

void settle_saves(quorvane::Ctx& ctx) {
  if (!beat_of(ctx).saves->drain(std::chrono::duration_cast<std::chrono::milliseconds>(kSaveDrainLimit))) {
    quorvane::log::warn(kTarget, "save: the disk did not finish in time");
  }
  (void)saves_settled(ctx);
}

void settle_saves_at_exit(quorvane::Ctx& ctx) {
  // One bound for everything still on its way to the disk: the saves, then the settings store.
  const auto deadline = std::chrono::steady_clock::now() + kSaveDrainLimit;
  if (ctx.has_state<Beat>()) {
    // The music volume is written 0.5 s after its last change; quitting within that half second
    // must not lose it.
    if (beat_of(ctx).save_timer) save_to(ctx, player::kSaveName);
    if (!beat_of(ctx).saves->drain_at_exit()) {
      quorvane::log::warn(kTarget, "save: the disk did not finish in time; leaving without the last saves");
    }
    (void)saves_settled(ctx);
  }
  (void)ctx.storage.settle_at_exit(deadline);
}

void save_soon(quorvane::Ctx& ctx) {
  Beat& beat = beat_of(ctx);
  if (beat.save_timer) ctx.timers.cancel(*beat.save_timer);
  beat.save_timer = ctx.timers.later(0.5, [](quorvane::Ctx& c) {
    beat_of(c).save_timer.reset();
    save_to(c, player::kSaveName);
  });
}

void change_music_volume(quorvane::Ctx& ctx, double delta) {
  Beat& beat = beat_of(ctx);
  const double v = std::fmin(1.0, std::fmax(0.0, beat.player.musicVolume + delta));
  beat.player.musicVolume = v;
  ctx.audio.set_volume("music", static_cast<float>(v), kFade);
  save_soon(ctx);
  ctx.speech.send(std::to_string(quorvane::base::saturating_round<std::int64_t>(v * 100.0)), true);
}

namespace {

// The record and the state of a pack switch, without the save.
void switch_pack(quorvane::Ctx& ctx, const std::string& name, const fs::path& folder, bool pinned) {
  Beat& beat = beat_of(ctx);
  beat.player.pack = name;
  beat.player.unlock_mut(name);
  beat.pack = name;
  beat.pack_dir = folder;
  if (pinned) beat.pack_dir_pinned = true;
  beat.pack_boot_pending = true;
  beat.pack_switched = true;
}

}  // namespace

void use_pack_folder(quorvane::Ctx& ctx, const fs::path& folder) {
  switch_pack(ctx, text::last_name(folder), folder, true);
  save_to(ctx, player::kSaveName);
  stop_for_pack(ctx);
}

bool select_pack(quorvane::Ctx& ctx, const std::string& name) {
  Beat& beat = beat_of(ctx);
  // The shop only offers names from its catalogue; one that is not a plain folder name is
  // refused here rather than joined onto the packs folder.
  if (!text::is_plain_name(name)) {
    quorvane::log::warn(kTarget, "pack: refusing the pack name {}", name);
    return false;
  }
  switch_pack(ctx, name, beat.packs_dir / name, false);
  return true;
}

void stop_for_pack(quorvane::Ctx& ctx) { ctx.audio.stop_all(kFade); }

void choose_pack(quorvane::Ctx& ctx, const std::string& name) {
  if (!select_pack(ctx, name)) return;
  save_to(ctx, player::kSaveName);
  stop_for_pack(ctx);
}

void replace_player(quorvane::Ctx& ctx, player::Player imported) {
  beat_of(ctx).player = std::move(imported);
  save_to(ctx, player::kSaveName);
}

void switch_packs_dir(quorvane::Ctx& ctx, const fs::path& folder, std::optional<player::Player> loaded) {
  remember_packs_dir(ctx, folder);
  Beat& beat = beat_of(ctx);
  beat.packs_dir = folder;
  if (loaded) beat.player = std::move(*loaded);
  save_to(ctx, player::kSaveName);
}

bool prepare_pack(quorvane::Ctx& ctx) {
  Beat& beat = beat_of(ctx);
  if (beat.pack_dir_pinned) {
    beat.pack_dir_pinned = false;
  } else {
    beat.set_pack(beat.player.pack);
  }
  return beat.ensure_pack();
}

player::StartupLoad load_at_start(quorvane::Ctx& ctx) {
  Beat& beat = beat_of(ctx);
  const fs::path dir = beat.packs_dir;
  const auto fallback = beat.fallback_dir;
  player::StartupLoad result = player::startup_load(dir, fallback);
  if (result.player) beat.player = *result.player;
  beat.damaged_save_in_place = result.damaged_in_place;
  if (result.backup) {
    // Queued first, so it reaches the disk before any save of this run; no fallback folder.
    SaveJob backup;
    backup.dir = dir;
    backup.fallback = dir;
    backup.name = std::string(player::kBackupName);
    backup.bytes = std::move(*result.backup);
    beat.backup_ticket = submit(ctx, std::move(backup));
    result.backup.reset();
  }
  return result;
}

void normalise_after_load(quorvane::Ctx& ctx) {
  Beat& beat = beat_of(ctx);
  normalise_player(beat.player);
  beat.set_pack(beat.player.pack);
  ctx.audio.set_volume("music", static_cast<float>(std::fmin(1.0, std::fmax(0.0, beat.player.musicVolume))), kFade);
  save_to(ctx, player::kSaveName);
}

}  // namespace kelmoran::state
