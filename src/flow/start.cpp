#include "flow/start.hpp"

#include "script/script.hpp"

namespace kelmoran::flow {
namespace {

using script::Script;
using script::Task;
using quorvane::Transition;

// Holds the place of the game state until the real one exists.
struct StartState {
  std::optional<std::filesystem::path> packs;
};

// The game's main flow. It never finishes by itself.
Task<Transition> main_flow(Script s) {
  for (;;) co_await s.next_frame();
}

}  // namespace

quorvane::ScreenBox start(quorvane::Ctx& ctx, std::optional<std::filesystem::path> packs) {
  ctx.insert_state(StartState{std::move(packs)});
  auto record = std::make_shared<script::Record>();
  auto task = main_flow(Script(record));
  return std::make_unique<script::ScriptScreen>("kelmoran", std::move(record), std::move(task));
}

}  // namespace kelmoran::flow
