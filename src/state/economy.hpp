#pragma once
// The economy: the few operations through which every flow changes the player's cash,
// safeguards, statistics counters and achievements, and claims a mini-game's one free play.
// Each change is made on the record and saved at once, before anything is announced, so closing
// the game in the middle of an announcement loses nothing.
//
// The record changes are plain functions on `Player` (testable without a context); the context
// actions wrap them with the save. What the player hears of them (the awaited script operations
// add_cash, safeget, increase and get_ach) is in economy/rewards.hpp.
//
// Amounts are added with saturation: a hand-edited save may hold numbers near the ends of the
// 64-bit range, and a win must never wrap a fortune into a debt.

#include "state/player.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {
class Ctx;
}

namespace kelmoran::economy {

using player::Player;

// ---- Record changes ----

// What a cash change did: the change itself (gain − cost, saturated) and the balance after it.
struct CashChange {
  std::int64_t delta = 0;
  std::int64_t balance = 0;

  bool operator==(const CashChange&) const = default;
};

// Changes the balance by gain − cost (unless `keep_balance`: the caller has already taken the
// money and only wants the change recorded and announced). A loss stamps `lastLost` with `now`;
// anything else, zero included, adds to the "totalCash" counter.
CashChange change_cash(Player& p, std::int64_t gain, std::int64_t cost, bool keep_balance, std::string_view now);

// A moment as RFC 3339 UTC with exactly three fractional digits: 2026-12-10T11:37:56.123Z.
std::string rfc3339_millis(std::chrono::system_clock::time_point t);
// Reads an RFC 3339 moment ("2026-12-10T11:37:56.123Z", "2026-12-10t11:37:56+02:00", any number of
// fractional digits, "T", "t" or a space between date and time). None for anything else, a
// field out of its range included; fractional digits past the microsecond are dropped.
std::optional<std::chrono::sys_time<std::chrono::microseconds>> parse_rfc3339(std::string_view text);

// Adds safeguards; nothing for a count below 1. True when something was added.
bool add_safeguards(Player& p, std::int64_t count);

// Earns the achievement once, at the end of the earned list. True when it is new.
bool award(Player& p, const std::string& id);

// The one free play of an unlocked mini-game: true the first time, false afterwards and for a
// mini-game that is not unlocked.
bool claim_free_play(Player& p, const std::string& id);

// ---- Context actions (each saves what it changed) ----

// What a cash change pays for or comes with (a pack, a mini-game, a credit, a counter): applied to
// the state in the same context action, so the coins and what they bought reach the disk in one
// save. Nothing may happen between the two that a player could lose by closing the game.
using Grant = std::function<void(quorvane::Ctx&)>;

// The cash change, then the grant, then one save.
CashChange change_cash(quorvane::Ctx& ctx, std::int64_t gain, std::int64_t cost, bool keep_balance,
                       const Grant& grant = {});
void add_safeguards(quorvane::Ctx& ctx, std::int64_t count);
void increase(quorvane::Ctx& ctx, const std::string& name, std::int64_t amount);
bool award(quorvane::Ctx& ctx, const std::string& id);
// Used by the mini-game flow before a paid play.
bool claim_free_play(quorvane::Ctx& ctx, const std::string& id);
// The name the player goes by in two-player games (empty when never chosen), and storing a new one.
std::string together_name(quorvane::Ctx& ctx);
void set_together_name(quorvane::Ctx& ctx, std::string name);

}  // namespace kelmoran::economy
