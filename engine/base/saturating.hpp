#pragma once
// Conversions and integer arithmetic that stop at the ends of the type instead of wrapping or
// invoking undefined behaviour. Numbers from outside (a save, a pack, a mixer command) reach
// counters, scores and buffer offsets through these. Nothing here allocates or locks, so the
// audio thread may use them.

#include <cmath>
#include <concepts>
#include <limits>
#include <utility>

namespace quorvane::base {

// A double to an integer, truncating toward zero; NaN gives 0, values beyond the type's range
// give its nearest end.
template <std::integral Int>
constexpr Int saturating_cast(double v) {
  if (!(v == v)) return 0;
  // Both ends are exact doubles for 8- to 64-bit types (the maximum rounds up to 2^n, which is
  // itself out of range, so >= catches it).
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// Rounds to the nearest integer, halves away from zero, saturating; NaN gives 0.
template <std::integral Int>
Int saturating_round(double v) {
  return saturating_cast<Int>(std::round(v));
}

// An integer of one type to another, clamped to the target's range.
template <std::integral To, std::integral From>
constexpr To saturating_from(From v) {
  if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

template <std::integral Int>
constexpr Int saturating_add(Int a, Int b) {
  Int out{};
  if (!__builtin_add_overflow(a, b, &out)) return out;
  if constexpr (std::numeric_limits<Int>::is_signed) {
    return b > 0 ? std::numeric_limits<Int>::max() : std::numeric_limits<Int>::min();
  } else {
    return std::numeric_limits<Int>::max();
  }
}

template <std::integral Int>
constexpr Int saturating_sub(Int a, Int b) {
  Int out{};
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  if constexpr (std::numeric_limits<Int>::is_signed) {
    return b < 0 ? std::numeric_limits<Int>::max() : std::numeric_limits<Int>::min();
  } else {
    return 0;
  }
}

template <std::integral Int>
constexpr Int saturating_mul(Int a, Int b) {
  Int out{};
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  if constexpr (std::numeric_limits<Int>::is_signed) {
    if ((a < 0) != (b < 0)) return std::numeric_limits<Int>::min();
  }
  return std::numeric_limits<Int>::max();
}

}  // namespace quorvane::base
