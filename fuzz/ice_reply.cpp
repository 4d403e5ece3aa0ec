// The ICE endpoint's reply comes from the network: reading it as the link does must never crash,
// and every server it gives is a "stun:" or "turn:" address.
#include "api/json.hpp"
#include "together/signalling.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace together = kelmoran::together;
  const auto read = kelmoran::api::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return 0;
  const auto minted = together::peer::minted_list(*read);
  if (!minted) return 0;
  for (const auto& server : *minted) {
    for (const auto& url : server.urls) {
      if (!url.starts_with("stun:") && !url.starts_with("turn:")) std::abort();
    }
  }
  (void)together::peer::stack_ice(*minted);
  return 0;
}
