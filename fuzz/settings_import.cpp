// A pasted save comes from the clipboard and may be anything: reading it and normalising the
// record as a loaded save is must never crash, and what it accepts writes back to a save that
// reads again.
#include "flow/settings.hpp"
#include "state/base64.hpp"
#include "state/beat.hpp"
#include "state/player.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(const std::string& text) {
  auto imported = kelmoran::flow::settings::decode_import(text, kelmoran::player::kMaxSaveBytes);
  if (!imported) return;
  kelmoran::state::normalise_player(*imported);
  const auto again = imported->encode();
  if (!again || !kelmoran::player::Player::decode(*again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(text);
  check(kelmoran::state::base64::encode(text));
  return 0;
}
