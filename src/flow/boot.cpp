#include "flow/boot.hpp"

#include "app/ctx.hpp"
#include "flow/docs.hpp"
#include "log/log.hpp"
#include "sound.hpp"
#include "state/beat.hpp"
#include "economy/rewards.hpp"
#include "state/economy.hpp"
#include "state/save.hpp"
#include "task.hpp"
#include "text.hpp"
#include "ui/ops.hpp"
#include "flow/latest_version.hpp"

#include <algorithm>
#include <system_error>

namespace kelmoran::flow::boot {
namespace {

using quorvane::Ctx;
using quorvane::input::KeyCode;
using text::tr;
namespace ops = ui::ops;

constexpr float kLogoGain = 0.5f;
constexpr float kLogoCutFade = 0.05f;

state::Beat& beat_of(Ctx& ctx) { return ctx.state_mut<state::Beat>(); }

// The name a damaged save is kept under: its own, when it could not be set aside.
std::string set_aside_name(const std::string& set_aside) {
  return set_aside.empty() ? std::string(player::kSaveName) : set_aside;
}

enum class Outcome { Loaded, Damaged, Missing };
struct Loaded {
  Outcome outcome = Outcome::Missing;
  std::string set_aside;
  // Loaded from another copy while the main save was damaged: told, since what the main save held
  // beyond that copy is not in the game.
  bool main_damaged = false;
};

}  // namespace

void create_state(Ctx& ctx, std::optional<std::filesystem::path> packs) {
  std::filesystem::path dir = packs ? std::move(*packs) : state::resolve_packs_dir(ctx);
  // The stored fallback folder, else the default packs folder where a failed save goes (storing
  // the fallback can fail with the very disk that made the save fall back).
  ctx.insert_state(state::Beat(std::move(dir), state::start_fallback_dir(ctx.storage)));
}

script::Task<void> logo(script::Script s) {
  // The menus' sounds and the mini-games' music decode while the logo plays.
  s.run([](Ctx& ctx) {
    std::vector<std::string> names;
    for (auto& name : ctx.audio.library.names()) {
      if (name.rfind("ui/", 0) == 0) names.push_back(std::move(name));
    }
    names.push_back("minimusic");
    sound::preload(ctx, std::move(names));
  });
  quorvane::audio::PlayOpts opts;
  opts.gain = kLogoGain;
  const std::optional<quorvane::audio::VoiceHandle> voice = co_await ops::play_opts(s, "logo", opts);
  if (!voice) co_return;
  for (;;) {
    const script::Keys keys = s.keys();
    if (!keys.pressed.empty()) {
      if (keys.is_pressed(KeyCode::KeyD)) {
        co_await s.with([](Ctx& ctx) { beat_of(ctx).logo_passed = true; });
      }
      if (keys.is_pressed(KeyCode::Space) || keys.is_pressed(KeyCode::Escape) || keys.is_pressed(KeyCode::Enter)) {
        voice->stop_fade(kLogoCutFade);
        co_await s.with([](Ctx& ctx) {
          auto& beat = beat_of(ctx);
          beat.pack_boot_pending = true;
          beat.pack_switched = true;
        });
        co_return;
      }
    }
    if (voice->finished()) co_return;
    co_await s.next_frame();
  }
}

script::Task<void> startup(script::Script s) {
  const Loaded loaded = co_await s.with([](Ctx& ctx) {
    // The load step creates the packs folder, loads, refreshes the backup and sets a damaged
    // main save aside.
    const player::StartupLoad found = state::load_at_start(ctx);
    switch (found.kind) {
      case player::StartupLoad::Kind::Loaded:
        return Loaded{Outcome::Loaded, found.set_aside, !found.set_aside.empty() || found.damaged_in_place};
      case player::StartupLoad::Kind::Damaged:
        return Loaded{Outcome::Damaged, found.set_aside};
      case player::StartupLoad::Kind::Nothing:
        break;
    }
    return Loaded{Outcome::Missing, {}};
  });
  if (loaded.outcome == Outcome::Loaded) {
    co_await apply_language(s, 0);
    if (loaded.main_damaged) {
      co_await ops::read(s, tr("save-corrupt-restored").arg("name", set_aside_name(loaded.set_aside)));
    }
  } else {
    co_await first_run(s, loaded.outcome == Outcome::Damaged ? std::optional<std::string>(loaded.set_aside)
                                                             : std::nullopt);
  }
  co_await s.with([](Ctx& ctx) {
    apply_speech_settings(ctx);
    // Clamps what a hand-edited record may hold, makes the player's pack current, sets the music
    // bus and saves, so a repaired record is on disk at once.
    state::normalise_after_load(ctx);
  });
  const bool first_of_process = co_await s.with([](Ctx& ctx) {
    auto& beat = beat_of(ctx);
    return !std::exchange(beat.runs_counted, true);
  });
  if (first_of_process) co_await economy::increase(s, "totalRuns", 1);
  co_await fetch_latest_version(s);
}

script::Task<void> first_run(script::Script s, std::optional<std::string> damaged) {
  co_await s.with([](Ctx& ctx) { beat_of(ctx).player = player::Player{}; });
  co_await apply_language(s, 0);
  if (co_await ops::question(s, tr("read-manual-question"))) {
    co_await docs::open_manual(s);
  }
  co_await ops::read(s, tr("intro"));
  co_await economy::get_ach(s, "intro", false);
  if (damaged) {
    co_await ops::read(s, tr("save-corrupt").arg("name", set_aside_name(*damaged)));
  }
  if (co_await ops::question(s, tr("intro-question"))) co_await ops::read(s, tr("intro-tut"));
}

script::Task<void> fetch_latest_version(script::Script s) {
  auto cell = co_await s.with([](Ctx& ctx) { return beat_of(ctx).latest_version; });
  task::spawn([cell] {
    if (auto version = latest_version_text()) cell->set(std::move(*version));
  });
}

}  // namespace kelmoran::flow::boot
