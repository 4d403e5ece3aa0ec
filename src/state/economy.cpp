/*
 * Carries out the economy's record changes on `Player`, the context actions that wrap them, and
 * the conversion of moments to and from RFC 3339 text. Each context action reaches the player
 * through the `Beat` state, applies the plain record change and then queues one save under the
 * player save name through `state::save_to`. A change the record refuses (an achievement already
 * earned, a free play already used or not unlocked, a safeguard count below 1) queues no save. The
 * cash action stamps its change with the current UTC time, formatted by `rfc3339_millis`, and runs
 * the grant before the single save.
 */
#include "state/economy.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "state/beat.hpp"
#include "state/save.hpp"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace kelmoran::economy {

namespace {

using quorvane::Ctx;

Player& player_of(Ctx& ctx) { return ctx.state_mut<state::Beat>().player; }
// Going through `save_to` also cancels a pending delayed save, so a change never leaves a second,
// later save of the same record queued.
void save(Ctx& ctx) { state::save_to(ctx, player::kSaveName); }

}  // namespace

std::string rfc3339_millis(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // `duration_cast` truncates toward zero, so for moments before 1970 the remainder below is
  // negative and needs the floor correction.
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Floor division, so moments before 1970 keep a positive millisecond part.
  std::int64_t secs = ms / 1000;
  std::int64_t frac = ms % 1000;
  if (frac < 0) {
    frac += 1000;
    // Example: -1 ms gives secs 0 and frac -1, corrected to secs -1 and frac 999, which formats as
    // 1969-12-31T23:59:59.999Z.
    secs -= 1;
  }
  const auto tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  // `tm_year` counts from 1900 and `tm_mon` from 0, hence the offsets.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

namespace {

// `count` decimal digits at `pos`, moved past them; none when one of them is not a digit.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // This compares the remaining length rather than computing `pos + count`; `pos` never passes
  // `text.size()` because `take` and `digits` only advance over characters that are present. On
  // failure `pos` is left where it was.
  if (text.size() - pos < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

// Consumes exactly one character when it is one of `any_of`; at the end of the text it consumes
// nothing and returns false.
bool take(std::string_view text, std::size_t& pos, std::string_view any_of) {
  if (pos >= text.size() || any_of.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::microseconds>> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !take(text, pos, "-")) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !take(text, pos, "-")) return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day || !take(text, pos, "Tt ")) return std::nullopt;
  const auto hour = digits(text, pos, 2);
  if (!hour || !take(text, pos, ":")) return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute || !take(text, pos, ":")) return std::nullopt;
  const auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;
  std::int64_t micros = 0;
  if (take(text, pos, ".")) {
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the sixth are consumed but not added, so the fraction is truncated rather than
      // rounded.
      if (count < 6) micros = micros * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    // A shorter fraction is scaled up to microseconds: ".5" gives 5, then 500000.
    for (std::size_t i = count; i < 6; ++i) micros *= 10;
  }
  std::int64_t offset_minutes = 0;
  if (!take(text, pos, "Zz")) {
    // Without Z or z an offset with a sign is required; a form without the colon, such as "+0200",
    // fails at `take(":")`.
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    const bool behind = text[pos++] == '-';
    const auto oh = digits(text, pos, 2);
    if (!oh || !take(text, pos, ":")) return std::nullopt;
    const auto om = digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = (behind ? -1 : 1) * (*oh * 60 + *om);
  }
  // Any trailing character makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // A leap second (:60) is accepted as RFC 3339 allows and lands on the next second.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // The offset is subtracted to reach UTC, and the minute count may fall outside 0..59 because the
  // time-point arithmetic carries across hours and days. Example: "2026-01-01T00:30:00-01:00" has
  // an offset of -60, so 30 + 60 minutes gives 01:30 UTC.
  return sys_days(date) + hours(*hour) + minutes(*minute - offset_minutes) + seconds(*second) + microseconds(micros);
}

CashChange change_cash(Player& p, std::int64_t gain, std::int64_t cost, bool keep_balance, std::string_view now) {
  // The difference is saturated, so a gain of 0 against the most negative cost cannot overflow.
  const std::int64_t delta = quorvane::base::saturating_sub<std::int64_t>(gain, cost);
  // With `keep_balance` the balance is left as it is, and the returned balance is simply the
  // current one.
  if (!keep_balance) p.kelmcoins = quorvane::base::saturating_add<std::int64_t>(p.kelmcoins, delta);
  if (delta < 0) {
    p.lastLost = std::string(now);
  } else {
    // A zero change still creates the counter, so the cash mission sees it from the start.
    p.increase("totalCash", delta);
  }
  // Example: gain 0 and cost 50 give delta -50; `lastLost` is stamped and "totalCash" is left
  // untouched.
  return {delta, p.kelmcoins};
}

bool add_safeguards(Player& p, std::int64_t count) {
  if (count < 1) return false;
  p.safeguards = quorvane::base::saturating_add<std::int64_t>(p.safeguards, count);
  return true;
}

bool award(Player& p, const std::string& id) {
  // An id already present leaves the record untouched. The entry stores the id as both key and
  // value.
  if (p.ach.contains(id)) return false;
  p.ach[id] = id;
  return true;
}

bool claim_free_play(Player& p, const std::string& id) {
  const auto unlocked = p.minis.find(id);
  // A mini-game absent from `minis`, or present but false, counts as locked.
  if (unlocked == p.minis.end() || !unlocked->second) return false;
  const auto used = p.freeplayUsed.find(id);
  // An id absent from `freeplayUsed` counts as not yet used.
  if (used != p.freeplayUsed.end() && used->second) return false;
  p.freeplayUsed[id] = true;
  return true;
}

CashChange change_cash(Ctx& ctx, std::int64_t gain, std::int64_t cost, bool keep_balance, const Grant& grant) {
  const CashChange change =
      change_cash(player_of(ctx), gain, cost, keep_balance, rfc3339_millis(std::chrono::system_clock::now()));
  if (grant) grant(ctx);
  save(ctx);
  return change;
}

void add_safeguards(Ctx& ctx, std::int64_t count) {
  if (add_safeguards(player_of(ctx), count)) save(ctx);
}

void increase(Ctx& ctx, const std::string& name, std::int64_t amount) {
  // Saves even when the amount is 0.
  player_of(ctx).increase(name, amount);
  save(ctx);
}

bool award(Ctx& ctx, const std::string& id) {
  if (!award(player_of(ctx), id)) return false;
  save(ctx);
  return true;
}

bool claim_free_play(Ctx& ctx, const std::string& id) {
  if (!claim_free_play(player_of(ctx), id)) return false;
  save(ctx);
  return true;
}

// A name never set reads as an empty string, the same as a stored empty name.
std::string together_name(Ctx& ctx) { return player_of(ctx).togetherName.value_or(std::string()); }

void set_together_name(Ctx& ctx, std::string name) {
  // Any string is stored, the empty one included, and the optional counts as set from then on.
  player_of(ctx).togetherName = std::move(name);
  save(ctx);
}

}  // namespace kelmoran::economy
