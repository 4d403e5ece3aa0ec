// At start the game picks its save from the packs folder and the fallback folder: main saves,
// backups and temporaries of any bytes, folders or links where files should be, files over the
// size bound. Choosing must end, never crash, and never lose a file that might still be
// recovered: a damaged main save is set aside under a name that is there afterwards.
#include "state/save.hpp"
#include "support/folder_input.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static fuzz_support::Scratch scratch("save");
  const auto& root = scratch.fresh();
  // Entries named "main/..." land in the packs folder, "fallback/..." in the fallback folder.
  fuzz_support::write_entries(root, std::string_view(reinterpret_cast<const char*>(data), size));
  const fs::path dir = root / "main";
  const fs::path fallback = root / "fallback";

  const auto loaded = kelmoran::player::load(dir, fallback);
  if (loaded.player && loaded.path.empty()) std::abort();

  const auto start = kelmoran::player::startup_load(dir, fallback);
  using Kind = kelmoran::player::StartupLoad::Kind;
  if ((start.kind == Kind::Loaded) != start.player.has_value()) std::abort();
  if (!start.set_aside.empty()) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir / start.set_aside, ec))) std::abort();
  }
  return 0;
}
