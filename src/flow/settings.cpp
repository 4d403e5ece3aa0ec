#include "flow/settings.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "base/utf8.hpp"
#include "flow/boot.hpp"
#include "log/log.hpp"
#include "platform.hpp"
#include "state/beat.hpp"
#include "state/economy.hpp"
#include "state/save.hpp"
#include "state/text_checks.hpp"
#include "task.hpp"
#include "text.hpp"
#include "ui/ops.hpp"

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace kelmoran::flow::settings {

namespace {

namespace fs = std::filesystem;
using quorvane::Ctx;
using quorvane::input::KeyCode;
using text::tr;
using ui::menu::Item;
using ui::menu::Menu;
namespace ops = ui::ops;

constexpr std::string_view kTarget = "kelmoran::flow::settings";
constexpr float kMusicFade = 0.05f;
constexpr double kRateStep = 0.05;
// How long a paste is waited for in silence.
constexpr double kTellPasteWaitAfter = 0.5;
// The layout value the settings write for the second key layout; 0 is the first.
constexpr std::int64_t kSecondLayout = 10;

state::Beat& beat_of(Ctx& ctx) { return ctx.state_mut<state::Beat>(); }

double clamp01(double v) { return std::isnan(v) ? 0.0 : std::fmin(1.0, std::fmax(0.0, v)); }

// Whether a speech backend answers: it decides whether the rate and voice item is offered. Asked
// on the frame, so without the voices: a speech server lists thousands.
bool speech_answers(Ctx& ctx) { return ctx.speech.enabled() && ctx.speech.voice_summary().answered; }

}  // namespace

// ---- the menu --------------------------------------------------------------------------------

Menu build_menu(const Snapshot& snap) {
  const player::Player& p = snap.player;
  Menu m;
  m.title = ui::menu::Title(tr("settings-menu"));
  m.items.push_back(Item::plain("import", tr("m-import")));
  m.items.push_back(Item::plain("export", tr("m-export")));
  if (snap.speech) m.items.push_back(Item::plain("speech", tr("m-rate")));
  m.items.push_back(Item::selector("layout", tr("m-key-layout"), {tr("layout-mk1"), tr("layout-mk2")},
                                   p.actionLimit > 0 ? 1 : 0));
  m.items.push_back(Item::selector("score", tr("m-score"), {tr("yes"), tr("no")}, p.sayScore ? 0 : 1));
  m.items.push_back(Item::selector("interrupt", tr("m-interrupt"), {tr("yes"), tr("no")}, p.interrupt ? 0 : 1));
  m.items.push_back(Item::slider("volume", tr("m-volume"), 0, 100,
                                 quorvane::base::saturating_round<std::int64_t>(clamp01(p.musicVolume) * 100.0), 5));
  m.items.push_back(Item::plain("language", tr("m-lang")));
  m.items.push_back(Item::plain("folder", tr("m-dir").arg("path", snap.folder)));
  m.items.push_back(Item::plain("back", tr("m-back")));
  m.cancel_id = "back";
  m.unannounced = true;
  m.on_change = on_change;
  return m;
}

void on_change(Ctx& ctx, const std::string& id, std::int64_t value) {
  player::Player& p = beat_of(ctx).player;
  if (id == "layout") {
    p.actionLimit = value == 1 ? kSecondLayout : 0;
  } else if (id == "score") {
    p.sayScore = value == 0;
  } else if (id == "interrupt") {
    p.interrupt = value == 0;
  } else if (id == "volume") {
    // The slider's steps are often repeated keys: the disk sees only the last of a run of them.
    p.musicVolume = clamp01(static_cast<double>(value) / 100.0);
    ctx.audio.set_volume("music", static_cast<float>(p.musicVolume), kMusicFade);
    state::save_soon(ctx);
    return;
  } else {
    return;
  }
  state::save_to(ctx, player::kSaveName);
}

script::Task<void> menu(script::Script s) {
  Snapshot snap = co_await s.with([](Ctx& ctx) {
    auto& beat = beat_of(ctx);
    return Snapshot{beat.player, speech_answers(ctx), quorvane::base::utf8_lossy(beat.packs_dir.string())};
  });
  const ui::menu::Choice choice = co_await ops::menu(s, build_menu(snap));
  s.run([](Ctx& ctx) { ctx.speech.stop(); });
  if (choice.id == "import") {
    co_await import(s);
  } else if (choice.id == "export") {
    co_await export_(s);
  } else if (choice.id == "folder") {
    co_await folder(s);
  } else if (choice.id == "speech") {
    co_await speech(s);
  } else if (choice.id == "language") {
    co_await language(s);
  }
}

// ---- speech rate and voice -------------------------------------------------------------------

namespace {

using quorvane::speech::VoiceList;
using quorvane::speech::VoiceState;
// A voice list asked for: the speech thread's answer, or why none came.
using ListAnswer = tl::expected<VoiceState, VoiceList::Unanswered>;

// What a visit to the speech settings works from: the engine that speaks, as it last told, and
// what the player changed on it. Every key acts on that engine alone, from its own rate and
// voices; when another engine takes over, the visit starts again from the new one's.
struct SpeechVisit {
  player::Player saved;  // the save as the visit found it
  VoiceState state;      // the engine's last answer (its voices once listed)
  double rate = 0.5;     // the working rate
  std::optional<std::size_t> index;  // the working voice, a position in state.voices
  bool rate_changed = false;
  bool voice_changed = false;
  // The engine answered a question for its voice list: the voices it has are all it has, unless
  // it said more are coming.
  bool listed = false;
  // A voice list asked for and not yet answered, waited for off the frame.
  std::optional<task::Receiver<ListAnswer>> asked;

  std::uint64_t engine() const { return state.engine; }

  // The engine that speaks now (or the first): its rate and voices, nothing changed on it yet. The
  // player's saved rate applies to every engine, so it is the rate heard when there is one.
  void take(VoiceState s) {
    state = std::move(s);
    rate = clamp01(saved.speechRate.value_or(state.rate.value_or(0.5)));
    rate_changed = false;
    voice_changed = false;
    listed = false;
    asked.reset();
    index = starting_voice();
  }

  // The answer to a voice list asked for, read in a frame that found the visit's engine still
  // speaking; true when the list is worth asking for again: it is still on its way, or the wait
  // ran out before the speech thread answered (late, on a busy machine or behind a slow engine: it
  // still holds the question, and the list may yet come). No answer at all (the thread dropped the
  // question, or its engine went) and an answer from another engine are left to the change of
  // engine.
  bool take_list(ListAnswer got) {
    if (!got) {
      const bool late = got.error() == VoiceList::Unanswered::TimedOut;
      if (late) quorvane::log::debug(kTarget, "settings: the voice list is late; waiting on for it");
      return late;
    }
    if (!got->answered || got->engine != state.engine) return false;
    const bool had = !state.voices.empty();
    // The same engine: the working rate, and what the player changed, stay.
    state = std::move(*got);
    listed = true;
    if (!voice_changed) index = starting_voice();
    if (!had && !state.voices.empty()) {
      quorvane::log::debug(kTarget, "settings: {} voices to choose from", state.voices.size());
    }
    return state.voices.empty() && state.list_coming;
  }

  std::optional<std::size_t> position(std::uint64_t voice) const {
    for (std::size_t i = 0; i < state.voices.size(); ++i) {
      if (state.voices[i].index == voice) return i;
    }
    return std::nullopt;
  }

  // The saved voice, else the one in use. A speech server cannot tell which voice it uses; then
  // there is none, and only Up or Down chooses one.
  std::optional<std::size_t> starting_voice() const {
    if (saved.voiceName) {
      for (std::size_t i = 0; i < state.voices.size(); ++i) {
        if (state.voices[i].name == *saved.voiceName) return i;
      }
    }
    if (state.current_voice) return position(*state.current_voice);
    return std::nullopt;
  }

  // The engine's voices are worth asking for: it has some, or lists them when asked.
  bool offers_voices() const { return state.voices_supported || state.list_on_request || state.list_coming; }
  // Asking holds what is said until the list comes (bounded): the visit waits for it before its
  // instructions, and says why. A list already on its way holds nothing any more.
  bool asking_holds() const { return state.list_on_request && !state.list_coming; }
  // The engine told that it has fewer than two voices and that none are coming: only then is the
  // player told there is no voice to choose.
  bool told_none() const { return !asked && !state.list_coming && (listed || !offers_voices()); }
};

// Asks the engine for its voices, in order with what was said before, and waits for them off the
// frame, which goes on meanwhile: the answer is looked at once per frame. When asking holds speech
// up, the player first hears why, whole.
task::Receiver<ListAnswer> ask_voices(Ctx& ctx, bool say_why) {
  if (say_why) ctx.speech.say_whole(ctx.i18n.t_args("voices-listing", {}));
  // As long as the speech thread holds the question, unless a test shortened it.
  auto until = std::chrono::steady_clock::time_point::max();
  if (const auto limit = beat_of(ctx).voice_list_wait) until = std::chrono::steady_clock::now() + *limit;
  auto asked = std::make_shared<VoiceList>(ctx.speech.ask_voices());
  return task::spawn([asked, until] { return asked->wait_until(until); });
}

// What a question asked off the frame brought, once it has come (`lost` when its worker ended
// without a result); nothing while it is still awaited.
template <typename T>
std::optional<T> answer_of(task::Receiver<T>& asked, T lost) {
  std::optional<T> got;
  if (asked.try_recv(got) == task::Receiver<T>::State::Empty) return std::nullopt;
  return got ? std::move(*got) : std::move(lost);
}

// The step's instructions, then the voice it starts on, queued behind them so both are heard
// whole (or, without one, the rate). The voice in use is only named: selecting it again would
// count as the player's choice.
void introduce(script::Script& s, const SpeechVisit& v) {
  s.t(tr("rating"));
  if (v.index) {
    const bool in_use = v.state.current_voice && v.state.voices[*v.index].index == *v.state.current_voice;
    s.run([voice = v.state.voices[*v.index], in_use, engine = v.engine()](Ctx& ctx) {
      quorvane::speech::announce_voice(ctx.speech, ctx.i18n, voice, false, !in_use, engine);
    });
  } else {
    s.run([](Ctx& ctx) { ctx.speech.send(ctx.i18n.t_args("new-rate", {}), false); });
  }
}

// Left, Right, Up or Down on the engine the visit works from.
void press(script::Script& s, SpeechVisit& v, KeyCode key) {
  const std::uint64_t engine = v.engine();
  if (key == KeyCode::ArrowRight || key == KeyCode::ArrowLeft) {
    // Kept to whole hundredths, so that steps up and down come back to the same rate.
    v.rate = clamp01(std::round((v.rate + (key == KeyCode::ArrowRight ? kRateStep : -kRateStep)) * 100.0) / 100.0);
    v.rate_changed = true;
    s.run([rate = v.rate, engine](Ctx& ctx) {
      ctx.speech.set_rate(static_cast<float>(rate), engine);
      ctx.speech.send(ctx.i18n.t_args("new-rate", {}), true);
    });
    return;
  }
  const bool up = key == KeyCode::ArrowUp;
  const std::size_t count = v.state.voices.size();
  if (count < 2) {
    // Never a key without an answer: the voices are on their way, or there is none to choose.
    s.t(tr(v.told_none() ? "voices-none" : "voices-coming"));
    return;
  }
  if (!v.index) {
    // From no voice: the one the interface language would get, else Up starts at the first and
    // Down at the last.
    if (v.state.language_voice) v.index = v.position(*v.state.language_voice);
    if (!v.index) v.index = up ? 0 : count - 1;
  } else {
    v.index = up ? (*v.index + 1) % count : (*v.index + count - 1) % count;
  }
  v.voice_changed = true;
  s.run([voice = v.state.voices[*v.index], engine](Ctx& ctx) {
    quorvane::speech::announce_voice(ctx.speech, ctx.i18n, voice, true, true, engine);
  });
}

// The arrow keys pressed this frame, as the visit takes them: Right before Left, Up before Down.
std::vector<KeyCode> arrows(const script::Keys& keys) {
  std::vector<KeyCode> out;
  if (keys.is_pressed(KeyCode::ArrowRight)) {
    out.push_back(KeyCode::ArrowRight);
  } else if (keys.is_pressed(KeyCode::ArrowLeft)) {
    out.push_back(KeyCode::ArrowLeft);
  }
  if (keys.is_pressed(KeyCode::ArrowUp)) {
    out.push_back(KeyCode::ArrowUp);
  } else if (keys.is_pressed(KeyCode::ArrowDown)) {
    out.push_back(KeyCode::ArrowDown);
  }
  return out;
}

// Keys pressed while the visit reads a new engine wait for it, up to this many.
constexpr std::size_t kKeysKept = 16;

// Leaving with Enter or Escape, at any moment of the visit (the voice list still awaited too):
// only what the player changed is saved, and only on the engine that speaks now: a rate or voice
// worked out for one that no longer does is nobody's choice. A list not yet asked of the engine
// is not asked for at all.
void leave(Ctx& ctx, const SpeechVisit& v) {
  if (v.asked) ctx.speech.cancel_list();
  std::optional<std::string> name;
  if (v.voice_changed && v.index) name = v.state.voices[*v.index].name;
  std::optional<float> rate;
  if (v.rate_changed) rate = static_cast<float>(v.rate);
  player::Player& p = beat_of(ctx).player;
  if (ctx.speech.engine() == v.engine() && (name || rate)) {
    if (name) p.voiceName = *name;
    if (rate) p.speechRate = v.rate;
    // Saved now, so given to every engine taken later, as a saved rate and voice are.
    ctx.speech.remember(rate, name, v.engine());
  }
  state::save_to(ctx, player::kSaveName);
}

}  // namespace

script::Task<void> speech(script::Script s) {
  struct Start {
    VoiceState state;
    player::Player player;
  };
  // Without the voices on the frame: they are asked for below, and taken off it.
  Start start = co_await s.with([](Ctx& ctx) { return Start{ctx.speech.voice_summary(), beat_of(ctx).player}; });
  SpeechVisit v;
  v.saved = std::move(start.player);
  v.take(std::move(start.state));
  // The instructions come with the first voice, so they wait for the engine's voices, unless a
  // list is already on its way (then the voices are taken whenever they come). A speech server
  // lists its voices only when asked, and takes seconds to (once listed, they are kept and come at
  // once): the player hears why they wait, whole (the list is asked for once that line is being
  // heard, and what follows the list waits for its end). Every key works meanwhile: Enter and
  // Escape leave, keeping what was changed, Left and Right change the rate, and Up and Down are
  // told the voices are coming.
  bool introduced = true;
  if (v.offers_voices()) {
    const bool holds = v.asking_holds();
    v.asked = co_await s.with([holds](Ctx& ctx) { return ask_voices(ctx, holds); });
    introduced = !holds && !v.state.voices_supported;
  }
  if (introduced) introduce(s, v);
  // The engine's state read off the frame after another took over, and the keys pressed meanwhile.
  std::optional<task::Receiver<VoiceState>> rereading;
  std::uint64_t reread_engine = 0;
  std::vector<KeyCode> kept;
  for (;;) {
    co_await s.next_frame();
    const script::Keys keys = s.keys();
    if (keys.is_pressed(KeyCode::Enter) || keys.is_pressed(KeyCode::NumpadEnter) || keys.is_pressed(KeyCode::Escape)) {
      // Run in this frame, while the visit waits for it.
      co_await s.with([&v](Ctx& ctx) { leave(ctx, v); });
      co_return;
    }
    std::vector<KeyCode> pressed = arrows(keys);
    // Told without a question to the speech thread: another engine speaks (the speech server
    // taken, dropped or started again). Its rate and voices are read off the frame before any key
    // changes anything.
    const std::uint64_t engine = co_await s.with([](Ctx& ctx) { return ctx.speech.engine(); });
    if (!rereading && engine != v.engine()) {
      quorvane::log::debug(kTarget, "settings: another speech engine speaks; reading its rate and voices");
      v.asked.reset();
      reread_engine = engine;
      rereading = co_await s.with([](Ctx& ctx) {
        return task::spawn([speech = ctx.speech] { return speech.voice_summary(); });
      });
    }
    if (rereading) {
      for (KeyCode k : pressed) {
        if (kept.size() < kKeysKept) kept.push_back(k);
      }
      std::optional<VoiceState> got = answer_of(*rereading, VoiceState{});
      if (!got) continue;
      rereading.reset();
      VoiceState fresh = std::move(*got);
      // No answer: an engine the visit knows nothing of (and is not read again and again).
      if (!fresh.answered) fresh.engine = reread_engine;
      v.take(std::move(fresh));
      if (v.offers_voices()) {
        const bool holds = v.asking_holds();
        v.asked = co_await s.with([holds](Ctx& ctx) { return ask_voices(ctx, holds); });
      }
      pressed = std::exchange(kept, {});
    }
    bool answered = false;
    if (v.asked) {
      if (auto got = answer_of(*v.asked, ListAnswer(tl::unexpected(VoiceList::Unanswered::Dropped)))) {
        v.asked.reset();
        answered = true;
        if (v.take_list(std::move(*got))) {
          v.asked = co_await s.with([](Ctx& ctx) { return ask_voices(ctx, false); });
        }
      }
    }
    // The keys of the frame in which the answer came are answered after the instructions.
    if (!introduced && (answered || !v.asked)) {
      introduce(s, v);
      introduced = true;
    }
    for (KeyCode k : pressed) press(s, v, k);
  }
}

// ---- language --------------------------------------------------------------------------------

script::Task<void> language(script::Script s) {
  Menu m;
  m.title = ui::menu::Title::sound("ui/langSelect");
  m.items = ui::menu::language_items();
  m.cancel_id = "back";
  m.unannounced = true;
  const ui::menu::Choice choice = co_await ops::menu(s, std::move(m));
  if (choice.id.size() != 1 || choice.id[0] < '1' || choice.id[0] > '3') co_return;
  const auto lang = static_cast<std::uint8_t>(choice.id[0] - '0');
  co_await s.with([lang](Ctx& ctx) {
    boot::set_language(ctx, lang);
    state::save_to(ctx, player::kSaveName);
  });
}

// ---- export and import -----------------------------------------------------------------------

namespace {

// The longest save text export puts on the clipboard: what the clipboard carries (the game
// offers its text in one piece), within a save's own bound.
std::size_t export_bound(Ctx& ctx) {
  const std::optional<std::size_t> limit = platform::clipboard_limit(ctx.window);
  const std::size_t carried = beat_of(ctx).clipboard_bound.value_or(limit.value_or(player::kMaxSaveBytes));
  return std::min(carried, player::kMaxSaveBytes);
}

// The longest text import takes: a save's own bound. Another program's text may come in pieces,
// whatever one request of the X server carries, so every save exported anywhere can come back.
std::size_t import_bound(Ctx& ctx) {
  return std::min(beat_of(ctx).clipboard_bound.value_or(player::kMaxSaveBytes), player::kMaxSaveBytes);
}

// The clipboard's text, at most `max_bytes` of it (more is told by `cut`); none when the player
// left the wait with Escape. Another program may take seconds to send it, or send it so slowly
// that it would take hours: that wait happens off the frame, ends past kImportPasteLimit, and
// Escape ends it at once. Either way the read stops taking the text, and what the program still
// sends is received unread for a while off the frame, so it is free again for the next program.
script::Task<std::optional<tl::expected<platform::Pasted, std::string>>> paste(script::Script s,
                                                                                 std::size_t max_bytes) {
  struct Start {
    platform::ClipboardSource source;
    std::chrono::milliseconds in_all;
    std::chrono::milliseconds let_go;
  };
  const Start start = co_await s.with([](Ctx& ctx) {
    const auto& beat = beat_of(ctx);
    return Start{platform::clipboard_source(ctx.window), beat.import_wait_limit.value_or(kImportPasteLimit),
                 beat.paste_let_go.value_or(platform::kLetGoLimit)};
  });
  std::optional<platform::XRead> read = platform::XRead(std::nullopt);  // not under X: SDL reads it
  if (!start.source.x_display.empty()) {
    platform::PasteLimits limits(max_bytes);
    limits.in_all = start.in_all;
    limits.let_go = start.let_go;
    limits.stop = std::make_shared<platform::PasteStop>();
    auto rx = task::spawn([source = start.source, limits] { return platform::read_x_clipboard(source, limits); });
    // A program that takes a while to send (a large text, a busy machine) is waited for, and the
    // player is told why nothing happens meanwhile.
    const double asked = s.now();
    bool told = false;
    read.reset();
    for (;;) {
      co_await s.next_frame();
      // Looked at before the text: when both come in the same frame, the player's Escape wins.
      if (s.keys().is_pressed(KeyCode::Escape)) {
        limits.stop->stop();
        co_return std::nullopt;
      }
      if (rx.try_recv(read) != decltype(rx)::State::Empty) break;
      if (!told && !(s.now() - asked < kTellPasteWaitAfter)) {
        ops::t(s, tr("clipboard-waiting"));
        told = true;
      }
    }
  }
  co_return co_await s.with(
      [read = std::move(read), max_bytes](Ctx&) mutable { return platform::finish_read(std::move(read), max_bytes); });
}

}  // namespace

script::Task<void> export_(script::Script s) {
  struct Start {
    std::shared_ptr<const player::Player> record;
    std::size_t bound = 0;
    std::string folder;
  };
  const Start start = co_await s.with([](Ctx& ctx) {
    auto& beat = beat_of(ctx);
    player::Player& p = beat.player;
    if (!p.lastLost) p.lastLost = std::string(kNeverLost);
    state::save_to(ctx, player::kSaveName);
    return Start{std::make_shared<const player::Player>(p), export_bound(ctx),
                 quorvane::base::utf8_lossy(beat.packs_dir.string())};
  });
  // A long-lived player's record takes a while to encode: off the frame. It stops as soon as the
  // text would not fit the clipboard, so nothing too large ever reaches it.
  std::optional<tl::expected<std::string, player::EncodeError>> encoded =
      co_await s.background([record = start.record, bound = start.bound] { return record->encode(bound); });
  if (!encoded) encoded = tl::make_unexpected(player::EncodeError{false, "the encoder stopped"});
  if (!*encoded) {
    // Nothing reached the clipboard: the player hears why, and where the save is kept instead.
    quorvane::log::warn(kTarget, "export: {}", encoded->error().message);
    if (encoded->error().too_large) {
      co_await ops::read(s, tr("export-too-large")
                                .arg("megabytes", text::megabytes(start.bound))
                                .arg("folder", start.folder));
    } else {
      co_await ops::read(s, tr("clipboard-error").arg("error", encoded->error().message));
    }
    co_return;
  }
  const tl::expected<void, std::string> copied = co_await s.with(
      [text = std::move(**encoded)](Ctx& ctx) { return platform::copy_text(ctx.window, text); });
  if (!copied) {
    co_await ops::read(s, tr("clipboard-error").arg("error", copied.error()));
    co_return;
  }
  co_await ops::read(s, tr("exported"));
}

std::optional<std::int64_t> import_wait(const std::optional<std::string>& last_lost,
                                        std::chrono::system_clock::time_point now) {
  if (!last_lost) return std::nullopt;
  const auto lost = economy::parse_rfc3339(*last_lost);
  if (!lost) return std::nullopt;
  // Whole seconds, truncated toward zero: 59 min 59.5 s after a loss leaves one second to wait.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::time_point_cast<std::chrono::microseconds>(now) - *lost)
                           .count();
  const std::int64_t remaining = quorvane::base::saturating_sub<std::int64_t>(kImportWaitSeconds, elapsed);
  if (remaining < 1) return std::nullopt;
  return std::min(remaining, kImportWaitSeconds);
}

tl::expected<player::Player, ImportError> decode_import(const std::string& text, std::size_t bound) {
  // The clipboard is outside data: nothing larger than a save the game would export.
  if (text.size() > bound) {
    return tl::make_unexpected(ImportError{
        ImportRefusal::TooLarge, fmt::format("the text is larger than a save ({} bytes, at most {})", text.size(), bound)});
  }
  const auto bytes = player::save_bytes(text);
  if (!bytes) return tl::make_unexpected(ImportError{ImportRefusal::NotASave, bytes.error()});
  auto decoded = player::Player::from_save_bytes(*bytes);
  if (!decoded) {
    // Every save the game writes begins with its record's "{": a text that does and then fails is
    // a save cut short or altered, not some other text.
    const ImportRefusal refusal = bytes->starts_with('{') ? ImportRefusal::Damaged : ImportRefusal::NotASave;
    return tl::make_unexpected(ImportError{refusal, std::move(decoded.error())});
  }
  state::normalise_player(*decoded);
  return std::move(*decoded);
}

text::Text import_refusal_text(ImportRefusal refusal, std::size_t bound) {
  switch (refusal) {
    case ImportRefusal::TooLarge: return tr("import-too-large").arg("megabytes", text::megabytes(bound));
    case ImportRefusal::Damaged: return tr("import-damaged");
    case ImportRefusal::NotASave: break;
  }
  return tr("import-error");
}

script::Task<void> import(script::Script s) {
  struct Start {
    std::optional<std::string> last_lost;
    std::size_t bound = 0;
  };
  const Start start = co_await s.with([](Ctx& ctx) { return Start{beat_of(ctx).player.lastLost, import_bound(ctx)}; });
  if (const auto wait = import_wait(start.last_lost, std::chrono::system_clock::now())) {
    co_await ops::read(s, tr("wait-data").arg("time", text::duration(static_cast<double>(*wait))));
    co_return;
  }
  std::optional<tl::expected<platform::Pasted, std::string>> left_or_pasted = co_await paste(s, start.bound);
  // Left with Escape: nothing more is said of the clipboard, and the visit ends as after a refusal.
  if (!left_or_pasted) co_return;
  tl::expected<platform::Pasted, std::string> pasted = std::move(*left_or_pasted);
  if (!pasted) {
    co_await ops::read(s, tr("clipboard-error").arg("error", pasted.error()));
    co_return;
  }
  if (!co_await ops::question(s, tr("import-question"))) co_return;
  // Decoding a text of up to a save's size takes a while: off the frame. It is decoded before
  // anything is written, so a bad text changes nothing at all. A text past the bound was not
  // read whole.
  std::optional<tl::expected<player::Player, ImportError>> decoded;
  if (pasted->cut) {
    decoded = tl::make_unexpected(ImportError{
        ImportRefusal::TooLarge, fmt::format("the clipboard holds more than a save (over {} bytes)", start.bound)});
  } else {
    decoded = co_await s.background(
        [text = std::move(pasted->text), bound = start.bound] { return decode_import(text, bound); });
  }
  if (!decoded) decoded = tl::make_unexpected(ImportError{ImportRefusal::NotASave, "the decoder stopped"});
  if (!*decoded) {
    // Each refusal says why; the words of the decoder itself go to the log.
    quorvane::log::warn(kTarget, "import: {}", (*decoded).error().detail);
    co_await ops::read(s, import_refusal_text((*decoded).error().refusal, start.bound));
    co_return;
  }
  co_await s.with([imported = std::move(**decoded)](Ctx& ctx) mutable {
    // The record being replaced is kept in the backup file, written before the new one.
    state::save_to(ctx, player::kBackupName);
    state::replace_player(ctx, std::move(imported));
  });
  co_await reload_player(s);
}

// ---- packs folder ----------------------------------------------------------------------------

FolderCheck check_folder(const fs::path& dir) {
  FolderCheck out;
  if (!state::is_writable(dir)) return out;
  player::LoadResult found = player::load(dir, std::nullopt);
  // A damaged main save is set aside before the move writes a save there, whether or not another
  // file of that folder loaded: the player may still want it recovered. When it cannot be moved
  // the folder is refused rather than overwriting it.
  if (found.main_damaged) {
    const auto aside = player::quarantine(dir);
    if (!aside) return out;
    quorvane::log::warn(kTarget, "folder: the damaged save in {} was set aside as {}",
                        quorvane::base::utf8_lossy(dir.string()), *aside);
  }
  out.usable = true;
  if (found.player) {
    state::normalise_player(*found.player);
    out.player = std::move(found.player);
  }
  return out;
}

script::Task<void> folder(script::Script s) {
  struct Ask {
    std::string title;
    fs::path current;
  };
  const Ask ask = co_await s.with([](Ctx& ctx) {
    return Ask{ctx.i18n.t_args("select-new-path", {}), beat_of(ctx).packs_dir};
  });
  // The picker waits for the player: on a worker, so the frames (and speech) go on.
  const std::optional<std::optional<fs::path>> picked =
      co_await s.background([ask] { return platform::pick_folder(ask.title, ask.current); });
  if (!picked || !*picked || (*picked)->empty()) co_return;
  const fs::path chosen = **picked;
  // The current folder again: its save is the one in play (and may have newer changes on their
  // way to the disk), so nothing is loaded from it.
  const bool same = state::text::same_path(chosen, ask.current);
  std::optional<FolderCheck> check = co_await s.background([chosen, same] {
    if (same) return FolderCheck{state::is_writable(chosen), std::nullopt};
    return check_folder(chosen);
  });
  if (!check || !check->usable) {
    co_await ops::read(s, tr("folder-error").arg("error", quorvane::base::utf8_lossy(chosen.string())));
    co_return;
  }
  co_await s.with([chosen, loaded = std::move(check->player)](Ctx& ctx) mutable {
    state::switch_packs_dir(ctx, chosen, std::move(loaded));
  });
  co_await reload_player(s);
}

script::Task<void> reload_player(script::Script s) {
  co_await boot::apply_language(s, 0);
  co_await s.with([](Ctx& ctx) {
    auto& beat = beat_of(ctx);
    state::normalise_player(beat.player);
    boot::apply_speech_settings(ctx);
    beat.set_pack(beat.player.pack);
    ctx.audio.set_volume("music", static_cast<float>(beat.player.musicVolume), kMusicFade);
  });
}

}  // namespace kelmoran::flow::settings
