#include "flow/shop.hpp"

#include "api/download.hpp"
#include "api/error_text.hpp"
#include "app/ctx.hpp"
#include "base/utf8.hpp"
#include "economy/rewards.hpp"
#include "flow/shop_screen.hpp"
#include "game/play.hpp"
#include "log/log.hpp"
#include "sound.hpp"
#include "state/beat.hpp"
#include "state/pack.hpp"
#include "text.hpp"
#include "ui/ops.hpp"

#include <filesystem>
#include <memory>
#include <unordered_set>

namespace kelmoran::flow::shop {
namespace {

namespace fs = std::filesystem;
using quorvane::Ctx;
using text::tr;
namespace ops = ui::ops;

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
// words, adding that the pack they had is kept only when one of that name was installed; any
// other with the server's reason, or the transfer's in the player's language.
text::Text spoken_error(const api::ApiError& error, bool had_pack) {
  const auto kept = [had_pack](text::Text line) {
    return had_pack ? text::Text::list({std::move(line), tr("download-pack-kept")}, " ") : line;
  };
  switch (error.kind) {
    case api::ErrorKind::PackTooLarge: return kept(tr("download-too-large"));
    case api::ErrorKind::DiskFull: return kept(tr("download-disk-full"));
    case api::ErrorKind::Other: break;
  }
  return tr("download-error").arg("error", api::reason_text(error));
}

// What one download's fetch hands back: the archive, and whether a pack of that name was
// installed before anything was touched (a download or an installation that fails keeps it).
struct Fetched {
  bool had_pack = false;
  tl::expected<fs::path, api::ApiError> archive;
};


// What one pass of the shop reads of the game state before it lists anything.
struct PassStart {
  fs::path packs;
  std::unordered_set<std::string> owned;
  Records records;
  // Where the preview cache goes when the shared temporary folder cannot be used.
  fs::path private_dir;
};

PassStart pass_start(Ctx& ctx) {
  const auto& beat = ctx.state_mut<state::Beat>();
  PassStart out;
  out.packs = beat.packs_dir;
  out.owned.reserve(beat.player.unlocks.size());
  out.records.reserve(beat.player.unlocks.size());
  for (const auto& [name, unlock] : beat.player.unlocks) {
    out.owned.insert(name);
    out.records.emplace_back(name, Mine{unlock.userRating, unlock.win});
  }
  out.private_dir = ctx.storage.path.parent_path();
  return out;
}

// The screen of one pass, built off the frame: merging and ranking a large catalogue takes
// longer than a frame.
struct Prepared {
  std::unique_ptr<ShopScreen> screen;
  std::vector<Entry> downloadable;
};

Prepared prepare(bool mine, const PassStart& start, const std::vector<pack::Installed>& installed,
                 const std::optional<std::vector<api::RemotePack>>& catalogue, script::ResultSlot<Action> slot) {
  Prepared out;
  ShopList list;
  list.mine = mine;
  list.entries = build_entries(mine, installed, [&](const std::string& name) { return start.owned.contains(name); },
                               catalogue);
  if (list.entries.empty()) return out;
  for (const auto& e : list.entries) {
    if (e.downloadable) out.downloadable.push_back(e);
  }
  list.listed_count = list.entries.size();
  list.downloadable_count = out.downloadable.size();
  if (!mine && !out.downloadable.empty()) list.entries.insert(list.entries.begin(), bulk_row());
  list.online = catalogue.has_value();
  list.records = start.records;
  list.packs_dir = start.packs;
  list.mean_rating = mean_rating(catalogue);
  out.screen = std::make_unique<ShopScreen>(std::move(list), std::move(slot), start.private_dir);
  return out;
}

std::optional<player::SavedRun> saved_run(Ctx& ctx) {
  const auto& save = ctx.state_mut<state::Beat>().player.save;
  if (!save.pack) return std::nullopt;
  return save;
}

// Whether the player has the price.
bool can_pay(Ctx& ctx, std::int64_t price) { return ctx.state_mut<state::Beat>().player.kelmcoins >= price; }

}  // namespace

script::Task<bool> download(script::Script s, std::vector<std::string> names, std::chrono::milliseconds timeout) {
  const fs::path packs = co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().packs_dir; });
  bool ok = true;
  const std::size_t total = names.size();
  for (std::size_t i = 0; i < total; ++i) {
    const std::string name = names[i];
    s.t(tr("downloading-pack").arg("current", i + 1).arg("total", total));
    std::optional<api::ApiError> error;
    auto fetched = co_await s.background([packs, name, timeout] {
      const bool had_pack = pack::has_pack(packs, name);
      return Fetched{had_pack, api::fetch_pack(packs, name, timeout)};
    });
    const bool had_pack = fetched && fetched->had_pack;
    if (!fetched) {
      error = api::ApiError{"crashed", 0};
    } else if (!fetched->archive) {
      error = fetched->archive.error();
    } else {
      s.t(tr("extracting"));
      auto installed = co_await s.background(
          [archive = *fetched->archive, packs, name] { return api::install_pack(archive, packs, name); });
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
    co_await ui::ops::read(s, spoken_error(*error, had_pack));
  }
  co_return ok;
}

script::Task<bool> fetch_packs(script::Script s, std::vector<Entry> entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& e : entries) names.push_back(std::move(e.name));
  co_await economy::increase(s, "totalDownloads", static_cast<std::int64_t>(names.size()));
  co_return co_await download(s, std::move(names));
}

script::Task<bool> buy_pack(script::Script s, std::string name, std::int64_t price, std::string question_key) {
  if (!co_await s.with([price](Ctx& ctx) { return can_pay(ctx, price); })) {
    co_await ops::read(s, tr("packno").arg("price", price));
    co_return false;
  }
  if (!co_await ops::question(s, tr(question_key).arg("price", price))) co_return false;
  if (const auto saved = co_await s.with(saved_run)) {
    if (!co_await game::flow::kill_save_question(s, *saved)) co_return false;
  }
  co_await ops::play_wait(s, "buypack");
  // Only a pack that can be played is paid for: its folder may have gone or be damaged since it
  // was listed. Read off the frame.
  const fs::path packs = co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().packs_dir; });
  const auto levels = co_await s.background([packs, name] { return pack::pack_levels(packs, name); });
  if (levels.value_or(0) == 0) {
    co_await ops::read(s, game::missing_pack_text(name));
    co_return false;
  }
  // The coins are checked again where they are taken, so they never go below zero.
  if (!co_await s.with([price](Ctx& ctx) { return can_pay(ctx, price); })) {
    co_await ops::read(s, tr("packno").arg("price", price));
    co_return false;
  }
  // The coins and the pack they buy are saved together, before the loss is told: a game closed
  // during the announcement has either both or neither.
  co_await economy::add_cash(s, 0, price, false, [name](Ctx& ctx) { (void)state::select_pack(ctx, name); });
  co_await s.with([](Ctx& ctx) { state::stop_for_pack(ctx); });
  co_return true;
}

script::Task<void> browse(script::Script s, bool mine) {
  if (mine) {
    if (const auto saved = co_await s.with(saved_run)) {
      if (!co_await game::flow::kill_save_question(s, *saved)) co_return;
    }
  }
  for (;;) {
    const PassStart start = co_await s.with(pass_start);
    auto listed = co_await s.background([packs = start.packs] { return pack::installed(packs); });
    std::vector<pack::Installed> installed = listed ? std::move(*listed) : std::vector<pack::Installed>{};

    std::optional<quorvane::audio::VoiceHandle> tick;
    if (!mine) {
      sound::PlayOpts looping = sound::ui_opts();
      looping.looping = true;
      tick = co_await ops::play_opts(s, "tick", looping);
    }
    std::optional<std::vector<api::RemotePack>> catalogue;
    if (auto fetched = co_await s.background([] { return api::list_packs(); })) {
      if (*fetched) {
        catalogue = std::move(**fetched);
      } else {
        quorvane::log::warn(kTarget, "catalogue: {}", fetched->error().message);
      }
    }
    if (tick) {
      tick->stop();
      (void)co_await ops::play(s, "done");
    }

    auto slot = script::make_slot<Action>();
    auto prepared = co_await s.background(
        [mine, start, installed = std::move(installed), catalogue = std::move(catalogue), slot]() {
          return prepare(mine, start, installed, catalogue, slot);
        });
    if (!prepared || !prepared->screen) {
      co_await ops::read(s, tr("nopacks"));
      co_return;
    }
    const std::vector<Entry> downloadable = std::move(prepared->downloadable);
    const std::optional<Action> chosen = co_await s.show(std::move(prepared->screen), slot);
    const Action action = chosen.value_or(Action{Action::Back{}});

    if (std::holds_alternative<Action::Back>(action.value)) co_return;
    if (std::holds_alternative<Action::DownloadAll>(action.value)) {
      co_await economy::get_ach(s, "bulk", false);
      co_await fetch_packs(s, downloadable);
      continue;
    }
    if (const auto* chosen_packs = std::get_if<Action::Download>(&action.value)) {
      const std::vector<Entry>& entries = chosen_packs->entries;
      const bool ok = co_await fetch_packs(s, entries);
      // A single pack the player did not own is offered for sale once it is installed.
      if (ok && entries.size() == 1 && !start.owned.contains(entries.front().name)) {
        const Entry& e = entries.front();
        if (co_await buy_pack(s, e.name, api::pack_price(e.levels), "pack-downloaded-buy")) co_return;
      }
      continue;
    }
    if (const auto* buy = std::get_if<Action::Buy>(&action.value)) {
      if (co_await buy_pack(s, buy->entry.name, api::pack_price(buy->entry.levels), "packprice")) co_return;
      continue;
    }
    if (const auto* choose = std::get_if<Action::Choose>(&action.value)) {
      co_await s.with([name = choose->entry.name](Ctx& ctx) { state::choose_pack(ctx, name); });
      co_return;
    }
  }
}

}  // namespace kelmoran::flow::shop
