/*
 * Turns seconds into localised words, largest unit first: each unit takes as many whole lengths as
 * fit and passes the rest down, and a unit that fits zero times is left out.
 */
#include "game/text_words.hpp"

#include "game/judging.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace kelmoran::game::words {

std::string duration(quorvane::Ctx& ctx, double seconds) {
  static constexpr std::array<std::pair<const char*, double>, 7> kUnits = {{
      {"duration-years", 31557600.0},
      {"duration-months", 2629800.0},
      {"duration-weeks", 604800.0},
      {"duration-days", 86400.0},
      {"duration-hours", 3600.0},
      {"duration-minutes", 60.0},
      {"duration-seconds", 1.0},
  }};
  // Negative input counts as zero and fractions round to the nearest second, so 90.4 becomes 90
  // and reads as 1 minute, then 30 seconds.
  double s = std::round(std::fmax(seconds, 0.0));
  if (std::isnan(s)) s = 0.0;
  std::string out;
  for (const auto& [key, length] : kUnits) {
    const double n = std::floor(s / length);
    if (n < 1.0) continue;
    if (!out.empty()) out += ", ";
    out += ctx.i18n.t_args(key, {{"n", n}});
    s -= n * length;
  }
  // Below half a second nothing was written, so zero seconds is read out.
  if (out.empty()) out = ctx.i18n.t_args("duration-seconds", {{"n", 0.0}});
  return out;
}

}  // namespace kelmoran::game::words
