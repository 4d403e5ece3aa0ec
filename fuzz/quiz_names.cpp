// Pack names come from the save, which an import can fill with anything: folding one for the
// music quiz must end, never crash, and give only ASCII letters and digits, the same each time.
#include "minis/quiz_scan.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string folded = kelmoran::minis::quiz::normalise(name);
  for (const char c : folded) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) std::abort();
  }
  if (kelmoran::minis::quiz::normalise(name) != folded) std::abort();
  return 0;
}
