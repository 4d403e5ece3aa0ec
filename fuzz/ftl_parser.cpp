// Locale files are written by translators and modders: any bytes must parse (into junk at
// worst) and every message must format without crashing, overflowing the stack or blowing up.
#include "i18n/bundle.hpp"
#include "i18n/parser.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::i18n;
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  ParseResult parsed = parse(source);
  for (const auto& e : parsed.errors) (void)debug_string(e);
  auto resource = std::make_shared<const ast::Resource>(std::move(parsed.resource));
  for (const char* lang : {"en", "pt"}) {
    Bundle bundle(*LanguageId::parse(lang));
    (void)bundle.add_resource(resource);
    const ArgMap args = {{"n", Value(1)}, {"name", Value("x")}, {"count", Value(1000000)}};
    for (const auto& entry : resource->body) {
      const auto* m = std::get_if<ast::Message>(&entry);
      if (!m) continue;
      std::vector<std::string> errors;
      if (m->value) (void)bundle.format_pattern(*m->value, &args, errors);
      for (const auto& a : m->attributes) (void)bundle.format_pattern(a.value, nullptr, errors);
    }
  }
  return 0;
}
