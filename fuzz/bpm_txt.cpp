// "bpm.txt" arrives inside downloaded packs: the readers must accept any bytes.
#include "state/pack.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto levels = kelmoran::pack::level_count(text);
  const auto beats = kelmoran::pack::beat_lengths(text);
  // Whatever the bytes, beat_lengths must give at least one entry and more entries than
  // level_count reports, so even an empty file passes only if a beat comes back.
  if (beats.empty() || levels >= beats.size()) std::abort();
  for (const double b : beats) {
    // Written as !(b > 0.0) so zero and negative lengths fail as well; NaN is already caught by
    // isfinite.
    if (!std::isfinite(b) || !(b > 0.0)) std::abort();
  }
  (void)kelmoran::pack::sort_key(text);
  return 0;
}
