#include "api/version.hpp"
#include "app/ctx.hpp"
#include "flow/main_menu.hpp"
#include "log/log.hpp"
#include "platform.hpp"
#include "text.hpp"
#include "ui/ops.hpp"

namespace kelmoran::flow {

script::Task<void> update(script::Script s) {
  const std::string url = api::download_url();
  const auto opened = platform::open_url(url);
  if (opened) co_return;
  quorvane::log::warn("kelmoran::flow", "update: cannot open {}: {}", url, opened.error());
  const bool copied = platform::copy_text(url).has_value();
  const std::string key = copied ? "update-open-failed-copied" : "update-open-failed";
  co_await ui::ops::read(s, text::tr(key).arg("url", url));
}

}  // namespace kelmoran::flow
