/*
 * Implements the mini-games' shared helpers: the system random source, the Services slot in the
 * context, the stake menu, the clip-variant pickers and the pack lookups. Reads of the player
 * record and the audio library are wrapped in s.with, which hands their result back to the calling
 * flow.
 */
#include "minis/common.hpp"

#include "app/ctx.hpp"
#include "economy/rewards.hpp"
#include "state/beat.hpp"
#include "state/pack.hpp"
#include "ui/ops.hpp"

#include <algorithm>
#include <cmath>

namespace kelmoran::minis {
namespace {

using quorvane::Ctx;
using text::tr;
using ui::menu::Item;
using ui::menu::Menu;
namespace ops = ui::ops;

state::Beat& beat_of(Ctx& ctx) { return ctx.state_mut<state::Beat>(); }

}  // namespace

SystemRandom::SystemRandom() {
  std::random_device device;
  // Four device draws feed a seed sequence, which spreads them over the whole generator state.
  std::seed_seq seed{device(), device(), device(), device()};
  gen_.seed(seed);
}

std::int64_t SystemRandom::between(std::int64_t lo, std::int64_t hi) {
  // An empty or inverted range returns lo instead of building an invalid distribution.
  if (hi <= lo) return lo;
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(gen_);
}

std::uint64_t SystemRandom::raw() { return gen_(); }

void SystemRandom::permute(std::vector<std::size_t>& order) { std::shuffle(order.begin(), order.end(), gen_); }

double GameClock::pressed_at(const script::Keys& keys, KeyCode key) const {
  const auto age = keys.press_ages.find(key);
  // A key with no recorded press age is dated to the snapshot time itself.
  return now(keys) - (age == keys.press_ages.end() ? 0.0 : static_cast<double>(age->second));
}

Services& services(Ctx& ctx) {
  // The first call stores a default Services with a SystemRandom; if a test inserted its own
  // first, that one is returned instead.
  if (!ctx.has_state<Services>()) ctx.insert_state(Services{});
  return ctx.state_mut<Services>();
}

script::WithCtx<Services> services(Script s) {
  return s.with([](Ctx& ctx) { return services(ctx); });
}

// Example: 500 to 800 gives a pause of 0.5 to 0.8 s in whole milliseconds.
double drawn_seconds(Random& random, std::int64_t lo_ms, std::int64_t hi_ms) {
  return static_cast<double>(random.between(lo_ms, hi_ms)) / 1000.0;
}

Task<std::optional<std::int64_t>> bet(Script s, std::int64_t min, std::int64_t step) {
  const std::int64_t held = co_await cash(s);
  if (held < min) {
    co_await ops::read(s, tr("no-game-cash").arg("amount", min));
    co_return std::nullopt;
  }
  Menu m;
  m.title = ui::menu::Title(tr("bet"));
  m.items.push_back(Item::slider("bet", tr("bet"), min, held, min, step));
  m.items.push_back(Item::plain("ok", tr("ok")));
  m.items.push_back(Item::plain("back", tr("m-back")));
  m.cancel_id = "back";
  const auto choice = co_await ops::menu(s, std::move(m));
  // A menu closed without a choice (the game is closing) takes nothing either.
  if (choice.id == "back" || choice.id.empty()) co_return std::nullopt;
  // The slider value is clamped to min..held, and a missing value falls back to min, so the stake
  // never exceeds the cash read before the menu.
  const std::int64_t stake = std::clamp(choice.value("bet").value_or(min), min, held);
  co_await economy::add_cash(s, 0, stake);
  co_return stake;
}

script::WithCtx<bool> second_layout(Script s) {
  return s.with([](Ctx& ctx) { return beat_of(ctx).player.actionLimit > 0; });
}

script::WithCtx<std::int64_t> cash(Script s) {
  return s.with([](Ctx& ctx) { return beat_of(ctx).player.kelmcoins; });
}

int clip_variant(std::optional<std::int64_t> lang) {
  if (lang == 2) return 2;
  if (lang == 3) return 3;
  return 1;
}

std::optional<std::string> pick_variant(const std::function<bool(const std::string&)>& has,
                                        const std::function<std::string(int)>& form, int variant) {
  // Example: variant 3 tries form(3), form(2) and form(1). Variants out of range are clamped
  // first, so 0 tries only form(1).
  for (int v = std::clamp(variant, 1, 3); v >= 1; --v) {
    std::string candidate = form(v);
    if (has(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> pick_clip(const std::function<bool(const std::string&)>& has, const std::string& name,
                                     int variant) {
  return pick_variant(has, [&name](int v) { return std::to_string(v) + "/" + name; }, variant);
}

script::WithCtx<int> clip_variant(Script s) {
  return s.with([](Ctx& ctx) { return clip_variant(beat_of(ctx).player.lang); });
}

script::WithCtx<std::optional<std::string>> voiced_clip(Script s, std::string name, int variant) {
  return s.with([name = std::move(name), variant](Ctx& ctx) {
    return pick_clip([&ctx](const std::string& n) { return ctx.audio.library.has(n); }, name, variant);
  });
}

// Example: 1.2345678 s becomes 1234567.8, which rounds to 1234568 and divides to 1234.568 ms.
double millis(double seconds) { return std::round(seconds * 1e6) / 1e3; }

std::string name(std::string_view key) { return "mini-" + std::string(key); }
std::string tutorial(std::string_view key) { return "tut-" + std::string(key); }

}  // namespace kelmoran::minis

namespace kelmoran::minis::common {

Task<PackInfo> pack(Script s) {
  PackInfo info;
  info.dir = co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().pack_dir; });
  info.actions = pack::count_actions(info.dir);
  co_return info;
}

Task<std::optional<PackInfo>> action_pack(Script s, std::optional<quorvane::audio::VoiceHandle> playing) {
  PackInfo info = co_await pack(s);
  // At least two action sounds are needed; otherwise the music passed in, if any, is stopped
  // before the message is read.
  if (info.actions >= 2) co_return info;
  if (playing) playing->stop();
  co_await ui::ops::read(s, text::tr("mini-needs-actions"));
  co_return std::nullopt;
}

script::WithCtx<std::optional<quorvane::audio::VoiceHandle>> pack_sound(Script s, std::filesystem::path folder,
                                                                        std::string name) {
  return ui::ops::play_file(std::move(s), std::move(folder), std::move(name), quorvane::audio::PlayOpts{});
}

}  // namespace kelmoran::minis::common

namespace kelmoran::minis::double_ {

Task<void> voiced(Script s, std::string clip) {
  const int variant = co_await clip_variant(s);
  const std::optional<std::string> picked = co_await voiced_clip(s, std::move(clip), variant);
  // When no variant of the clip exists, nothing is played or awaited.
  if (!picked) co_return;
  co_await ui::ops::play_wait(s, *picked);
}

}  // namespace kelmoran::minis::double_
