/*
 * Compares dotted version texts number by number for the main menu's update notice, and hands on
 * the newest version text that api::latest_version gives.
 */
#include "flow/latest_version.hpp"

#include "api/version.hpp"
#include "base/utf8.hpp"
#include "state/text_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kelmoran::flow {
namespace {

// One part of a version: a decimal number after an optional "+"; anything else (empty, letters,
// too large) counts as 0.
std::uint64_t part_value(std::string_view part) { return state::text::parse_u64(part).value_or(0); }

// There is always at least one part: "" gives {0}, "1." gives {1, 0}, and "1.10.3" gives {1, 10,
// 3}.
std::vector<std::uint64_t> parts(std::string_view version) {
  version = quorvane::base::trim_white_space(version);
  std::vector<std::uint64_t> out;
  for (;;) {
    const auto dot = version.find('.');
    out.push_back(part_value(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

bool is_newer(std::string_view a, std::string_view b) {
  const auto pa = parts(a);
  const auto pb = parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0;
    const std::uint64_t y = i < pb.size() ? pb[i] : 0;
    // Example: "1.10" against "1.9.5" stops at 10 > 9 and gives true; "2.0" against "2" never
    // differs, so it gives false.
    if (x != y) return x > y;
  }
  return false;
}

std::optional<std::string> latest_version_text() {
  auto version = api::latest_version();
  if (!version) return std::nullopt;
  return std::move(*version);
}

}  // namespace kelmoran::flow
