#include "flow/start.hpp"

#include "script/script.hpp"
#include "state/beat.hpp"

namespace kelmoran::flow {
namespace {

using script::Script;
using script::Task;
using quorvane::Transition;

// The game's main flow. It never finishes by itself.
Task<Transition> main_flow(Script s) {
  // Load the save (or start a new player), repair what a hand-edited record may hold, and
  // write it back at once; a damaged save is named to the player.
  co_await s.with([](quorvane::Ctx& c) {
    const auto found = state::load_at_start(c);
    state::normalise_after_load(c);
    if (found.kind == player::StartupLoad::Kind::Damaged) {
      c.speech.send(c.i18n.t_args("save-corrupt", {{"name", found.set_aside}}), true);
    }
    return found.kind;
  });
  for (;;) co_await s.next_frame();
}

}  // namespace

quorvane::ScreenBox start(quorvane::Ctx& ctx, std::optional<std::filesystem::path> packs) {
  if (packs) {
    ctx.insert_state(state::Beat(std::move(*packs), state::start_fallback_dir(ctx.storage)));
  } else {
    ctx.insert_state(state::create_beat(ctx));
  }
  auto record = std::make_shared<script::Record>();
  auto task = main_flow(Script(record));
  return std::make_unique<script::ScriptScreen>("kelmoran", std::move(record), std::move(task));
}

}  // namespace kelmoran::flow
