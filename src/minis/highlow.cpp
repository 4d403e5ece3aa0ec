/*
 * Runs high-low on a stake from bet. Cards come from a shuffled 52-card deck; the front card is
 * shown, and the player guesses whether the next is higher or lower. Each right guess adds the
 * stake to a pot. Collecting pays the pot, a wrong guess ends the game paying nothing, and a tie
 * changes nothing.
 */
#include "minis/highlow.hpp"

#include "base/saturating.hpp"
#include "economy/rewards.hpp"
#include "ui/ops.hpp"

namespace kelmoran::minis::highlow {
namespace {

using text::Text;
using text::tr;
using ui::menu::Item;
using ui::menu::Menu;
namespace ops = ui::ops;

constexpr std::int64_t kMinStake = 1500;
constexpr std::int64_t kStep = 500;
constexpr const char* kSuits[] = {"spades", "hearts", "diamonds", "clubs"};

Text rank_text(std::uint8_t rank) {
  switch (rank) {
    case 1: return tr("card-ace");
    case 11: return tr("card-jack");
    case 12: return tr("card-queen");
    case 13: return tr("card-king");
    default: return Text::raw(std::to_string(rank));
  }
}

// The pause after a result: the result sound, then the crowd's answer.
Task<void> react(Script s, std::shared_ptr<Random> random, std::string result, std::string crowd) {
  co_await ops::play(s, result);
  co_await pause(s, random, 100, 300);
  co_await ops::play(s, crowd);
}

}  // namespace

Text Card::text() const {
  // The suit is masked to 0..3 before indexing kSuits, so any suit byte names one of the four.
  return tr("card").arg("rank", rank_text(rank)).arg("suit", tr(std::string("suit-") + kSuits[suit & 3U]));
}

std::vector<Card> deck(Random& random) {
  std::vector<Card> cards;
  cards.reserve(52);
  for (std::uint8_t suit = 0; suit < 4; ++suit) {
    for (std::uint8_t rank = 1; rank <= 13; ++rank) cards.push_back(Card{rank, suit});
  }
  shuffle(random, cards);
  return cards;
}

Task<void> pause(Script s, std::shared_ptr<Random> random, std::int64_t lo, std::int64_t hi) {
  co_await s.sleep(drawn_seconds(*random, lo, hi));
}

Task<void> play(Script s) {
  const std::optional<std::int64_t> stake = co_await bet(s, kMinStake, kStep);
  if (!stake) co_return;
  const Services svc = co_await services(s);
  const std::shared_ptr<Random> random = svc.random;
  ops::t(s, Text::raw(std::to_string(*stake)));
  ops::t(s, tr("highlow-welcome"));
  co_await ops::play_wait(s, "hl_intro");

  std::vector<Card> cards = deck(*random);
  std::int64_t pot = 0;
  bool first = true;
  for (;;) {
    // The last card is dropped with the old deck: a guess always has a card to reveal.
    if (cards.size() <= 1) cards = deck(*random);
    // Only the current card leaves the deck; the next card is peeked below and stays in front to
    // become the next current card.
    const Card current = cards.front();
    cards.erase(cards.begin());
    co_await ops::play(s, "hl_card");

    const Text prompt = tr("next-card").arg("card", current.text()).arg("bet", pot);
    Menu m;
    m.title = ui::menu::Title(prompt);
    m.items.push_back(Item::plain("prompt", prompt, true));
    m.inert("prompt");
    // A king offers only lower and an ace only higher, since nothing ranks above a king or below
    // an ace.
    if (current.rank <= 12) m.items.push_back(Item::plain("higher", tr("higher")));
    if (current.rank >= 2) m.items.push_back(Item::plain("lower", tr("lower")));
    // No collect on the first card, while the pot is still 0; from the second card on, cancelling
    // the menu collects.
    if (!first) {
      m.items.push_back(Item::plain("collect", tr("collect")));
      m.cancel_id = "collect";
    }
    first = false;
    const std::string choice = (co_await ops::menu(s, std::move(m))).id;
    // Any choice other than a guess pays the pot as it stands and ends the game.
    if (choice != "higher" && choice != "lower") {
      co_await economy::add_cash(s, pot, 0);
      co_return;
    }
    const bool higher = choice == "higher";

    const Card next = cards.front();
    co_await pause(s, random, 1000, 1900);
    ops::t(s, Text::list({next.text(), Text::raw("!")}, ""));
    co_await pause(s, random, 400, 800);
    // A tie neither adds to nor clears the pot; play continues with the revealed card as the
    // current one.
    if (next.rank == current.rank) {
      co_await react(s, random, "hl_equal", "hl_crowdequal");
      co_await pause(s, random, 800, 1600);
    } else if (higher == (next.rank > current.rank)) {
      // Each right guess adds the same stake: with 1500, three right guesses make a pot of 4500.
      pot = quorvane::base::saturating_add<std::int64_t>(pot, *stake);
      co_await react(s, random, "hl_right", "hl_crowdwin");
      co_await pause(s, random, 800, 1600);
    } else {
      co_await react(s, random, "hl_wrong", "hl_crowdlose");
      co_await s.sleep(3.4);
      co_return;
    }
  }
}

}  // namespace kelmoran::minis::highlow
