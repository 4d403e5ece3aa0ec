#include "flow/learn.hpp"

#include "app/ctx.hpp"
#include "game/game_screen.hpp"
#include "sound.hpp"
#include "state/beat.hpp"
#include "state/pack.hpp"
#include "state/text_checks.hpp"
#include "ui/ops.hpp"

#include <filesystem>

namespace kelmoran::flow::learn {
namespace {

namespace fs = std::filesystem;
using quorvane::Ctx;
using quorvane::input::KeyCode;
using text::tr;

struct Start {
  // None when the named pack is no plain folder name: nothing of it can play.
  std::optional<fs::path> folder;
  bool second = false;
};

bool enter_pressed(const script::Keys& k) { return k.is_pressed(KeyCode::Enter) || k.is_pressed(KeyCode::NumpadEnter); }

}  // namespace

Step step(const script::Keys& keys, bool second, bool allow_leave) {
  Step out;
  const bool alternate = keys.is_held(KeyCode::ShiftLeft) || keys.is_held(KeyCode::ShiftRight);
  const bool control = keys.is_held(KeyCode::ControlLeft) || keys.is_held(KeyCode::ControlRight);
  if (control && allow_leave && enter_pressed(keys)) {
    out.result = false;
    return out;
  }
  if (keys.is_pressed(KeyCode::KeyQ) || keys.is_pressed(KeyCode::Escape)) {
    out.result = true;
    return out;
  }
  for (const KeyCode key : keys.pressed) {
    if (const auto n = game::action_of_key(key, second)) {
      out.sounds.push_back((alternate ? "o" : "a") + std::to_string(*n));
    }
  }
  if (keys.is_pressed(KeyCode::Period)) out.sounds.emplace_back("a1");
  return out;
}

script::Task<bool> learn(script::Script s, std::optional<std::string> pack, bool allow_leave) {
  const Start start = co_await s.with([pack](Ctx& ctx) {
    const auto& beat = ctx.state_mut<state::Beat>();
    Start out;
    // A partner's pack name is cleaned before it reaches here; a name that still is not one
    // folder name would lead out of the packs folder, so it plays nothing instead.
    if (!pack) {
      out.folder = beat.pack_dir;
    } else if (state::text::is_plain_name(*pack)) {
      out.folder = beat.packs_dir / *pack;
    }
    out.second = beat.player.actionLimit > 0;
    return out;
  });
  // Counting the action files looks at the disk: off the frame.
  std::uint32_t actions = 0;
  if (start.folder) {
    actions = (co_await s.background([folder = *start.folder] { return pack::count_actions(folder); })).value_or(0);
  }

  const text::Text layout = tr(start.second ? "layout-mk2" : "layout-mk1");
  if (pack) {
    ui::ops::t(s, tr("t-learn-pack").arg("pack", *pack).arg("count", actions).arg("layout", layout));
  } else {
    ui::ops::t(s, tr("m-actions").arg("count", actions).arg("layout", layout));
  }

  for (;;) {
    co_await s.next_frame();
    // The flow around it ended under it (a two-player room closed): left, as by Escape.
    if (s.closing()) co_return true;
    const Step next = step(s.keys(), start.second, allow_leave);
    if (next.result) co_return *next.result;
    if (next.sounds.empty() || !start.folder) continue;
    // Started and let go: the tutorial never stops a sound, so quick presses overlap as they
    // would in a level.
    s.run([folder = *start.folder, sounds = next.sounds](Ctx& ctx) {
      for (const auto& name : sounds) (void)sound::play_file(ctx, folder, name, sound::ui_opts());
    });
  }
}

}  // namespace kelmoran::flow::learn
