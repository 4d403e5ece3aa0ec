#pragma once
// What the mini-games share: the random draws, the game clock of the timed games, the stake
// chooser, the current pack's action sounds, the voiced clips in the player's language, the key
// layout, and a few small changes to the player record. The draws and the clock sit behind the
// `Services` kept in the engine context, so a test can script every draw and move time by hand
// while the games run unchanged.

#include "input/keycode.hpp"
#include "script/keys.hpp"
#include "script/script.hpp"
#include "audio/audio.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kelmoran::minis {

using quorvane::input::KeyCode;
using script::Script;
using script::Task;

// The games' source of chance.
class Random {
public:
  virtual ~Random() = default;
  // A whole number from lo to hi, both possible; lo when hi is below it.
  virtual std::int64_t between(std::int64_t lo, std::int64_t hi) = 0;
  // One raw 64-bit output.
  virtual std::uint64_t raw() = 0;
  // Puts the list in a uniformly random order.
  virtual void permute(std::vector<std::size_t>& order) = 0;
};

// The generator of play, seeded from the system's entropy: seeding from the time alone would let
// two games started in the same instant draw the same cards.
class SystemRandom final : public Random {
public:
  SystemRandom();
  std::int64_t between(std::int64_t lo, std::int64_t hi) override;
  std::uint64_t raw() override;
  void permute(std::vector<std::size_t>& order) override;

private:
  std::mt19937_64 gen_;
};

// A uniform shuffle of any list through the one permutation draw.
template <typename T>
void shuffle(Random& random, std::vector<T>& items) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  random.permute(order);
  std::vector<T> out;
  out.reserve(items.size());
  for (std::size_t i : order) out.push_back(std::move(items[i]));
  items = std::move(out);
}

// The clock the timed games measure with: by default the key snapshot's time (the game clock,
// `kelmoran::clock()`), so a press is dated on the same clock as the frame that saw it. A test
// gives its own source and moves time by hand.
class GameClock {
public:
  GameClock() = default;
  explicit GameClock(std::function<double()> source) : source_(std::move(source)) {}

  // The time of this frame's key snapshot.
  double now(const script::Keys& keys) const { return source_ ? source_() : keys.clock; }
  // When a key of the snapshot went down: the snapshot's time minus the key's press age.
  double pressed_at(const script::Keys& keys, KeyCode key) const;

private:
  std::function<double()> source_;
};

struct Services {
  std::shared_ptr<Random> random = std::make_shared<SystemRandom>();
  GameClock clock;
};

// The services kept in the context; the system's own are put there on first use.
Services& services(quorvane::Ctx& ctx);
// A copy of them for a flow (the random source is shared, not copied).
script::WithCtx<Services> services(Script s);

// A pause of a whole number of milliseconds drawn from lo_ms to hi_ms, in seconds.
double drawn_seconds(Random& random, std::int64_t lo_ms, std::int64_t hi_ms);

// Asks for a stake from `min` up to the cash held, in steps of `step`, and takes it from the cash
// at once (announced). None when the cash is below `min` ("no-game-cash" is read) or the player
// backs out.
Task<std::optional<std::int64_t>> bet(Script s, std::int64_t min, std::int64_t step);

// Whether the player uses the second key layout (D, E, F, R, I, K, L, J).
script::WithCtx<bool> second_layout(Script s);
// The cash held.
script::WithCtx<std::int64_t> cash(Script s);

// The voiced clip variant of the player's language: 2 Spanish, 3 Portuguese, 1 otherwise.
int clip_variant(std::optional<std::int64_t> lang);
// The library name of a voiced clip for a variant: `form` of the variant, falling back through the
// lower variants to `form(1)`; none when the library has no variant of it.
std::optional<std::string> pick_variant(const std::function<bool(const std::string&)>& has,
                                        const std::function<std::string(int)>& form, int variant);
// The same for a clip kept in the variant folders: "<v>/<name>" down to "1/<name>".
std::optional<std::string> pick_clip(const std::function<bool(const std::string&)>& has, const std::string& name,
                                     int variant);
// The player's clip variant, read in a context action.
script::WithCtx<int> clip_variant(Script s);
// A voiced clip of the folders picked for a variant in a context action; none when missing.
script::WithCtx<std::optional<std::string>> voiced_clip(Script s, std::string name, int variant);

// Seconds on the game clock as milliseconds rounded to a thousandth: the timed games compare
// times at that grain, so a boundary written in milliseconds holds whatever the last bits of
// the doubles it came from.
double millis(double seconds);

// Game names and rules: "mini-<key>" and "tut-<key>".
std::string name(std::string_view key);
std::string tutorial(std::string_view key);

}  // namespace kelmoran::minis

namespace kelmoran::minis::common {

struct PackInfo {
  std::filesystem::path dir;
  std::uint32_t actions = 0;
};

// The current pack's folder and how many action sounds ("a1" to "a9") it has.
Task<PackInfo> pack(Script s);
// The current pack for a game answered with action keys, which needs actions 2 and up: with fewer
// than two action sounds, `playing` (a game's music already started) is stopped, the player hears
// "mini-needs-actions" and the game gets none.
Task<std::optional<PackInfo>> action_pack(Script s, std::optional<quorvane::audio::VoiceHandle> playing = std::nullopt);
// Starts "<folder>/<name>.ogg" (bus "sfx", gain 1, rate 1); none when the pack lacks it.
script::WithCtx<std::optional<quorvane::audio::VoiceHandle>> pack_sound(Script s, std::filesystem::path folder,
                                                                        std::string name);

}  // namespace kelmoran::minis::common

namespace kelmoran::minis::double_ {

// Plays a voiced clip in the player's language and waits for its end; nothing when no language
// has the clip.
Task<void> voiced(Script s, std::string clip);

}  // namespace kelmoran::minis::double_
