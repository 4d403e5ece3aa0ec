#pragma once
// The case game: twenty-five numbered cases hide prizes of cash and safeguards. The player keeps
// one, opens the others one a turn, and at fixed turns a banker offers to buy the kept case for a
// share of the mean of what is still in play. A presenter speaks through voiced clips.

#include "minis/common.hpp"
#include "text.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmoran::minis::chance {

enum class Kind { Cash, Safeguards };

struct Prize {
  Kind kind = Kind::Cash;
  std::int64_t amount = 0;
  // What the prize is worth in every comparison and offer: a safeguard counts as 750 cash.
  std::int64_t value() const;
};

struct Case {
  Prize prize;
  std::uint32_t number = 0;
  bool opened = false;
};

// The 25 prizes, in the order that pairs them with the shuffled numbers.
std::span<const Prize> prizes();

// "<k> <label> still in play: a1, a2, ..., " over the amounts (sorted ascending); none for fewer
// than two.
std::optional<text::Text> remaining_line(std::string label, std::vector<std::int64_t> amounts);

// Whether the banker calls after this turn's case is open.
bool offer_turn(std::uint32_t turn);
// The banker's offer: the mean value of the unopened cases and the kept one, times 4 x turn + 4
// percent, rounded down.
std::int64_t offer(std::span<const Case> cases, const Case& kept, std::uint32_t turn);
// The prize still in play that is worth most: the kept case's when it is worth at least every
// unopened one (or none is left).
Prize best_in_play(std::span<const Case> cases, const Case& kept);

// The presenter: the clip variant of the player's language.
struct Show {
  int variant = 1;
};

// A voiced clip's name in a variant, e.g. "case_intro<v>".
using Form = std::function<std::string(int)>;

// Starts the presenter's clip in the show's variant (falling back to the lower ones); none when
// no variant exists.
Task<std::optional<quorvane::audio::VoiceHandle>> play_voiced(Script s, Show show, Form form);
// The same, waiting for its end.
Task<void> say_voiced(Script s, Show show, Form form);
// Names the prize of a case being opened, not waiting.
Task<void> open_line(Script s, Show show, Prize prize);

Task<void> play(Script s);

}  // namespace kelmoran::minis::chance
