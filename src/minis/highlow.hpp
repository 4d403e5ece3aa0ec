#pragma once
// High-low: guess whether the next card is higher or lower; every right guess adds the stake to
// a pot the player may collect, a wrong one loses it.

#include "minis/common.hpp"
#include "text.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelmoran::minis::highlow {

struct Card {
  std::uint8_t rank = 1;  // 1 ace .. 13 king
  std::uint8_t suit = 0;  // 0 spades, 1 hearts, 2 diamonds, 3 clubs

  text::Text text() const;
  bool operator==(const Card&) const = default;
};

// The 52 cards (suit by suit, ace to king), shuffled.
std::vector<Card> deck(Random& random);
// Sleeps a whole number of milliseconds drawn from lo to hi.
Task<void> pause(Script s, std::shared_ptr<Random> random, std::int64_t lo, std::int64_t hi);
Task<void> play(Script s);

}  // namespace kelmoran::minis::highlow
