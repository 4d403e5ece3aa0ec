// The catalogue arrives from the server: whatever it holds, reading it must end in a list of
// usable entries or an error, never a crash, and every name kept must be usable as a folder. The
// fast reader and the JSON library judge alike whether the reply is JSON at all.
#include "api/catalogue.hpp"
#include "api/json.hpp"
#include "api/pack_name.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto packs = kelmoran::api::read_catalogue(body);
  const bool json = kelmoran::api::check_json(body, kelmoran::api::kCatalogueMaxBytes).has_value();
  if (!packs) {
    if (packs.error().message.empty() || packs.error().status != 0) std::abort();
    // Refused as malformed where the library finds nothing wrong.
    if (packs.error().message.starts_with("the JSON could not be read")) std::abort();
    return 0;
  }
  if (!json) std::abort();
  if (packs->size() > kelmoran::api::kCatalogueMaxEntries) std::abort();
  for (const auto& p : *packs) {
    if (!kelmoran::api::safe_pack_name(p.name)) std::abort();
    if (p.rating && !std::isfinite(*p.rating)) std::abort();
    if (kelmoran::api::pack_price(p.levels) < 0) std::abort();
  }
  return 0;
}
