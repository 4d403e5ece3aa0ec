/*
 * Runs code cracking as a chain of levels that goes on while each one is cracked. Each level
 * builds a code with make_code, announces its length, and then checks keys once per frame against
 * budget(actions) seconds measured on the services clock. A correct action plays its pack sound
 * and advances; a wrong one restarts the code. A timeout or Q ends the run, which then pays a
 * random number of safeguards.
 */
#include "minis/code.hpp"

#include "app/ctx.hpp"
#include "economy/rewards.hpp"
#include "game/game_screen.hpp"
#include "ui/ops.hpp"

#include <algorithm>
#include <cmath>

namespace kelmoran::minis::code {
namespace {

using quorvane::Ctx;
using text::tr;
namespace ops = ui::ops;

// True for a key that names an action in either layout, so a key of the other layout reaches the
// comparison and counts as wrong rather than being ignored.
bool action_key(KeyCode key) { return game::action_of_key(key, false) || game::action_of_key(key, true); }

enum class Level { Cracked, Stopped };

// One level: announce it, start the clock, and take keys until the code is complete, the time
// runs out or the player presses Q.
Task<Level> level(Script s, Services svc, std::vector<std::uint64_t> code, std::int64_t number,
                  std::uint32_t actions, bool second, std::filesystem::path pack) {
  // With 9 actions the level allows 35 + 4.5 = 39.5 seconds.
  const double allowed = budget(actions);
  ops::t(s, tr("level").arg("level", number));
  co_await s.sleep(0.7);
  ops::t(s, tr("code").arg("count", code.size()));
  co_await s.sleep(drawn_seconds(*svc.random, 800, 1250));
  co_await ops::play(s, "codego");
  const double start = svc.clock.now(s.keys());
  std::optional<std::int64_t> ticked;
  std::size_t position = 0;
  for (;;) {
    const script::Keys keys = s.keys();
    const double elapsed = svc.clock.now(keys) - start;
    if (!(elapsed < allowed)) {
      co_await ops::play(s, "fumble");
      co_await s.sleep(0.4);
      co_return Level::Stopped;
    }
    // A tick each second, faster as the time runs out.
    const auto second_now = static_cast<std::int64_t>(std::floor(std::fmax(elapsed, 0.0)));
    // The empty `ticked` makes the first frame tick at second 0.
    if (!ticked || second_now > *ticked) {
      ticked = second_now;
      quorvane::audio::PlayOpts opts;
      // The rate climbs from (120 - allowed) / 100 at the start to 1.2 at the end, for example
      // 0.805 to 1.2 over 39.5 s, and never drops below 0.1.
      opts.rate = static_cast<float>(std::fmax(0.1, (elapsed - allowed + 120.0) / 100.0));
      co_await ops::play_opts(s, "codetick", opts);
    }
    if (keys.is_pressed(KeyCode::KeyQ)) co_return Level::Stopped;
    // Keys of one frame are taken in key-code order (the order of the snapshot's set).
    for (const KeyCode key : keys.pressed) {
      if (!action_key(key)) continue;
      // Position is below code.size() here: reaching the size breaks out before the next key, so
      // later keys of the frame are ignored.
      const std::uint64_t expected = code[position];
      if (game::action_of_key(key, second) == expected) {
        (void)co_await common::pack_sound(s, pack, "a" + std::to_string(expected));
        co_await ops::play(s, "code_ok");
        if (++position == code.size()) break;
      } else {
        // A wrong action sends the player back to the first element of the code.
        position = 0;
        co_await ops::play(s, "code_wrong");
      }
    }
    if (position == code.size()) {
      co_await ops::play(s, "code_complete");
      co_await s.sleep(0.6);
      s.run([](Ctx& ctx) { ctx.audio.stop_named("codetick", 0.02f); });
      co_return Level::Cracked;
    }
    co_await s.next_frame();
  }
}

}  // namespace

// Example: 5 actions at level 3 gives 2, 3, 4, 5 plus two draws from 2 to 5, six entries shuffled
// together.
std::vector<std::uint64_t> make_code(Random& random, std::int64_t level, std::uint32_t actions) {
  std::vector<std::uint64_t> code;
  for (std::uint64_t a = 2; a <= actions; ++a) code.push_back(a);
  for (std::int64_t i = 1; i < level; ++i) code.push_back(static_cast<std::uint64_t>(random.between(2, actions)));
  shuffle(random, code);
  return code;
}

Task<void> play(Script s) {
  const std::optional<common::PackInfo> found = co_await common::action_pack(s);
  if (!found) co_return;
  const common::PackInfo pack = *found;
  const bool second = co_await second_layout(s);
  const Services svc = co_await services(s);
  std::int64_t number = 0;
  std::int32_t codes = 0;
  for (;;) {
    ++number;
    std::vector<std::uint64_t> code = make_code(*svc.random, number, pack.actions);
    if (co_await level(s, svc, std::move(code), number, pack.actions, second, pack.dir) == Level::Stopped) break;
    ++codes;
    co_await economy::increase(s, "codes", 1);
  }
  // Safeguards are drawn from 0 up to one less than the level reached, so stopping at level 4 pays
  // 0 to 3.
  const std::int64_t safeguards = svc.random->between(0, std::max<std::int64_t>(number - 1, 0));
  co_await ops::read(s, tr("codescracked").arg("codes", codes).arg("actions", pack.actions));
  if (codes >= 3) co_await economy::get_ach(s, "robber", false);
  co_await economy::safeget(s, safeguards);
}

}  // namespace kelmoran::minis::code
