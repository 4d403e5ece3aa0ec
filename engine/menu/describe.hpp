#pragma once
// The sentence that announces one control of a spoken menu or form:
// label, role word, value, position ("Volume, slider, 0.8, 2 of 4").

#include "i18n/i18n.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::menu {

// Role codes; any code from 7 up has no role word.
enum Role : std::uint8_t {
  kButton = 0,
  kEdit = 1,
  kSelector = 2,
  kSlider = 3,
  kTab = 4,
  kNumber = 5,
  kCheckbox = 6,
  kNoRole = 7,
};

// The message key of a role's word, or none.
std::optional<std::string_view> role_key(std::uint8_t role);

// `position` is (zero-based index, total); it is read as "index + 1 of total".
std::string describe(const i18n::I18n& i18n, std::string_view label, std::uint8_t role,
                     std::optional<std::string_view> value,
                     std::optional<std::pair<std::int64_t, std::int64_t>> position);

}  // namespace quorvane::menu
