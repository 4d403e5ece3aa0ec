#pragma once
// The engine's built-in texts (English, Spanish and Portuguese), as FTL sources.

#include <array>
#include <string_view>

namespace quorvane::i18n {

inline constexpr std::array<std::string_view, 3> kBuiltinLocales = {"en", "es", "pt"};

// The FTL source of one built-in locale; empty for any other code.
std::string_view builtin_source(std::string_view code);

}  // namespace quorvane::i18n
