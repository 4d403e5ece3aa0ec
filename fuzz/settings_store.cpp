// The settings store is a file the player (or an editor, or a crash) may leave in any state.
#include "settings/settings.hpp"
#include "storage/storage.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto values = quorvane::storage::parse_store(text);
  if (!values) return 0;
  quorvane::storage::Storage store;  // in memory: nothing touches the disk
  for (const auto& [key, value] : values->items()) store.put(key, value);
  (void)store.get("packDirectory");
  (void)store.get("fallbackSavePath");

  auto settings = quorvane::settings::Settings::with_engine_defaults({});
  settings.load(store);
  settings.register_(quorvane::settings::SettingDef::choice("language", {"en", "es", "pt"}, ""));
  quorvane::settings::apply(settings, {[](std::string, float, float) {}, [](const std::string&) { return true; },
                                       [](std::string) {}});
  settings.save(store);
  (void)store.values.dump(2, ' ', false, quorvane::storage::Json::error_handler_t::replace);
  return 0;
}
