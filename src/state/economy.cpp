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
void save(Ctx& ctx) { state::save_to(ctx, player::kSaveName); }

}  // namespace

std::string rfc3339_millis(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Floor division, so moments before 1970 keep a positive millisecond part.
  std::int64_t secs = ms / 1000;
  std::int64_t frac = ms % 1000;
  if (frac < 0) {
    frac += 1000;
    secs -= 1;
  }
  const auto tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

CashChange change_cash(Player& p, std::int64_t gain, std::int64_t cost, bool keep_balance, std::string_view now) {
  const std::int64_t delta = quorvane::base::saturating_sub<std::int64_t>(gain, cost);
  if (!keep_balance) p.kelmcoins = quorvane::base::saturating_add<std::int64_t>(p.kelmcoins, delta);
  if (delta < 0) {
    p.lastLost = std::string(now);
  } else {
    // A zero change still creates the counter, so the cash mission sees it from the start.
    p.increase("totalCash", delta);
  }
  return {delta, p.kelmcoins};
}

bool add_safeguards(Player& p, std::int64_t count) {
  if (count < 1) return false;
  p.safeguards = quorvane::base::saturating_add<std::int64_t>(p.safeguards, count);
  return true;
}

bool award(Player& p, const std::string& id) {
  if (p.ach.contains(id)) return false;
  p.ach[id] = id;
  return true;
}

bool claim_free_play(Player& p, const std::string& id) {
  const auto unlocked = p.minis.find(id);
  if (unlocked == p.minis.end() || !unlocked->second) return false;
  const auto used = p.freeplayUsed.find(id);
  if (used != p.freeplayUsed.end() && used->second) return false;
  p.freeplayUsed[id] = true;
  return true;
}

CashChange change_cash(Ctx& ctx, std::int64_t gain, std::int64_t cost, bool keep_balance) {
  const CashChange change =
      change_cash(player_of(ctx), gain, cost, keep_balance, rfc3339_millis(std::chrono::system_clock::now()));
  save(ctx);
  return change;
}

void add_safeguards(Ctx& ctx, std::int64_t count) {
  if (add_safeguards(player_of(ctx), count)) save(ctx);
}

void increase(Ctx& ctx, const std::string& name, std::int64_t amount) {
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

std::string together_name(Ctx& ctx) { return player_of(ctx).togetherName.value_or(std::string()); }

void set_together_name(Ctx& ctx, std::string name) {
  player_of(ctx).togetherName = std::move(name);
  save(ctx);
}

}  // namespace kelmoran::economy
