// Packs arrive from servers and from folders the player picks: a pack folder can hold any files,
// folders and links. Listing and loading packs must end (links are never followed), never crash,
// and give only packs with sane figures.
#include "state/pack.hpp"
#include "support/folder_input.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_support::Scratch scratch("packs");
  // Entries are under the packs folder: "Rock/bpm.txt", "Rock/a1.ogg", "Rock/sub/3music.ogg", ...
  const auto& packs = scratch.fresh();
  fuzz_support::write_entries(packs, std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& entry : kelmoran::pack::installed(packs)) {
    if (entry.name.empty() || entry.name.find('/') != std::string::npos) std::abort();
    const auto pack = kelmoran::pack::Pack::load(packs / entry.name);
    if (!pack) continue;
    if (pack->actions > 9) std::abort();
    for (const double b : pack->bpms) {
      if (!std::isfinite(b)) std::abort();
    }
    (void)kelmoran::pack::count_music(pack->dir);
    (void)kelmoran::pack::count_actions(pack->dir);
  }
  for (const auto& [name, levels] : kelmoran::pack::playable(packs)) {
    // Every pack listed can be found again by its name.
    if (levels == 0 || !kelmoran::pack::has_pack(packs, name)) std::abort();
  }
  (void)kelmoran::pack::count_music(packs);
  return 0;
}
