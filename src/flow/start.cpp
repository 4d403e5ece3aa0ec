/*
 * Builds the game's root script screen and drives the flow that runs inside it. start creates the
 * game state and wraps the root coroutine in a ScriptScreen that shares one Record with the Script
 * handed to root. root plays the boot steps, clears the leftovers of interrupted installs, gives
 * the two-player intro and then enters main_loop, which has no exit. Each pass of main_loop runs
 * prepare, which can ask for another pass before the menu, then shows the menu and runs the chosen
 * item. The Beat state is read and changed inside s.with and s.run callbacks, while file removal
 * runs as a background task.
 */
#include "flow/start.hpp"

#include "api/download.hpp"
#include "flow/boot.hpp"
#include "flow/main_menu.hpp"
#include "flow/shop.hpp"
#include "state/beat.hpp"
#include "economy/rewards.hpp"
#include "state/economy.hpp"
#include "state/missions.hpp"
#include "state/pack.hpp"
#include "state/save.hpp"
#include "text.hpp"
#include "together/intro.hpp"
#include "ui/ops.hpp"

#include <system_error>
#include <utility>

namespace kelmoran::flow {
namespace {

namespace fs = std::filesystem;
using quorvane::Ctx;
using quorvane::Transition;
using script::Script;
using script::Task;
using text::tr;
namespace ops = ui::ops;

// The cash that replaces a save of the old format, which cannot be loaded.
constexpr std::int64_t kOldSaveGrant = 100000;

// The shared game state that every step below reaches through the context.
state::Beat& beat_of(Ctx& ctx) { return ctx.state_mut<state::Beat>(); }

// What killed downloads, installations and pack-file writes left in the packs folder goes now,
// before any installation or pack edit can start: later two may run at once, and neither may
// clear the other's files.
Task<void> clear_install_leftovers(Script s) {
  // The folder is copied out of the state in a with step, so the background lambda captures a
  // plain path by value and does not use the context.
  const fs::path packs = co_await s.with([](Ctx& ctx) { return beat_of(ctx).packs_dir; });
  (void)co_await s.background([packs] {
    // The returned true is discarded; it only gives the background task a value to produce.
    api::remove_leftovers(packs);
    pack::remove_write_leftovers(packs);
    return true;
  });
}

// The leftovers are cleared after startup and before the intro or the menu can start an
// installation or a pack edit. main_loop has no exit, so the final None is not reached in normal
// flow.
Task<Transition> root(Script s) {
  co_await boot::logo(s);
  co_await boot::startup(s);
  co_await clear_install_leftovers(s);
  co_await together::launch_intro(s);
  co_await main_loop(s);
  co_return Transition::None();
}

}  // namespace

// The state is created first because every step of root reads it.
quorvane::ScreenBox start(Ctx& ctx, std::optional<fs::path> packs) {
  boot::create_state(ctx, std::move(packs));
  auto record = std::make_shared<script::Record>();
  auto task = root(Script(record));
  return std::make_unique<script::ScriptScreen>("kelmoran", std::move(record), std::move(task));
}

// A false from prepare starts the pass again without showing the menu. Speech is stopped before
// the choice runs. pack_switched is cleared after each choice unless a pack boot sound is still
// pending, so the flag lasts until boot_sound has taken the switch.
Task<void> main_loop(Script s) {
  for (;;) {
    if (!co_await prepare(s)) continue;
    ui::menu::Menu menu = co_await main_menu(s);
    const ui::menu::Choice choice = co_await ops::menu(s, std::move(menu));
    s.run([](Ctx& ctx) { ctx.speech.stop(); });
    co_await run_choice(s, choice.id);
    co_await s.with([](Ctx& ctx) {
      auto& beat = beat_of(ctx);
      if (!beat.pack_boot_pending) beat.pack_switched = false;
    });
  }
}

Task<bool> prepare(Script s) {
  // When no pack can be prepared, one download is counted and "default" is fetched. If ensure_pack
  // then succeeds, false sends main_loop round again so the new pack gets prepared. Otherwise the
  // player hears "nopacks" and the menu is shown without a pack.
  if (!co_await s.with([](Ctx& ctx) { return state::prepare_pack(ctx); })) {
    co_await ops::read(s, tr("pack-error"));
    co_await economy::increase(s, "totalDownloads", 1);
    (void)co_await shop::download(s, {"default"});
    if (co_await s.with([](Ctx& ctx) { return state::ensure_pack(ctx); })) co_return false;
    co_await ops::read(s, tr("nopacks"));
    co_return true;
  }
  co_await boot_sound(s);
  (void)co_await economy::check_missions(s);

  struct OldSave {
    fs::path path;
    bool found = false;
  };
  const OldSave old = co_await s.with([](Ctx& ctx) {
    auto& beat = beat_of(ctx);
    OldSave out{beat.packs_dir / player::kOldSaveName};
    std::error_code ec;
    // An old-format save is looked for only while the player has not been awarded. symlink_status
    // also finds a dangling link, and any error during the lookup counts as not found.
    out.found = !beat.player.awarded && fs::symlink_status(out.path, ec).type() != fs::file_type::not_found && !ec;
    return out;
  });
  if (old.found) {
    co_await ops::read(s, tr("found-old-save"));
    co_await s.with([path = old.path](Ctx& ctx) {
      std::error_code ec;
      fs::remove(path, ec);  // a file that stays is never granted twice: `awarded` is kept
      beat_of(ctx).player.awarded = true;
    });
    // The cash comes after awarded is set, so a later pass finds the flag and skips the grant.
    co_await economy::add_cash(s, kOldSaveGrant, 0, false);
  }
  co_return true;
}

// std::exchange reads and clears pack_boot_pending in one step, so the sound plays at most once
// for each switch, however often prepare runs. With no sound to play, the task ends at once.
// Otherwise it checks every frame: a key press stops the voice, and the task also ends when
// playback finishes.
Task<void> boot_sound(Script s) {
  const std::optional<fs::path> folder = co_await s.with([](Ctx& ctx) -> std::optional<fs::path> {
    auto& beat = beat_of(ctx);
    if (!std::exchange(beat.pack_boot_pending, false)) return std::nullopt;
    return beat.pack_dir;
  });
  if (!folder) co_return;
  std::optional<quorvane::audio::VoiceHandle> voice = co_await ops::play_file(s, *folder, "boot", quorvane::audio::PlayOpts{});
  if (!voice) co_return;
  for (;;) {
    if (!s.keys().pressed.empty()) {
      voice->stop();
      co_return;
    }
    if (voice->finished()) co_return;
    co_await s.next_frame();
  }
}

}  // namespace kelmoran::flow
