/*
 * Runs the case game as one coroutine. Numbered cases are built from the prize table and shuffled,
 * the player keeps one through a menu, and then opens the others one per turn while looping music
 * speeds up. After each case is named and judged, the best prize still in play may be announced.
 * On offer turns the banker's price is computed and put as a question. A deal pays the offer and
 * ends the game; otherwise the kept case is revealed after the last turn and its prize is paid.
 * Cash and safeguards are compared everywhere through Prize::value.
 */
#include "minis/chance.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "economy/rewards.hpp"
#include "state/beat.hpp"
#include "ui/ops.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelmoran::minis::chance {
namespace {

using quorvane::Ctx;
using quorvane::audio::PlayOpts;
using quorvane::audio::VoiceHandle;
using text::Text;
using text::tr;
using ui::menu::Item;
using ui::menu::Menu;
namespace ops = ui::ops;
namespace sat = quorvane::base;

// One prize per case: play builds case i from entry i and the i-th shuffled number, so the number
// of cases follows this table's length.
constexpr Prize kPrizes[] = {
    {Kind::Cash, 1},        {Kind::Cash, 7},        {Kind::Cash, 9},         {Kind::Cash, 10},
    {Kind::Cash, 13},       {Kind::Cash, 25},       {Kind::Cash, 50},        {Kind::Cash, 69},
    {Kind::Cash, 100},      {Kind::Cash, 500},      {Kind::Cash, 1000},      {Kind::Cash, 7000},
    {Kind::Cash, 15000},    {Kind::Cash, 25000},    {Kind::Cash, 40000},     {Kind::Cash, 50000},
    {Kind::Cash, 75000},    {Kind::Cash, 100000},   {Kind::Safeguards, 1},   {Kind::Safeguards, 2},
    {Kind::Safeguards, 3},  {Kind::Safeguards, 5},  {Kind::Safeguards, 10},  {Kind::Safeguards, 50},
    {Kind::Safeguards, 69},
};
// The cash worth of one safeguard: 69 safeguards count as 51750, above the 50000 cash prize, while
// 50 count as 37500.
constexpr std::int64_t kSafeguardValue = 750;
// The banker calls only after these turns; on every other turn play goes straight on.
constexpr std::uint32_t kOfferTurns[] = {4, 7, 10, 13, 15, 17, 19, 21, 22};
// 23 cases are opened; the turn after the last one reveals the kept case.
constexpr std::uint32_t kRevealTurn = 24;
// A best prize of this much cash or less is not worth announcing.
constexpr std::int64_t kQuietBest = 5000;

// A Form that appends the variant number to a fixed stem: fixed("case_intro") gives "case_intro2"
// for variant 2.
Form fixed(std::string stem) {
  return [stem = std::move(stem)](int v) { return stem + std::to_string(v); };
}

// The item's id is the case number as text, which is what find_closed compares a choice against.
Item case_item(const Case& c) {
  const std::string id = std::to_string(c.number);
  return Item::audio(id, "case" + id, Text::raw(id));
}

void stop_if_playing(const std::optional<VoiceHandle>& voice) {
  if (voice && !voice->finished()) voice->stop();
}

// The menu of the cases still closed, with the prizes still in play first.
Menu case_menu(const std::vector<Case>& cases) {
  // Amounts are split by kind from unopened cases only; the kept case is marked opened, so it
  // shows up in neither list nor the items.
  std::vector<std::int64_t> cash;
  std::vector<std::int64_t> safeguards;
  for (const Case& c : cases) {
    if (c.opened) continue;
    (c.prize.kind == Kind::Cash ? cash : safeguards).push_back(c.prize.amount);
  }
  Menu m;
  // A kind's summary line is added only when at least two of its amounts are left.
  if (auto line = remaining_line("prize-kind-b", std::move(cash))) m.items.push_back(Item::plain("info-b", *line, true));
  if (auto line = remaining_line("prize-kind-s", std::move(safeguards))) {
    m.items.push_back(Item::plain("info-s", *line, true));
  }
  for (const Case& c : cases)
    if (!c.opened) m.items.push_back(case_item(c));
  m.title = ui::menu::Title::none();
  m.silent = true;
  // Escape gives the empty id, which names no case: the menu comes back.
  m.cancel_id = "";
  return m;
}

// Matches a menu id to the number of a case still closed; an opened case, the kept one or the
// empty cancel id all give end().
std::vector<Case>::iterator find_closed(std::vector<Case>& cases, const std::string& id) {
  return std::find_if(cases.begin(), cases.end(),
                      [&id](const Case& c) { return !c.opened && std::to_string(c.number) == id; });
}

// The banker's offer, heard and answered: the gift drawn, then the question. True for a deal.
struct Answer {
  bool deal = false;
  std::int64_t gift = 0;
};

// Plays the offer clip to its end and waits 0.5 to 0.8 s. It then picks one of three clips by the
// amount's tier (below 10000, below 25000, the rest), with a longer pause for higher tiers, before
// asking.
Task<Answer> banker(Script s, Random* random, std::int64_t amount) {
  co_await ops::play_wait(s, "case_offer");
  co_await s.sleep(drawn_seconds(*random, 500, 800));
  if (amount < 10000) {
    co_await ops::play(s, "case_offer1");
  } else if (amount < 25000) {
    co_await ops::play(s, "case_offer2");
    co_await s.sleep(0.3);
  } else {
    co_await ops::play(s, "case_offer3");
    co_await s.sleep(0.7);
  }
  // The gift is drawn before the question so that it can be named in it, and it is returned so
  // that play can credit gift 7.
  const std::int64_t gift = random->between(1, 10);
  const bool deal = co_await ops::question(
      s, tr("bank-offer").arg("amount", amount).arg("prize", tr("prize-" + std::to_string(gift))));
  co_return Answer{deal, gift};
}

}  // namespace

// Safeguards are multiplied with saturation, so a huge count clamps at the int64 limit instead of
// overflowing.
std::int64_t Prize::value() const {
  return kind == Kind::Cash ? amount : sat::saturating_mul(amount, kSafeguardValue);
}

std::span<const Prize> prizes() { return kPrizes; }

std::optional<Text> remaining_line(std::string label, std::vector<std::int64_t> amounts) {
  if (amounts.size() < 2) return std::nullopt;
  std::sort(amounts.begin(), amounts.end());
  std::string listed = ": ";
  // Every amount, the last included, is followed by ", ": for {50, 7} the raw part is ": 7, 50, ".
  for (const std::int64_t a : amounts) listed += std::to_string(a) + ", ";
  return Text::list({Text::list({Text::raw(std::to_string(amounts.size())), tr(label), tr("remaining")}, " "),
                     Text::raw(std::move(listed))},
                    "");
}

bool offer_turn(std::uint32_t turn) {
  return std::find(std::begin(kOfferTurns), std::end(kOfferTurns), turn) != std::end(kOfferTurns);
}

// The kept case is counted from `kept`, not from the list, because play marks it opened; closed +
// 1 is therefore never zero.
std::int64_t offer(std::span<const Case> cases, const Case& kept, std::uint32_t turn) {
  std::int64_t sum = kept.prize.value();
  std::int64_t closed = 0;
  for (const Case& c : cases) {
    if (c.opened) continue;
    sum = sat::saturating_add(sum, c.prize.value());
    ++closed;
  }
  // Example: at turn 4 with 19 closed cases and a sum of 400000, the mean over 20 is 20000, and
  // the offer is 20000 × 20 / 100 = 4000.
  const double mean = static_cast<double>(sum) / static_cast<double>(closed + 1);
  return sat::saturating_cast<std::int64_t>(std::floor(mean * (4.0 * turn + 4.0) / 100.0));
}

// The first unopened case with the highest value wins ties; the kept prize is preferred when it is
// worth as much or more.
Prize best_in_play(std::span<const Case> cases, const Case& kept) {
  const Case* best = nullptr;
  for (const Case& c : cases)
    if (!c.opened && (best == nullptr || c.prize.value() > best->prize.value())) best = &c;
  if (best == nullptr || kept.prize.value() >= best->prize.value()) return kept.prize;
  return best->prize;
}

// The variant is picked inside a context action, where the audio library can be asked which names
// exist. Playback then starts without waiting for it to finish.
Task<std::optional<VoiceHandle>> play_voiced(Script s, Show show, Form form) {
  const std::optional<std::string> picked = co_await s.with([form = std::move(form), variant = show.variant](Ctx& ctx) {
    return pick_variant([&ctx](const std::string& n) { return ctx.audio.library.has(n); }, form, variant);
  });
  if (!picked) co_return std::nullopt;
  co_return co_await ops::play(s, *picked);
}

Task<void> say_voiced(Script s, Show show, Form form) {
  std::optional<VoiceHandle> voice = co_await play_voiced(s, show, std::move(form));
  co_await ops::wait_voice(s, std::move(voice));
}

Task<void> open_line(Script s, Show show, Prize prize) {
  // Prize clips are named "<variant>cab<amount>" for cash and "<variant>cas<amount>" for
  // safeguards, for example "2cas10".
  const std::string tail = (prize.kind == Kind::Cash ? "cab" : "cas") + std::to_string(prize.amount);
  (void)co_await play_voiced(s, show, [tail](int v) { return std::to_string(v) + tail; });
}

Task<void> play(Script s) {
  const Show show{co_await clip_variant(s)};
  const bool intro_skipped = co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().logo_passed; });
  const Services svc = co_await services(s);
  Random& random = *svc.random;
  if (!intro_skipped) {
    // The intro voice runs under the sting and is cut off once the sting has finished.
    const std::optional<VoiceHandle> intro = co_await play_voiced(s, show, fixed("case_intro"));
    co_await s.sleep(0.3);
    co_await ops::play_wait(s, "case_cintro");
    stop_if_playing(intro);
  }

  // Numbers 0 to 24 are shuffled and paired with prizes in table order, then the cases themselves
  // are shuffled, so neither a case's number nor its menu position tells its prize.
  std::vector<std::uint32_t> numbers(std::size(kPrizes));
  std::iota(numbers.begin(), numbers.end(), 0U);
  shuffle(random, numbers);
  std::vector<Case> cases;
  for (std::size_t i = 0; i < numbers.size(); ++i) cases.push_back(Case{kPrizes[i], numbers[i], false});
  shuffle(random, cases);

  Menu keep;
  for (const Case& c : cases) keep.items.push_back(case_item(c));
  const Form choose = fixed("case_choose");
  const std::optional<std::string> title = co_await s.with([choose, variant = show.variant](Ctx& ctx) {
    return pick_variant([&ctx](const std::string& n) { return ctx.audio.library.has(n); }, choose, variant);
  });
  keep.title = title ? ui::menu::Title::sound(*title) : ui::menu::Title::none();
  keep.silent = true;
  // Escape gives the empty id, which names no case: the game ends, the credits already spent.
  keep.cancel_id = "";
  const auto kept_at = find_closed(cases, (co_await ops::menu(s, std::move(keep))).id);
  if (kept_at == cases.end()) co_return;
  // Marking the kept case opened keeps it out of later menus, find_closed, offer's loop and
  // best_in_play's scan; `kept` holds a copy for the reveal.
  kept_at->opened = true;
  const Case kept = *kept_at;

  co_await s.sleep(0.8);
  co_await say_voiced(s, show, fixed("case_begin"));
  const std::string number = std::to_string(kept.number);
  const std::optional<VoiceHandle> named =
      co_await play_voiced(s, show, [number](int v) { return "casec" + number + "_" + std::to_string(v); });
  co_await s.sleep(0.4);
  const std::optional<VoiceHandle> sting = co_await ops::play(s, "case_cintro");
  co_await s.sleep(2.5);
  co_await say_voiced(s, show, fixed("case_play"));
  stop_if_playing(named);
  stop_if_playing(sting);

  PlayOpts music_opts;
  music_opts.looping = true;
  const std::optional<VoiceHandle> music = co_await ops::play_opts(s, "case_music", music_opts);
  float rate = 1.0f;
  std::uint32_t turn = 1;
  bool deal = false;
  // The best value last announced. It starts at the top cash prize, so a recount happens only when
  // an opened case reaches the current best.
  std::int64_t best = 100000;
  while (turn < kRevealTurn) {
    rate += 0.01f;
    if (music) music->set_rate(rate, 0.0f);
    const std::string call = std::to_string(random.between(1, 5));
    (void)co_await play_voiced(s, show, [call](int v) { return "case_open" + call + std::to_string(v); });

    // The menu comes back until a closed case is chosen, on the item last chosen.
    std::vector<Case>::iterator chosen = cases.end();
    // Focus and first last for one turn. Each redisplay keeps the last chosen index; if that index
    // is past the items, the menu starts over at the top and is unannounced, as on its first
    // showing.
    std::size_t focus = 0;
    bool first = true;
    while (chosen == cases.end()) {
      Menu m = case_menu(cases);
      if (focus >= m.items.size()) {
        focus = 0;
        first = true;
      }
      m.focus = focus;
      m.unannounced = first;
      const ui::menu::Choice choice = co_await ops::menu(s, std::move(m));
      chosen = find_closed(cases, choice.id);
      focus = choice.index;
      first = false;
    }

    // The music is halved over 0.05 s while the case is opened, and it is restored on every path
    // out of the turn.
    if (music) music->set_gain(0.5f, 0.05f);
    // Turns 1 to 14 use tension clip 1, turns 15 to 19 use clip 2, and turn 20 onward uses clip 3.
    const int tension = turn < 15 ? 1 : turn < 20 ? 2 : 3;
    co_await ops::play_wait(s, "case_tension" + std::to_string(tension));
    co_await open_line(s, show, chosen->prize);
    co_await s.sleep(0.8);
    const std::int64_t value = chosen->prize.value();
    if (value > 49999) {
      co_await ops::play(s, "case_stinger");
      co_await ops::play(s, "case_cr1");
    } else {
      co_await ops::play(s, value > 14999 ? "case_cr2" : "case_cr3");
    }
    co_await s.sleep(0.6);
    // The case is marked opened before best_in_play runs, so it no longer counts as in play.
    chosen->opened = true;

    // Example: best is 100000 and that case opens; if best_in_play then returns 75000 cash, it is
    // announced because it exceeds kQuietBest, and best becomes 75000.
    if (value >= best) {
      const Prize top = best_in_play(cases, kept);
      best = top.value();
      if (!(top.kind == Kind::Cash && top.value() <= kQuietBest)) {
        co_await s.sleep(2.5);
        ops::t(s, tr("still-get")
                      .arg("amount", top.amount)
                      .arg("kind", tr(top.kind == Kind::Cash ? "prize-kind-b" : "prize-kind-s")));
      }
    }
    co_await s.sleep(drawn_seconds(random, 3000, 3500));

    // Off offer turns the amount is 0, which takes the same path as an offer that rounds down to
    // nothing.
    const std::int64_t amount = offer_turn(turn) ? offer(cases, kept, turn) : 0;
    if (amount <= 0) {
      if (music) music->set_gain(1.0f, 0.05f);
      ++turn;
      continue;
    }
    const Answer answer = co_await banker(s, &random, amount);
    if (music) music->set_gain(1.0f, 0.05f);
    if (!answer.deal) {
      ++turn;
      continue;
    }
    deal = true;
    if (music) music->stop();
    co_await say_voiced(s, show, fixed("case_coward"));
    // The joke prize's credit is saved with the offer, before either is told.
    economy::Grant credit;
    if (answer.gift == 7) {
      credit = [](Ctx& ctx) {
        auto& player = ctx.state_mut<state::Beat>().player;
        player.missionCredits = sat::saturating_add<std::int64_t>(player.missionCredits, 1);
      };
    }
    co_await economy::add_cash(s, amount, 0, false, std::move(credit));
    if (answer.gift == 7) co_await ops::read(s, tr("credit-prize"));
    break;
  }

  if (music) music->stop();
  if (deal) co_return;
  co_await say_voiced(s, show, fixed("case_winning"));
  co_await open_line(s, show, kept.prize);
  co_await s.sleep(0.5);
  const std::int64_t kept_value = kept.prize.value();
  // The clip choice uses value, so 69 safeguards (51750) take the winner clips and 50 safeguards
  // (37500) take the loser clip.
  if (kept_value < 40000) {
    co_await ops::play(s, "case_cr1");
    co_await ops::play_wait(s, "case_loser");
  } else {
    co_await ops::play(s, "case_cr3");
    co_await ops::play_wait(s, kept_value < 100000 ? "case_winner" : "case_winner100");
  }
  if (kept.prize.kind == Kind::Safeguards) {
    co_await economy::safeget(s, kept.prize.amount);
  } else {
    co_await economy::add_cash(s, kept.prize.amount, 0);
  }
}

}  // namespace kelmoran::minis::chance
