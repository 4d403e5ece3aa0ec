// A partner's stage cues arrive as JSON over the peer link, read as ordered or as plain JSON.
// Whatever they hold, reading one either fails cleanly or gives a cue that writes back and reads
// again to the same cue, with either reader.
#include "game/cue.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Finite floats compare equal after a round trip; NaN and infinities are written as null.
bool all_finite(const kelmoran::game::stage::Cue& cue) {
  using namespace kelmoran::game::stage;
  return std::visit(
      [](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, CuePlay>) return std::isfinite(c.rate) && std::isfinite(c.gain);
        if constexpr (std::is_same_v<T, CueStop>) return static_cast<bool>(std::isfinite(c.fade));
        if constexpr (std::is_same_v<T, CueRate>) return std::isfinite(c.rate) && std::isfinite(c.ramp);
        if constexpr (std::is_same_v<T, CueGain>) return std::isfinite(c.gain) && std::isfinite(c.ramp);
        return true;
      },
      cue.value);
}

}  // namespace

template <typename Json>
void check(std::string_view text) {
  // Deeply nested input is refused while parsing, as the session's reader does.
  const auto bounded = [](int depth, typename Json::parse_event_t, Json&) { return depth <= 64; };
  const auto j = Json::parse(text, bounded, false);
  if (j.is_discarded()) return;
  const auto cue = kelmoran::game::stage::Cue::deserialize(j);
  if (!cue) return;
  const auto written = cue->serialize();
  (void)written.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (all_finite(*cue)) {
    const auto again = kelmoran::game::stage::Cue::deserialize(written);
    if (!again || !(*again == *cue)) std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<nlohmann::ordered_json>(text);
  check<nlohmann::json>(text);
  return 0;
}
