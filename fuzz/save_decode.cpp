// A save file comes from disk or the clipboard and may be anything: decoding must never crash,
// and whatever decodes must write back to a text that decodes to the same record, the JSON text
// written straight from the record being the one the library writes from its tree. The input is
// tried both as a save text and as the JSON inside one, so the tolerant reader gets its share;
// as JSON, the record read must be the one the JSON library's own ordered tree gives.
#include "base/utf8.hpp"
#include "state/base64.hpp"
#include "state/player.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void check(std::string_view text) {
  const auto player = kelmoran::player::Player::decode(text);
  if (!player) return;
  const auto written = kelmoran::player::to_json_text(*player);
  if (!written || *written != player->to_json().dump(-1, ' ', false, kelmoran::player::Json::error_handler_t::replace)) {
    std::abort();
  }
  const auto again = player->encode();
  if (!again) std::abort();
  const auto back = kelmoran::player::Player::decode(*again);
  if (!back || !(*back == *player)) std::abort();
}

// The save's reader against the library's parse of the same text (each byte a Latin-1 character,
// as the reader takes it). Small inputs only, where the library's recursion is harmless.
void same_as_library(std::string_view bytes) {
  if (bytes.size() > 4096) return;
  const auto player = kelmoran::player::Player::decode(kelmoran::state::base64::encode(bytes));
  if (!player && player.error() == "the save nests too deeply") return;
  std::string json;
  for (const char b : bytes) quorvane::base::append_utf8(json, static_cast<unsigned char>(b));
  std::optional<kelmoran::player::Player> expected;
  try {
    const auto tree = kelmoran::player::Json::parse(json);
    if (tree.is_object()) expected = kelmoran::player::Player::from_json(tree);
  } catch (const std::exception&) {
  }
  if (player.has_value() != expected.has_value()) std::abort();
  if (player && !(*player == *expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  check(kelmoran::state::base64::encode(text));
  same_as_library(text);
  return 0;
}
