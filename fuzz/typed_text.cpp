// Typed text comes from the window system and input methods: whatever bytes arrive, the input
// state must keep valid UTF-8 without control characters.
#include "input/input.hpp"

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvane::input::Input in(nullptr);
  in.text_input(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(in.text.data());
  auto left = static_cast<utf8proc_ssize_t>(in.text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(p, left, &cp);
    if (n <= 0 || cp < 32 || (cp >= 127 && cp <= 159)) std::abort();
    p += n;
    left -= n;
  }
  return 0;
}
