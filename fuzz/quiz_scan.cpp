// The music quiz scans the installed packs the save names: folders of any files and links, and
// names that may collide once folded. The scan must end, never crash, and group every pack it
// was given into a class whose representative is one of the names given.
#include "minis/quiz_scan.hpp"
#include "support/folder_input.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_support::Scratch scratch("quiz");
  const auto& packs = scratch.fresh();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line names the packs the save lists ("name:level" separated by "|"); the rest is
  // the packs folder.
  const std::size_t line_end = input.find('\n');
  const std::string_view listed = input.substr(0, line_end);
  fuzz_support::write_entries(packs, line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1));
  std::vector<std::pair<std::string, std::int64_t>> named;
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at <= listed.size() && named.size() < 64) {
    const std::size_t bar = std::min(listed.find('|', at), listed.size());
    const std::string_view item = listed.substr(at, bar - at);
    const std::size_t colon = item.rfind(':');
    std::int64_t level = 3;
    if (colon != std::string_view::npos) {
      level = 0;
      for (const char c : item.substr(colon + 1)) {
        if (c >= '0' && c <= '9' && level < 1'000'000'000) level = level * 10 + (c - '0');
      }
    }
    named.emplace_back(std::string(item.substr(0, colon)), level);
    names.emplace_back(item.substr(0, colon));
    at = bar + 1;
  }
  const auto scan = kelmoran::minis::quiz::scan(packs, named);
  for (const auto& [name, root] : scan.classes) {
    if (std::find(names.begin(), names.end(), root) == names.end()) std::abort();
  }
  for (const auto& song : scan.songs) {
    if (std::find(names.begin(), names.end(), song.pack) == names.end()) std::abort();
  }
  (void)kelmoran::minis::quiz::pack_classes(packs, names);
  return 0;
}
