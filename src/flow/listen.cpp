/*
 * Lets the player browse the current pack's level music. It first reads the unlocked level and the
 * pack's level count. Each frame, an arrow key becomes a cursor step through step_cursor, and the
 * chosen level's music plays looped through play_level, or the lock sound plays past the unlocked
 * level. At most one music voice and one lock voice live at a time, and each is stopped before the
 * next starts.
 */
#include "flow/listen.hpp"

#include "app/ctx.hpp"
#include "game/play.hpp"
#include "sound.hpp"
#include "state/beat.hpp"
#include "state/pack.hpp"
#include "ui/ops.hpp"

#include <algorithm>
#include <string>

namespace kelmoran::flow::listen {
namespace {

namespace fs = std::filesystem;
using quorvane::Ctx;
using quorvane::audio::VoiceHandle;
using quorvane::input::KeyCode;
using text::tr;

struct Current {
  std::string name;
  fs::path dir;
  std::int64_t unlocked = 1;
};

void stop(std::optional<VoiceHandle>& voice) {
  if (voice) voice->stop();
  voice.reset();
}

}  // namespace

// Example with 5 levels: cursor 0 goes to 1 on +1 and to 5 on −1; 5 goes to 1 on +1; a cursor past
// 5 goes to 5 on −1 and to 1 on +1.
std::uint64_t step_cursor(std::uint64_t cursor, int step, std::uint64_t levels) {
  if (levels == 0) return cursor;
  if (step < 0) return cursor <= 1 || cursor > levels ? levels : cursor - 1;
  return cursor >= levels ? 1 : cursor + 1;
}

script::WithCtx<std::optional<VoiceHandle>> play_level(script::Script s, fs::path folder, std::uint64_t n) {
  quorvane::audio::PlayOpts opts = sound::ui_opts();
  opts.looping = true;
  return ui::ops::play_file(std::move(s), std::move(folder), std::to_string(n) + "music", std::move(opts));
}

script::Task<void> listen(script::Script s) {
  const Current current = co_await s.with([](Ctx& ctx) {
    const auto& beat = ctx.state_mut<state::Beat>();
    Current out{beat.pack, beat.pack_dir, 1};
    if (const auto it = beat.player.unlocks.find(beat.pack); it != beat.player.unlocks.end()) {
      // A level of 0 or below still counts level 1 as unlocked.
      out.unlocked = std::max<std::int64_t>(it->second.level, 1);
    }
    return out;
  });
  // Reading "bpm.txt" touches the disk: off the frame.
  const std::optional<std::optional<pack::Pack>> loaded =
      co_await s.background([dir = current.dir] { return pack::Pack::load(dir); });
  // Either the background task brought nothing or the pack did not load; both read the
  // missing-pack text.
  if (!loaded || !*loaded) {
    (void)co_await ui::ops::read(s, game::missing_pack_text(current.name));
    co_return;
  }
  const std::uint64_t levels = (*loaded)->levels;
  const auto unlocked = static_cast<std::uint64_t>(current.unlocked);

  ui::ops::t(s, tr("m-listen").arg("count", current.unlocked));
  std::uint64_t cursor = 0;
  std::optional<VoiceHandle> music;
  std::optional<VoiceHandle> lock;
  for (;;) {
    co_await s.next_frame();
    const script::Keys keys = s.keys();
    if (keys.pressed.empty()) continue;
    // Any key, even one with no effect below, silences the lock sound.
    stop(lock);
    if (keys.is_pressed(KeyCode::ArrowLeft) || keys.is_pressed(KeyCode::Escape)) {
      stop(music);
      co_return;
    }
    int step = 0;
    if (keys.is_pressed(KeyCode::ArrowDown)) {
      step = 1;
    } else if (keys.is_pressed(KeyCode::ArrowUp)) {
      step = -1;
    } else {
      continue;
    }
    stop(music);
    if (levels == 0) continue;
    cursor = step_cursor(cursor, step, levels);
    if (cursor > unlocked) {
      lock = co_await ui::ops::play(s, "locked");
    } else {
      music = co_await play_level(s, current.dir, cursor);
    }
  }
}

}  // namespace kelmoran::flow::listen
