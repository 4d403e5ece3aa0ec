// The pack editor reads "bpm.txt" from a folder the player picks, which may hold anything: a file
// of any bytes, a folder or a link in its place. Reading must end, never crash, and keep every
// entry a level needs.
#include "flow/editor_files.hpp"
#include "support/folder_input.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_support::Scratch scratch("editor");
  const auto& folder = scratch.fresh();
  fuzz_support::write_entries(folder, std::string_view(reinterpret_cast<const char*>(data), size));
  const auto read = kelmoran::flow::editor::read_periods_file(folder);
  const auto periods = kelmoran::flow::editor::read_periods(folder);
  // Whatever the file holds, the editor has at least one entry to record over.
  if (periods.empty()) std::abort();
  if (read && *read != periods) std::abort();
  (void)kelmoran::flow::editor::music_levels(folder);
  return 0;
}
