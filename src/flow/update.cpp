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
  // The opener is judged by how it ends (xdg-open exits 3 or 4 when no browser took the
  // address), on a background task: the frame never waits for it.
  const auto opened =
      co_await s.background([url] { return platform::open_url_judged(url, platform::kOpenerLimit); });
  if (opened && *opened) co_return;
  const std::string error = opened ? opened->error() : std::string("the opener could not be watched");
  quorvane::log::warn("kelmoran::flow", "update: cannot open {}: {}", url, error);
  const bool copied = co_await s.with([url](quorvane::Ctx& ctx) { return platform::copy_text(ctx.window, url).has_value(); });
  const std::string key = copied ? "update-open-failed-copied" : "update-open-failed";
  co_await ui::ops::read(s, text::tr(key).arg("url", url));
}

}  // namespace kelmoran::flow
