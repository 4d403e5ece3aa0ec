/*
 * Builds the spoken text of a control by joining the label, the translated role word, the value
 * and a translated position phrase, each separated by ", ". Any missing part is left out.
 */
#include "menu/describe.hpp"

#include <array>
#include <vector>

namespace quorvane::menu {

// The role code indexes the table directly, so codes from 7 up (kNoRole included) return none and
// describe adds no role word.
std::optional<std::string_view> role_key(std::uint8_t role) {
  static constexpr std::array<std::string_view, 7> kKeys = {
      "role-button", "role-edit", "role-selector", "role-slider", "role-tab", "role-number", "role-checkbox"};
  if (role < kKeys.size()) return kKeys[role];
  return std::nullopt;
}

std::string describe(const i18n::I18n& i18n, std::string_view label, std::uint8_t role,
                     std::optional<std::string_view> value,
                     std::optional<std::pair<std::int64_t, std::int64_t>> position) {
  std::string out(label);
  if (const auto key = role_key(role)) out += ", " + i18n.t(*key);
  if (value) {
    out += ", ";
    out += *value;
  }
  // A position of (1, 4) passes index 2.0 and total 4.0 to "menu-position".
  if (position) {
    // As numbers, so the index after the last representable one cannot overflow.
    const double index = static_cast<double>(position->first) + 1.0;
    const double total = static_cast<double>(position->second);
    out += ", " + i18n.t_args("menu-position", {{"index", index}, {"total", total}});
  }
  return out;
}

}  // namespace quorvane::menu
