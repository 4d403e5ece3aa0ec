/*
 * make_ctx builds an engine context with audio in manual mode at 48000 Hz, speech enabled, no
 * input device, the game's locales from the source tree set to the chosen language, engine-default
 * settings and a default storage. LogRecords, while it lives, turns logging up to trace and sends
 * every record into a vector guarded by a mutex; its destructor removes the sink and sets the
 * filter back to info. The sink and filter are set through process-wide calls, so a second
 * LogRecords would replace the first's sink.
 */
#pragma once
// A small engine context for tests of the spoken interface: silent audio the test advances,
// a speech transcript, the game's own locales, in-memory settings and store, and the log
// records collected at every level.

#include "app/ctx.hpp"
#include "log/log.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ui_test {

inline quorvane::Ctx make_ctx(std::string_view lang = "en") {
  auto i18n = quorvane::i18n::I18n::load(std::filesystem::path(KELMORAN_SOURCE_DIR) / "assets" / "locales", "en");
  i18n.set_locale(lang);
  return quorvane::Ctx(quorvane::audio::Audio::with_rate(quorvane::audio::AudioMode::Manual, 48000), quorvane::speech::Speech::with_enabled(true, false),
                       quorvane::input::Input(nullptr), std::move(i18n),
                       quorvane::settings::Settings::with_engine_defaults({}), quorvane::storage::Storage(), "kelmoran",
                       "test", std::filesystem::path(KELMORAN_SOURCE_DIR) / "assets");
}

class LogRecords {
public:
  // The sink captures its own share of the records, so the lambda never points into this object.
  LogRecords() : shared_(std::make_shared<Shared>()) {
    quorvane::log::set_filter(quorvane::log::Filter::parse("trace"));
    // Records may be logged from any thread, hence the lock here and in both readers.
    quorvane::log::set_sink([s = shared_](const quorvane::log::Record& r) {
      std::lock_guard lock(s->mutex);
      s->records.push_back(r);
    });
  }
  ~LogRecords() {
    quorvane::log::set_sink(nullptr);
    quorvane::log::set_filter(quorvane::log::Filter::parse("info"));
  }
  LogRecords(const LogRecords&) = delete;
  LogRecords& operator=(const LogRecords&) = delete;

  // Both target and message must match exactly.
  bool has(std::string_view target, std::string_view message) const {
    std::lock_guard lock(shared_->mutex);
    return std::any_of(shared_->records.begin(), shared_->records.end(),
                       [&](const auto& r) { return r.target == target && r.message == message; });
  }
  // Counts records whose message contains the fragment, whatever their target.
  std::size_t count_containing(std::string_view fragment) const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<std::size_t>(std::count_if(shared_->records.begin(), shared_->records.end(), [&](const auto& r) {
      return r.message.find(fragment) != std::string::npos;
    }));
  }

private:
  struct Shared {
    std::mutex mutex;
    std::vector<quorvane::log::Record> records;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace ui_test
