/*
 * Builds the default log filter, puts it in the environment only when the variable is unset,
 * installs the logger from the two variables, and gives the engine configuration.
 */
#include "config.hpp"

#include "log/log.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace kelmoran {

std::string default_log_filter() {
  std::string filter = "info";
  filter += fmt::format(",{}=error", kWebrtcLogTarget);
  // For each layer the filter gets ",<webrtc target>::<layer>=error", after the target's own entry
  // and before the decoders' ",<decoder target>=warn".
  for (const char* layer : {"ice", "sctp", "dtls", "srtp", "mdns", "turn", "stun"}) {
    filter += fmt::format(",{}::{}=error", kWebrtcLogTarget, layer);
  }
  filter += fmt::format(",{}=warn", kDecoderLogTarget);
  return filter;
}

void default_log_filter_env() {
  if (std::getenv(kLogFilterVar) == nullptr) setenv(kLogFilterVar, default_log_filter().c_str(), 1);
}

void install_logging() {
  // With the variable unset, the filter here is plain "info", not default_log_filter(), so
  // default_log_filter_env must run first for the quiet layers.
  const char* filter = std::getenv(kLogFilterVar);
  (void)quorvane::log::install(quorvane::log::Filter::parse(filter != nullptr ? filter : "info"),
                               quorvane::log::parse_style(std::getenv(kLogStyleVar)));
}

quorvane::AppConfig config() {
  quorvane::AppConfig c("kelmoran", "Kelmoran");
  c.version = "2026.10.7";
#ifdef KELMORAN_DEV_ASSETS_DIR
  // Development builds find the checkout's assets even when started from elsewhere.
  c.assets_dir = std::filesystem::path(KELMORAN_DEV_ASSETS_DIR);
#endif
  c.fps = 240;
  c.lazy_sounds = true;
  c.speak_title = false;
  return c;
}

}  // namespace kelmoran
