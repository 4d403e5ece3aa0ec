// A save file comes from disk or the clipboard and may be anything: decoding must never crash,
// and whatever decodes must write back to a text that decodes to the same record.
#include "state/player.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto player = kelmoran::player::Player::decode(text);
  if (!player) return 0;
  const auto again = player->encode();
  if (!again) std::abort();
  const auto back = kelmoran::player::Player::decode(*again);
  if (!back || !(*back == *player)) std::abort();
  return 0;
}
