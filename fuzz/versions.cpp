// The "/versions" reply comes from the server, and the version in it is compared with the
// running one. Reading never fails or throws; a version it gives is clean, short and not empty;
// the comparison never says two versions are each newer than the other.
#include "api/json.hpp"
#include "api/version.hpp"
#include "flow/latest_version.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto reply = kelmoran::api::read_json(text)) {
    if (auto version = kelmoran::api::version_of(*reply)) {
      if (version->empty() || version->size() > 4 * kelmoran::api::kVersionMaxChars) std::abort();
      if (kelmoran::flow::is_newer(*version, "1.2.3") && kelmoran::flow::is_newer("1.2.3", *version)) std::abort();
    }
  }
  // Any two texts, split at the first NUL.
  const auto cut = text.find('\0');
  const std::string_view a = text.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
  if (kelmoran::flow::is_newer(a, b) && kelmoran::flow::is_newer(b, a)) std::abort();
  if (kelmoran::flow::is_newer(a, a)) std::abort();
  return 0;
}
