/*
 * Runs the shop screen. The rows stay in build order, and order_ is a permutation of them that
 * sort changes rearrange using keys computed once in the constructor. Each frame, update first
 * advances pending sounds, then handles one input: leave, choose, mark, preview, move, change the
 * sort or type-ahead search. Every outcome goes through finish, which stores one Action in the
 * result slot and sets done_ so the screen pops. A pack's name sound waits for a due time and for
 * the audio library to decode it. A preview is fetched on a background task and polled through
 * preview_rx_. stop_sounds drops both, and runs on every move, sort change, finish and exit.
 */
#include "flow/shop_screen.hpp"

#include "app/ctx.hpp"
#include "base/case.hpp"
#include "base/utf8.hpp"
#include "menu/describe.hpp"
#include "sound.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <numeric>
#include <span>

namespace kelmoran::flow::shop {
namespace {

namespace base = quorvane::base;
using quorvane::Ctx;
using quorvane::Transition;
using quorvane::input::KeyCode;
using text::Text;
using text::tr;

// Lower-cases code point by code point and re-encodes as UTF-8, so typed text and names are
// compared in the same form.
std::string lowered(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) base::append_utf8(out, base::lower(base::next_code_point(s, pos)));
  return out;
}

// The last code point of a non-empty text, as text.
std::string_view last_character(std::string_view s) {
  std::size_t start = s.size();
  while (start > 0) {
    --start;
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence. For "é" (C3 A9), the scan steps back
    // over A9 and stops at C3, returning both bytes.
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  return s.substr(start);
}

void stop_voice(std::optional<quorvane::audio::VoiceHandle>& voice) {
  if (voice) voice->stop();
  voice.reset();
}

}  // namespace

ShopScreen::ShopScreen(ShopList list, script::ResultSlot<Action> result, std::filesystem::path preview_parent)
    : list_(std::move(list)), result_(std::move(result)), preview_parent_(std::move(preview_parent)) {
  // order_ starts as the identity, and the keys are indexed by those same row numbers.
  order_.resize(list_.entries.size());
  std::iota(order_.begin(), order_.end(), 0u);
  keys_ = sort_keys(list_.entries, list_.records, list_.mean_rating);
  lowered_.reserve(list_.entries.size());
  for (const auto& e : list_.entries) lowered_.push_back(lowered(e.name));
  modes_ = sort_modes(list_.mine, list_.online);
  // sort_index_ is 0, which is the name sort.
  resort();
}

std::vector<Entry> ShopScreen::rows() const {
  std::vector<Entry> out;
  out.reserve(order_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) out.push_back(row(i));
  return out;
}

void ShopScreen::on_enter(Ctx& ctx) {
  // The key that opened the shop must not also start a search or move the cursor.
  ctx.input.mute_frames = 1;
  const Text instructions = tr(list_.mine ? "m-browse-instructions" : "m-shop-instructions");
  ctx.speech.send(tr("browse-ready").arg("count", list_.listed_count).arg("instructions", instructions).resolve(ctx.i18n),
                  true);
}

void ShopScreen::on_exit(Ctx&) { stop_sounds(); }

void ShopScreen::stop_sounds() {
  pending_name_.reset();
  // A preview still being fetched is never played; its worker finishes on its own.
  preview_rx_.reset();
  pending_preview_.reset();
  stop_voice(name_voice_);
  stop_voice(preview_voice_);
}

void ShopScreen::finish(Action action) {
  stop_sounds();
  *result_ = std::move(action);
  done_ = true;
}

void ShopScreen::resort() {
  // Must match sort_entries, which keeps a leading bulk row in front.
  const std::size_t skip = !order_.empty() && row(0).bulk ? 1 : 0;
  order_rows(std::span<std::uint32_t>(order_).subspan(skip), keys_, modes_[sort_index_]);
}

Transition ShopScreen::update(Ctx& ctx) {
  if (done_) return Transition::Pop();
  play_pending_name(ctx);
  play_preview(ctx);

  const auto& in = ctx.input;
  if (in.pressed(KeyCode::Escape) || in.pressed(KeyCode::KeyQ)) {
    finish(Action{Action::Back{}});
    return Transition::Pop();
  }
  if (in.enter_pressed) {
    choose();
    // Enter always pops; without a row, choose finishes with Back.
    return Transition::Pop();
  }
  if (in.space_pressed && !list_.mine) {
    // Space does nothing in the owned-pack view, on the bulk row and on packs that cannot be
    // downloaded.
    if (on_row() && row(*cursor_).downloadable && !row(*cursor_).bulk) {
      Entry& e = row(*cursor_);
      e.marked = !e.marked;
      if (e.marked) sound::play(ctx, "ui/selected");
    }
    return Transition::None();
  }
  if (in.tab_pressed) {
    if (on_row() && row(*cursor_).on_server) {
      stop_sounds();
      // The name and folder are copied into the worker. stop_sounds has already dropped any
      // earlier preview receiver.
      preview_rx_ = task::spawn([name = row(*cursor_).name, parent = preview_parent_] {
        return api::fetch_preview(name, api::preview_dir(parent));
      });
    }
    return Transition::None();
  }
  const std::size_t count = order_.size();
  if (in.pressed_or_repeated(KeyCode::ArrowDown)) {
    // Wraps from the last row to the first, and starts at the first row when there is no cursor;
    // with 3 rows, 2 goes to 0.
    if (count > 0) cursor_ = on_row() && *cursor_ + 1 < count ? *cursor_ + 1 : 0;
    announce(ctx);
    return Transition::None();
  }
  if (in.pressed_or_repeated(KeyCode::ArrowUp)) {
    // Without a cursor, Up starts at the last row.
    if (count > 0) cursor_ = on_row() && *cursor_ > 0 ? *cursor_ - 1 : count - 1;
    announce(ctx);
    return Transition::None();
  }
  if (in.home_pressed) {
    if (count > 0) cursor_ = 0;
    announce(ctx);
    return Transition::None();
  }
  if (in.end_pressed) {
    if (count > 0) cursor_ = count - 1;
    announce(ctx);
    return Transition::None();
  }
  const bool right = in.pressed(KeyCode::ArrowRight);
  if (right || in.pressed(KeyCode::ArrowLeft)) {
    change_sort(ctx, right);
    return Transition::None();
  }
  if (!in.text.empty()) {
    search(ctx, in.text);
    announce(ctx);
  }
  return Transition::None();
}

void ShopScreen::play_pending_name(Ctx& ctx) {
  if (!pending_name_ || ctx.time < pending_name_->due) return;
  auto& library = ctx.audio.library;
  // Decoded ahead (announce asked for it); a file still decoding plays as soon as it is ready.
  if (library.is_failed(pending_name_->key)) {
    pending_name_.reset();
    return;
  }
  // Still decoding: the pending name is kept and retried next frame.
  if (!library.is_decoded(pending_name_->key)) return;
  const std::string key = std::move(pending_name_->key);
  pending_name_.reset();
  stop_voice(name_voice_);
  name_voice_ = sound::play(ctx, key);
}

void ShopScreen::play_preview(Ctx& ctx) {
  if (preview_rx_) {
    std::optional<PreviewResult> got;
    const auto state = preview_rx_->try_recv(got);
    // Only Empty means the worker is still running; a result or a closed channel falls through.
    if (state == task::Receiver<PreviewResult>::State::Empty) return;
    preview_rx_.reset();
    // No preview, a failure and a worker that died are all silent.
    if (!got || !*got || !**got) return;
    const std::filesystem::path& path = ***got;
    std::string key = sound::file_name(path);
    // A new fetch replaced the file: forget the copy decoded from the old one.
    ctx.audio.library.register_file(key, path);
    sound::preload(ctx, {key});
    pending_preview_ = std::move(key);
  }
  if (!pending_preview_) return;
  auto& library = ctx.audio.library;
  if (library.is_failed(*pending_preview_)) {
    pending_preview_.reset();
    return;
  }
  if (!library.is_decoded(*pending_preview_)) return;
  stop_voice(preview_voice_);
  preview_voice_ = sound::play(ctx, *pending_preview_);
  pending_preview_.reset();
}

void ShopScreen::change_sort(Ctx& ctx, bool forward) {
  stop_sounds();
  const std::size_t n = modes_.size();
  // Wraps both ways; with 3 modes, going back from 0 gives (0 + 2) % 3 = 2.
  sort_index_ = forward ? (sort_index_ + 1) % n : (sort_index_ + n - 1) % n;
  resort();
  const std::string label = tr(sort_mode_key(modes_[sort_index_])).resolve(ctx.i18n);
  const auto position = std::make_pair(static_cast<std::int64_t>(sort_index_), static_cast<std::int64_t>(n));
  ctx.speech.send(quorvane::menu::describe(ctx.i18n, label, quorvane::menu::kTab, std::nullopt, position), true);
  // Without a cursor, the next Down starts at the top and the next Up at the bottom of the new
  // order.
  cursor_.reset();
}

void ShopScreen::choose() {
  if (!on_row()) {
    finish(Action{Action::Back{}});
    return;
  }
  const Entry& current = row(*cursor_);
  if (list_.mine) {
    finish(Action{Action::Choose{current}});
    return;
  }
  if (current.bulk) {
    finish(Action{Action::DownloadAll{}});
    return;
  }
  // Marked rows take precedence over the cursor row, which is only included if it is itself
  // marked.
  std::vector<Entry> marked;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (row(i).marked) marked.push_back(row(i));
  }
  if (!marked.empty()) {
    finish(Action{Action::Download{std::move(marked)}});
  } else if (current.downloadable) {
    finish(Action{Action::Download{{current}}});
  } else {
    // In the shop, a row that cannot be downloaded is an installed pack with no update and no
    // record, so it is sold.
    finish(Action{Action::Buy{current}});
  }
}

void ShopScreen::search(Ctx& ctx, std::string_view typed) {
  // A pause longer than kSearchPause starts a fresh search.
  if (!search_time_ || ctx.time - *search_time_ > kSearchPause) search_text_.clear();
  search_time_ = ctx.time;
  search_text_ += lowered(typed);
  const auto find = [&](std::string_view prefix) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (row(i).bulk) continue;
      // Rows are searched in list order from the top; lowered_ is indexed by row number.
      if (std::string_view(lowered_[order_[i]]).starts_with(prefix)) return i;
    }
    return std::nullopt;
  };
  if (const auto found = find(search_text_)) {
    cursor_ = found;
    return;
  }
  std::size_t characters = 0;
  // Counts the code points of the search text. If "ab" matches nothing, the search restarts with
  // just the last character typed, "b".
  for (std::size_t pos = 0; pos < search_text_.size(); ++characters) (void)base::next_code_point(search_text_, pos);
  // A failed one-character search leaves the cursor where it was.
  if (characters > 1) {
    search_text_ = lowered(last_character(typed));
    if (const auto found = find(search_text_)) cursor_ = found;
  }
}

void ShopScreen::announce(Ctx& ctx) {
  stop_sounds();
  if (!on_row()) return;
  const Entry& e = row(*cursor_);
  if (e.marked) sound::play(ctx, "ui/selected");
  if (e.bulk) {
    ctx.speech.send(tr("m-shop-download-all").arg("count", list_.downloadable_count).resolve(ctx.i18n), true);
    return;
  }
  std::vector<Text> parts;
  parts.push_back(Text::raw(e.name + "."));
  parts.push_back(tr("pack-levels").arg("count", e.levels));
  if (e.downloadable) {
    parts.push_back(tr(e.installed ? "pack-update" : "pack-not-downloaded"));
  } else if (!list_.mine) {
    // Only rows without a download reach this in the shop; their price comes from their level
    // count.
    parts.push_back(tr("pack-cost").arg("price", api::pack_price(e.levels)));
  }
  if (list_.online) {
    // A single vote gets its own wording.
    if (e.rating && e.votes == 1) {
      parts.push_back(tr("pack-rating1-user").arg("rating", fmt::format("{:.2f}", *e.rating)));
    } else if (e.rating) {
      parts.push_back(tr("pack-rating").arg("rating", fmt::format("{:.2f}", *e.rating)).arg("votes", e.votes));
    } else {
      parts.push_back(tr("pack-no-rating"));
    }
  }
  if (list_.mine) {
    // The keys are indexed by row number, not by position in the list.
    const auto your = keys_.your_rating[order_[*cursor_]];
    parts.push_back(your >= 0 ? tr("your-rating").arg("rating", your) : tr("your-rating-none"));
  }
  ctx.speech.send(Text::list(std::move(parts), " ").resolve(ctx.i18n), true);
  // Only installed packs have a folder to look for a name sound in; without one, nothing is
  // queued.
  if (e.installed) {
    // Registered and decoded now, so it starts on time if the cursor stays.
    if (auto key = sound::file(ctx, list_.packs_dir / e.name, "name")) {
      sound::preload(ctx, {*key});
      pending_name_ = PendingName{ctx.time + kNameSoundDelay, std::move(*key)};
    }
  }
}

}  // namespace kelmoran::flow::shop
