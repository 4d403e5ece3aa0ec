// Language identifiers come from the names of locale files and from the environment (LANGUAGE,
// LC_ALL, LANG, QUORVANE_LANG). A parsed identifier writes back to text that parses to itself,
// and the game's language choice is always one of its three languages.
#include "flow/boot.hpp"
#include "i18n/langid.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto id = quorvane::i18n::LanguageId::parse(text)) {
    const auto again = quorvane::i18n::LanguageId::parse(id->to_string());
    if (!again || !(*again == *id)) std::abort();
  }
  // As the environment hands it over: a C string.
  const std::uint8_t lang = kelmoran::flow::boot::choose_language(0, text.c_str(), std::nullopt, text);
  if (lang < 1 || lang > 3) std::abort();
  return 0;
}
