/*
 * Turns the steady clock into seconds since its first reading, the origin kept in a function-local
 * static that all threads share.
 */
#include "clock.hpp"

#include <chrono>

namespace kelmoran {
namespace {

using Steady = std::chrono::steady_clock;

Steady::time_point origin() {
  static const Steady::time_point value = Steady::now();  // thread-safe one-time initialisation
  return value;
}

}  // namespace

double clock() {
  const auto start = origin();
  const auto now = Steady::now();
  // A reading before the origin gives 0, never a negative time.
  if (now < start) return 0.0;
  return std::chrono::duration<double>(now - start).count();
}

}  // namespace kelmoran
