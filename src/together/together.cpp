#include "together/together.hpp"

#include "app/ctx.hpp"
#include "flow/learn.hpp"
#include "log/log.hpp"
#include "state/beat.hpp"
#include "state/pack.hpp"
#include "state/text_checks.hpp"
#include "task.hpp"
#include "together/run.hpp"
#include "together/text.hpp"
#include "ui/ops.hpp"

namespace kelmoran::together {

using kelmoran::text::Text;
using kelmoran::text::tr;
using quorvane::Ctx;
using quorvane::input::KeyCode;
namespace ops = ui::ops;
namespace menu_ = ui::menu;

namespace {

constexpr std::string_view kTarget = "kelmoran::together";
constexpr double kPollEvery = 1.5;
constexpr std::size_t kMaxNameChars = 20;

std::filesystem::path packs_dir_of(Ctx& ctx) { return ctx.state_mut<state::Beat>().packs_dir; }

// Gives the seat up on a worker nobody waits for.
void give_up(lobby::Seat seat) {
  task::spawn([seat = std::move(seat)] { lobby::leave(seat); });
}

menu_::Menu two_player_menu() {
  menu_::Menu m;
  m.title = menu_::Title(tr("t-menu"));
  m.items.push_back(menu_::Item::plain("host", tr("t-host")));
  m.items.push_back(menu_::Item::plain("join", tr("t-join")));
  m.items.push_back(menu_::Item::plain("about", tr("t-about")));
  m.items.push_back(menu_::Item::plain("back", tr("m-back")));
  m.cancel_id = "back";
  return m;
}

menu_::Menu pack_menu(const std::vector<std::pair<std::string, std::uint32_t>>& packs) {
  menu_::Menu m;
  m.title = menu_::Title(tr("t-choose-pack"));
  for (std::size_t i = 0; i < packs.size(); ++i) {
    m.items.push_back(menu_::Item::plain(std::to_string(i), tr("t-pack-entry").arg("pack", packs[i].first).arg("levels", packs[i].second)));
  }
  m.items.push_back(menu_::Item::plain("back", tr("m-back")));
  m.cancel_id = "back";
  return m;
}

}  // namespace

script::Task<bool> practise(script::Script s, std::string pack) {
  co_return co_await flow::learn::learn(s, std::move(pack), true);
}

script::Task<std::string> lobby_name(script::Script s, std::string raw) {
  if (auto clean = text::clean_name(raw)) co_return *clean;
  co_return co_await s.with([](Ctx& ctx) { return tr("t-partner").resolve(ctx.i18n); });
}

script::Task<void> menu(script::Script s) {
  const menu_::Choice choice = co_await ops::menu(s, two_player_menu());
  if (choice.id == "about") {
    (void)co_await ops::read(s, tr("t-explain"));
    co_return;
  }
  if (choice.id != "host" && choice.id != "join") co_return;
  std::optional<std::string> name = co_await ask_name(s);
  if (!name) co_return;
  if (choice.id == "host") {
    co_await host(s, *name);
  } else {
    co_await join(s, *name);
  }
}

script::Task<std::optional<std::string>> ask_name(script::Script s) {
  for (;;) {
    const std::string saved =
        co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().player.togetherName.value_or(std::string()); });
    std::optional<std::string> typed = co_await ops::prompt(s, tr("t-name-label"), saved, tr("t-name-hint"), kMaxNameChars);
    if (!typed) co_return std::nullopt;
    auto clean = text::clean_name(*typed);
    if (!clean) {
      (void)co_await ops::read(s, tr(clean.error()));
      continue;
    }
    co_await s.with([name = *clean](Ctx& ctx) {
      ctx.state_mut<state::Beat>().player.togetherName = name;
      state::save_to(ctx, player::kSaveName);
    });
    co_return *clean;
  }
}

script::Task<std::optional<std::pair<std::string, std::uint64_t>>> pick_pack(script::Script s) {
  const std::filesystem::path packs = co_await s.with([](Ctx& ctx) { return packs_dir_of(ctx); });
  auto listed = co_await s.background([packs] { return pack::playable(packs); });
  const std::vector<std::pair<std::string, std::uint32_t>> list = listed.value_or(std::vector<std::pair<std::string, std::uint32_t>>{});
  if (list.empty()) {
    (void)co_await ops::read(s, tr("t-no-packs"));
    co_return std::nullopt;
  }
  for (;;) {
    const menu_::Choice choice = co_await ops::menu(s, pack_menu(list));
    const std::optional<std::uint64_t> at = state::text::parse_u64(choice.id);
    if (!at || *at >= list.size()) co_return std::nullopt;
    const auto& [name, levels] = list[*at];
    if (co_await practise(s, name)) continue;
    co_return std::make_pair(name, static_cast<std::uint64_t>(levels));
  }
}

script::Task<std::optional<Connected>> connect(script::Script s, lobby::Seat seat, bool is_host) {
  auto link = session::peer_link(peer::Peer::start(std::move(seat), is_host));
  for (;;) {
    co_await s.next_frame();
    std::vector<session::PeerEvent> events = link->events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (std::holds_alternative<peer::Open>(events[i])) {
        co_return Connected{link, std::vector<session::PeerEvent>(events.begin() + static_cast<std::ptrdiff_t>(i) + 1, events.end())};
      }
    }
    for (const auto& e : events) {
      if (std::holds_alternative<peer::Closed>(e) || std::holds_alternative<peer::Failed>(e)) {
        quorvane::log::info(kTarget, "together: connection failed: {}", peer::debug_text(events));
        link->close();
        co_return std::nullopt;
      }
    }
  }
}

script::Task<void> host(script::Script s, std::string name) {
  const std::filesystem::path packs = co_await s.with([](Ctx& ctx) { return packs_dir_of(ctx); });
  auto picked = co_await pick_pack(s);
  if (!picked) co_return;
  const auto [pack, levels] = *picked;
  auto opened = co_await s.background([name, pack, levels] { return lobby::host(name, pack, levels); });
  if (!opened) co_return;
  if (!*opened) {
    (void)co_await ops::read(s, tr("t-host-error").arg("error", opened->error().message));
    co_return;
  }
  const lobby::Seat seat = **opened;
  ops::t(s, tr("t-waiting").arg("pack", pack));
  double next_poll = 0.0;
  std::optional<std::string> peer_name;
  for (;;) {
    co_await s.next_frame();
    const script::Keys keys = s.keys();
    if (keys.is_pressed(KeyCode::Escape) || keys.is_pressed(KeyCode::KeyQ)) {
      give_up(seat);
      co_return;
    }
    if (s.now() < next_poll) continue;
    next_poll = s.now() + kPollEvery;
    auto polled = co_await s.background([seat] { return lobby::get_signal(seat, 0); });
    if (!polled) {
      give_up(seat);
      co_return;
    }
    if (!*polled) {
      give_up(seat);
      (void)co_await ops::read(s, tr("t-host-error").arg("error", polled->error().message));
      co_return;
    }
    if ((*polled)->peer_present) {
      peer_name = (*polled)->peer_name.value_or(std::string());
      break;
    }
  }
  const std::string partner = co_await lobby_name(s, *peer_name);
  ops::t(s, tr("t-connecting").arg("name", partner));
  auto connected = co_await connect(s, seat, true);
  if (!connected) {
    (void)co_await ops::read(s, tr("t-connect-failed"));
    co_return;
  }
  session::Session session(connected->link, true, pack, levels, name, partner, packs);
  co_await session::run(s, session, std::move(connected->events));
}

}  // namespace kelmoran::together
