// A save file comes from disk or the clipboard and may be anything: decoding must never crash,
// and whatever decodes must write back to a text that decodes to the same record. The input is
// tried both as a save text and as the JSON inside one, so the tolerant reader gets its share.
#include "state/base64.hpp"
#include "state/player.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(std::string_view text) {
  const auto player = kelmoran::player::Player::decode(text);
  if (!player) return;
  const auto again = player->encode();
  if (!again) std::abort();
  const auto back = kelmoran::player::Player::decode(*again);
  if (!back || !(*back == *player)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  check(kelmoran::state::base64::encode(text));
  return 0;
}
