// The manual and the change list are files in the assets that a player can edit or replace.
// Converting the manual and splitting the list never crash; every line of the list is trimmed
// and not empty.
#include "base/utf8.hpp"
#include "flow/docs.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string page = kelmoran::flow::docs::manual_page("en", "Manual", text);
  if (page.find("</body></html>") == std::string::npos) std::abort();
  for (const auto& line : kelmoran::flow::docs::change_lines(text)) {
    if (line.empty() || quorvane::base::trim_white_space(line) != line) std::abort();
  }
  return 0;
}
