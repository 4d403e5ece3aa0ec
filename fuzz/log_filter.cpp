// The log filter reads an environment variable the user sets by hand.
#include "log/log.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto filter = quorvane::log::Filter::parse(text);
  (void)filter.level_for("quorvane::audio::engine");
  return 0;
}
