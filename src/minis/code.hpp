#pragma once
// Code cracking: find hidden codes of actions by trial and error against the clock; each code
// cracked opens a longer one, and safeguards are paid at the end.

#include "minis/common.hpp"

#include <cstdint>
#include <vector>

namespace kelmoran::minis::code {
// Every action from 2 to k once, then level - 1 more drawn from 2 to k, all shuffled.
std::vector<std::uint64_t> make_code(Random& random, std::int64_t level, std::uint32_t actions);
// The seconds each level allows with k actions.
inline double budget(std::uint32_t actions) { return 35.0 + 0.5 * static_cast<double>(actions); }
Task<void> play(Script s);
}  // namespace kelmoran::minis::code
