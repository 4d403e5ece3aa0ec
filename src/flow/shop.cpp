#include "flow/shop.hpp"

#include "api/download.hpp"
#include "app/ctx.hpp"
#include "log/log.hpp"
#include "sound.hpp"
#include "state/beat.hpp"
#include "base/utf8.hpp"
#include "text.hpp"
#include "ui/ops.hpp"

#include <filesystem>

namespace kelmoran::flow::shop {
namespace {

namespace fs = std::filesystem;
using quorvane::Ctx;
using text::tr;

constexpr std::string_view kTarget = "kelmoran::flow::shop";

// Forgets the decoded sounds of a pack that was just replaced, so the new files are decoded
// on their next use instead of the old pack's being played.
void evict_pack_sounds(Ctx& ctx, const fs::path& folder) {
  const std::string prefix = sound::file_name(folder / "x");
  const std::string_view under(prefix.data(), prefix.size() - 1);  // "<folder>/"
  for (const auto& name : ctx.audio.library.names()) {
    if (name.rfind(under, 0) == 0) ctx.audio.library.evict(name);
  }
}

// What the player hears of a failed download: the failures the game itself stopped, in their own
// words; any other with the server's or the system's reason.
text::Text spoken_error(const api::ApiError& error) {
  switch (error.kind) {
    case api::ErrorKind::PackTooLarge: return tr("download-too-large");
    case api::ErrorKind::DiskFull: return tr("download-disk-full");
    case api::ErrorKind::Other: break;
  }
  return tr("download-error").arg("error", error.message);
}

}  // namespace

script::Task<bool> download(script::Script s, std::vector<std::string> names) {
  const fs::path packs = co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().packs_dir; });
  bool ok = true;
  const std::size_t total = names.size();
  for (std::size_t i = 0; i < total; ++i) {
    const std::string name = names[i];
    s.t(tr("downloading-pack").arg("current", i + 1).arg("total", total));
    std::optional<api::ApiError> error;
    auto fetched = co_await s.background([packs, name] { return api::fetch_pack(packs, name); });
    if (!fetched) {
      error = api::ApiError{"crashed", 0};
    } else if (!*fetched) {
      error = fetched->error();
    } else {
      s.t(tr("extracting"));
      auto installed = co_await s.background(
          [archive = **fetched, packs, name] { return api::install_pack(archive, packs, name); });
      if (!installed) {
        error = api::ApiError{"crashed", 0};
      } else if (!*installed) {
        error = installed->error();
      }
    }
    if (!error) {
      co_await s.with([folder = packs / name](Ctx& ctx) { evict_pack_sounds(ctx, folder); });
      (void)co_await ui::ops::play(s, "test");
      continue;
    }
    quorvane::log::warn(kTarget, "download {}: {}", quorvane::base::utf8_lossy(name), error->message);
    ok = false;
    co_await ui::ops::read(s, spoken_error(*error));
  }
  co_return ok;
}

}  // namespace kelmoran::flow::shop
