/*
 * Runs the pack editor's screens as coroutines on the frame. `open` asks for a folder on a
 * background task, checks its sound files and hands it to `edit`. `edit` builds a menu from the
 * folder's music and "bpm.txt" and starts the recorder, the upload or playing the pack. The
 * recorder plays each level's music and times Space taps against a clock that `set_clock` can
 * replace. Ten intervals become a period, which is then beeped until Enter accepts it or Space
 * taps the level again. Disk work, the picker and the upload run on background tasks, and a
 * background task that yields nothing is said as "crashed".
 */
#include "flow/editor.hpp"

#include "api/error_text.hpp"
#include "api/upload.hpp"
#include "app/ctx.hpp"
#include "log/log.hpp"
#include "flow/editor_files.hpp"
#include "platform.hpp"
#include "state/beat.hpp"
#include "ui/ops.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace kelmoran::flow::editor {

namespace {

namespace fs = std::filesystem;
namespace ops = ui::ops;

constexpr std::string_view kTarget = "kelmoran::flow::editor";
using quorvane::Ctx;
using quorvane::audio::PlayOpts;
using quorvane::audio::VoiceHandle;
using script::KeyCode;
using text::Arg;
using text::tr;

// A key with no recorded press age is timed at the snapshot's clock. A negative age counts as
// zero, so a press is never placed after the snapshot.
double snapshot_press_time(const script::Keys& keys, KeyCode key) {
  const auto age = keys.press_ages.find(key);
  const double seconds = age == keys.press_ages.end() ? 0.0 : std::fmax(static_cast<double>(age->second), 0.0);
  return keys.clock - seconds;
}

// One Clock for the whole program, built on first use. `set_clock` replaces it, and each empty
// member falls back to the snapshot's times on its own.
Clock& clock_seam() {
  static Clock clock;
  return clock;
}

double press_time(const script::Keys& keys, KeyCode key) {
  const Clock& c = clock_seam();
  return c.press_time ? c.press_time(keys, key) : snapshot_press_time(keys, key);
}

double now(const script::Keys& keys) {
  const Clock& c = clock_seam();
  return c.now ? c.now(keys) : keys.clock;
}

// Looping keeps the level's music going however long the player takes to tap ten times or to
// confirm.
PlayOpts music_opts() {
  PlayOpts opts;
  opts.looping = true;
  opts.gain = 0.5f;
  opts.rate = 1.0f;
  opts.bus = "sfx";
  return opts;
}

// "level<n>": n as an unsigned decimal number (a leading "+" allowed); 1 when it is none.
std::uint32_t level_of(std::string_view id) {
  // "level12" gives 12 and "level+3" gives 3, while "level" or "level2x" give 1. Callers pass only
  // ids starting with "level", so the substring never starts past the end.
  std::string_view digits = id.substr(std::string_view("level").size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 1;
  return n;
}

// Read fresh from the folder before the menu is shown: the levels the music supports and the
// "bpm.txt" entries, entry 0 included.
struct FolderState {
  std::uint32_t levels = 3;
  std::vector<std::string> periods;
};

ui::menu::Menu editor_menu(const FolderState& state) {
  using ui::menu::Item;
  ui::menu::Menu m;
  m.title = ui::menu::Title(tr("m-select-edit"));
  m.items.push_back(Item::plain("tutorial", tr("m-pack-tut")));
  m.items.push_back(Item::plain("play", tr("play-pack")));
  m.items.push_back(Item::plain("upload", tr("m-upload")));
  m.items.push_back(Item::plain("over", tr("start-over")));
  const auto entries = static_cast<std::uint64_t>(state.periods.size());
  // Continue is offered while some level up to the last is unrecorded. With entries
  // {"0","500","480"} and 3 levels it is labelled level 3; with four entries it is not offered.
  if (entries <= state.levels) {
    m.items.push_back(Item::plain("continue", tr("cont-pack").arg("level", Arg::number(entries))));
  }
  // One item per recorded level, from 1 to entries-1. Entry 0 times no level and gets no item.
  for (std::uint64_t n = 1; n < entries; ++n) {
    m.items.push_back(Item::plain(fmt::format("level{}", n), tr("level").arg("level", Arg::number(n))));
  }
  m.items.push_back(Item::plain("back", tr("m-back")));
  m.cancel_id = "back";
  return m;
}

bool quit_pressed(const script::Keys& keys) { return keys.is_pressed(KeyCode::Escape) || keys.is_pressed(KeyCode::KeyQ); }

bool enter_pressed(const script::Keys& keys) {
  return keys.is_pressed(KeyCode::Enter) || keys.is_pressed(KeyCode::NumpadEnter);
}

}  // namespace

void set_clock(Clock clock) { clock_seam() = std::move(clock); }

std::optional<std::int64_t> period_of(const std::vector<std::int64_t>& intervals) {
  if (intervals.size() < 10) return std::nullopt;
  // The first interval runs from the start of the music, not from a beat: it is never used.
  double sum = 0.0;
  for (std::size_t i = 1; i < intervals.size(); ++i) sum += static_cast<double>(intervals[i]);
  // Example: ten intervals, the first 3000 and nine of 500, give 4500 / 9 = 500. The floor of 1
  // keeps a period of 0 ms from being stored, even when every tap lands in the same millisecond.
  const double mean = std::floor(sum / static_cast<double>(intervals.size() - 1));
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(mean));
}

script::Task<void> open(script::Script s) {
  struct Ask {
    std::string title;
    fs::path start;
  };
  Ask ask = co_await s.with([](Ctx& ctx) {
    return Ask{tr("select-pack").resolve(ctx.i18n), ctx.state_mut<state::Beat>().packs_dir};
  });
  // The picker is another program: the frames go on while the player chooses.
  auto picked = co_await s.background([ask] { return platform::pick_folder(ask.title, ask.start); });
  // The editor does not open when the background task yields nothing or the picker returns no
  // folder.
  if (!picked || !*picked) co_return;
  const fs::path folder = **picked;
  co_await s.sleep(0.5);

  struct Missing {
    std::vector<std::string> required;
    std::vector<std::string> optional;
  };
  auto missing = co_await s.background([folder] {
    return Missing{missing_list(folder, kRequiredFiles), missing_list(folder, kOptionalFiles)};
  });
  if (!missing) co_return;
  // Any missing required file ends the editor here with its report. Missing optional files are
  // only reported before the menu opens.
  if (!missing->required.empty()) {
    (void)co_await ops::read(s, file_report("missing-files", missing->required));
    co_return;
  }
  if (!missing->optional.empty()) (void)co_await ops::read(s, file_report("missing-optional", missing->optional));
  co_await edit(s, folder);
}

script::Task<void> edit(script::Script s, fs::path folder) {
  for (;;) {
    auto state = co_await s.background([folder] { return FolderState{music_levels(folder), read_periods(folder)}; });
    if (!state) co_return;
    const ui::menu::Choice choice = co_await ops::menu(s, editor_menu(*state));
    // Only the tutorial shows the menu again. Every other choice runs its action once, and then
    // the editor returns at the end of the loop body.
    if (choice.id == "tutorial") {
      (void)co_await ops::read(s, tr("packtut"));
      continue;
    }
    if (choice.id == "play") {
      co_await play(s, folder);
    } else if (choice.id == "over") {
      co_await record(s, folder, state->periods, 1, state->levels);
    } else if (choice.id == "continue") {
      // Recording starts at the first level past the last entry. With entries {"0","500"} it
      // records from level 2 up to the last level the music supports.
      co_await record(s, folder, state->periods, static_cast<std::uint32_t>(state->periods.size()), state->levels);
    } else if (choice.id.starts_with("level")) {
      const std::uint32_t n = level_of(choice.id);
      // A level item records that one level again and nothing else.
      co_await record(s, folder, state->periods, n, n);
    } else if (choice.id == "upload") {
      co_await upload(s, folder);
    }
    co_return;  // "back", or the menu ended without a choice
  }
}

script::Task<void> record(script::Script s, fs::path folder, std::vector<std::string> periods, std::uint32_t from,
                          std::uint32_t to) {
  // Level 0 is never recorded. When `from` is above `to`, the loop is skipped and the entries as
  // given are written back.
  std::uint32_t n = std::max<std::uint32_t>(from, 1);
  std::optional<VoiceHandle> music;
  bool confirming = false;
  bool restart = n <= to;
  std::vector<std::int64_t> intervals;
  double last_tap = 0.0;
  double metronome = 0.0;
  double next_beep = 0.0;
  // Each level has two phases. While tapping, every Space press adds an interval until `period_of`
  // answers. While confirming, the period is beeped until Enter moves to the next level or Space
  // taps this level again.
  while (n <= to) {
    if (restart) {
      restart = false;
      confirming = false;
      if (music) music->stop();
      ops::t(s, tr("level").arg("level", Arg::number(n)));
      music = co_await ops::play_file(s, folder, fmt::format("{}music", n), music_opts());
      intervals.clear();
      // The first interval is measured from here, the music's start, which is why `period_of`
      // leaves it out.
      last_tap = now(s.keys());
    }
    co_await s.next_frame();
    const script::Keys keys = s.keys();
    // Quitting still writes every period computed so far, whether or not it was confirmed with
    // Enter.
    if (quit_pressed(keys)) break;
    if (!confirming) {
      if (!keys.is_pressed(KeyCode::Space)) continue;
      const double tap = press_time(keys, KeyCode::Space);
      // The interval is in whole milliseconds since the last press or the music's start: 0.4996 s
      // gives 500. A press timed before the last one counts as 0.
      intervals.push_back(std::max<std::int64_t>(0, std::llround((tap - last_tap) * 1000.0)));
      last_tap = tap;
      (void)co_await ops::play(s, "pbeep");
      ops::t(s, text::Text::raw(std::to_string(intervals.size())));
      if (const auto period = period_of(intervals)) {
        // The tenth tap gives the first period. Entries for levels skipped on the way are left
        // empty, and `format_periods` writes them as "0".
        if (periods.size() <= n) periods.resize(n + 1);
        periods[n] = std::to_string(*period);
        if (music) music->stop();
        // The music restarts, and the first beep falls one period after that: with a 500 ms
        // period, it comes 0.5 s later.
        music = co_await ops::play_file(s, folder, fmt::format("{}music", n), music_opts());
        metronome = static_cast<double>(*period) / 1000.0;
        next_beep = now(keys) + metronome;
        confirming = true;
      }
      continue;
    }
    // One beep at most per frame: a late frame catches up over the following ones.
    if (now(keys) >= next_beep) {
      next_beep += metronome;
      (void)co_await ops::play(s, "pbeep");
    }
    if (enter_pressed(keys)) {
      ++n;
      restart = true;
    } else if (keys.is_pressed(KeyCode::Space)) {
      restart = true;  // this level is tapped again; its entry stays until overwritten
    }
  }

  const std::optional<VoiceHandle> positive = co_await ops::play(s, "positive");
  if (music) music->stop();
  // Never written over a file that could not be read: its levels would be lost.
  auto written = co_await s.background([folder, periods] {
    // The file is read only to learn that it can be read; what is written is `periods`, and only
    // when that read succeeds.
    return read_periods_file(folder).and_then([&](const std::vector<std::string>&) { return write_periods(folder, periods); });
  });
  if (!written || !*written) {
    // "crashed" is said when the background task yielded no result at all.
    const std::string reason = written ? written->error() : std::string("crashed");
    (void)co_await ops::read(s, tr("folder-error").arg("error", reason));
  }
  // Any save error is read out first; then the editor waits for "positive" to finish before
  // returning.
  co_await ops::wait_voice(s, positive);
}

script::Task<void> upload(script::Script s, fs::path folder) {
  PlayOpts loop;
  loop.looping = true;
  loop.bus = "sfx";
  // The looping tick plays until the upload task returns, then "done" follows whatever the
  // outcome.
  const std::optional<VoiceHandle> tick = co_await ops::play_opts(s, "tick", loop);
  const fs::path packs = co_await s.with([](Ctx& ctx) { return ctx.state_mut<state::Beat>().packs_dir; });
  auto result = co_await s.background([folder, packs] { return api::upload_pack(folder, packs); });
  if (tick) tick->stop();
  (void)co_await ops::play(s, "done");
  // No result means the background task yielded nothing, which is said as "crashed".
  if (!result) {
    (void)co_await ops::read(s, tr("upload-error").arg("error", std::string("crashed")));
  } else if (!*result) {
    quorvane::log::warn(kTarget, "upload: {}", result->error().message);
    // Refused here before anything was sent: in the player's words, not the rule's.
    if (result->error().kind == api::ErrorKind::PackTooLarge) {
      (void)co_await ops::read(s, tr("upload-too-large"));
    } else {
      (void)co_await ops::read(s, tr("upload-error").arg("error", api::reason_text(result->error())));
    }
  } else {
    (void)co_await ops::read(s, tr("upload-success"));
  }
}

script::Task<void> play(script::Script s, fs::path folder) {
  // Runs on the frame through `s.with`. The folder becomes the current pack, and the editor then
  // returns.
  co_await s.with([folder](Ctx& ctx) { state::use_pack_folder(ctx, folder); });
}

}  // namespace kelmoran::flow::editor
