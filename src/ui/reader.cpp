/*
 * Runs the line reader. on_enter resolves the text, splits it into trimmed lines, preloads every
 * sound a "!" line names and reads the first line. read_line, step and advance keep index_, voice_
 * and deadline_ in step, while finish sets done_ and the result once, after which update pops.
 * Escape pushes the leave question and keeps its slot in leave_, which on_resume reads to finish
 * or to read the line again.
 */
#include "ui/reader.hpp"

#include "app/ctx.hpp"
#include "base/utf8.hpp"
#include "platform.hpp"
#include "sound.hpp"
#include "ui/menu_screen.hpp"
#include "ui/ops.hpp"

namespace kelmoran::ui {
namespace {

using quorvane::Ctx;
using quorvane::Transition;
using quorvane::input::KeyCode;

constexpr float kStopFade = 0.02f;
// How long past its length a sound line may go unreported before the reader moves on anyway.
constexpr double kGrace = 10.0;
// The wait after a sound starts when its length cannot be measured; a measured sound gets its
// length plus kGrace.
constexpr double kGraceUnmeasured = 15.0;

// The sound a "!" line names, or none for a line to speak.
std::optional<std::string> sound_of(std::string_view line) {
  if (line.empty() || line.front() != '!') return std::nullopt;
  // "! door " names "door": the text after "!" is trimmed of white space.
  return std::string(quorvane::base::trim_white_space(line.substr(1)));
}

}  // namespace

Reader::Reader(text::Text text, script::ResultSlot<bool> result) : text_(std::move(text)), result_(std::move(result)) {}

std::string Reader::current() const { return index_ < lines_.size() ? lines_[index_] : std::string(); }

void Reader::on_enter(Ctx& ctx) {
  const std::string all = text_.resolve(ctx);
  lines_.clear();
  std::size_t start = 0;
  for (;;) {
    const auto nl = all.find('\n', start);
    // Each newline ends a line, so blank lines and an empty last line after a final newline are
    // kept; read_line says nothing for an empty line, which then waits for a key.
    lines_.emplace_back(quorvane::base::trim_white_space(std::string_view(all).substr(start, nl - start)));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::vector<std::string> sounds;
  for (const auto& line : lines_) {
    if (auto name = sound_of(line)) sounds.push_back(std::move(*name));
  }
  if (!sounds.empty()) sound::preload(ctx, std::move(sounds));
  sound::play(ctx, "ui/textOpen");
  index_ = 0;
  read_line(ctx);
}

void Reader::on_exit(Ctx&) { stop_voice(); }

void Reader::stop_voice() {
  if (voice_) voice_->stop_fade(kStopFade);
  voice_.reset();
}

void Reader::read_line(Ctx& ctx) {
  // A run of unplayable sound lines is passed over in this loop, never by recursion.
  for (;;) {
    // Stopping first makes a repeated sound line restart rather than play a second voice over the
    // first.
    stop_voice();
    const std::string line = current();
    const auto name = sound_of(line);
    if (!name) {
      if (!line.empty()) ctx.speech.send(line, true);
      return;
    }
    if (auto voice = sound::play(ctx, *name)) {
      voice_ = std::move(voice);
      const auto length = ops::sound_length(ctx, *name);
      deadline_ = ctx.time + (length ? *length + kGrace : kGraceUnmeasured);
      return;
    }
    // A sound that would not play is passed over; when it was the last line, step has finished the
    // reader and the loop ends.
    if (!step(ctx)) return;
  }
}

bool Reader::step(Ctx& ctx) {
  if (done_) return false;
  stop_voice();
  // Moving on from the last line finishes with true rather than stepping past the end of lines_.
  if (index_ + 1 >= lines_.size()) {
    finish(ctx, true);
    return false;
  }
  ++index_;
  sound::play(ctx, "ui/textScroll");
  return true;
}

void Reader::advance(Ctx& ctx) {
  if (step(ctx)) read_line(ctx);
}

void Reader::finish(Ctx& ctx, bool read_to_end) {
  if (done_) return;
  done_ = true;
  stop_voice();
  sound::play(ctx, "ui/textClose");
  *result_ = read_to_end;
}

void Reader::copy_line(Ctx& ctx) {
  auto copied = platform::copy_text(ctx.window, current());
  if (!copied) {
    ctx.speech.send(text::tr("clipboard-error").arg("error", copied.error()).resolve(ctx), true);
    return;
  }
  advance(ctx);
}

Transition Reader::update(Ctx& ctx) {
  if (done_) return Transition::Pop();
  const auto& in = ctx.input;
  // A sound line moves on by itself when its voice ends or the deadline passes, and keys are
  // ignored in that frame.
  if (voice_ && (voice_->finished() || !(ctx.time < deadline_))) {
    voice_.reset();
    advance(ctx);
  } else if (in.pressed(KeyCode::Enter) || in.pressed(KeyCode::NumpadEnter)) {
    advance(ctx);
  } else if (in.pressed(KeyCode::ArrowUp) || in.pressed(KeyCode::ArrowDown) || in.pressed(KeyCode::ArrowLeft) ||
             in.pressed(KeyCode::ArrowRight)) {
    read_line(ctx);
  } else if (in.pressed(KeyCode::KeyC)) {
    copy_line(ctx);
  } else if (in.pressed(KeyCode::Escape)) {
    ctx.speech.stop();
    stop_voice();
    auto cell = script::make_slot<menu::Choice>();
    leave_ = cell;
    return Transition::Push(std::make_unique<menu::MenuScreen>(leave_question(), cell));
  }
  // A finish in this frame, after the last line, pops at once instead of a frame later.
  return done_ ? Transition::Pop() : Transition::None();
}

void Reader::on_resume(Ctx& ctx) {
  if (!leave_) return;
  auto cell = std::move(*leave_);
  leave_.reset();
  const std::optional<menu::Choice> choice = std::move(*cell);
  // An empty choice, as when the question was removed without an answer, counts as leaving.
  if (!choice || choice->id == "yes") {
    finish(ctx, false);
  } else {
    read_line(ctx);
  }
}

menu::Menu leave_question() {
  menu::Menu m;
  m.title = menu::Title(text::tr("leave-tutorial"));
  m.items = {menu::Item::plain("yes", text::tr("leave-tutorial-yes")),
             menu::Item::plain("no", text::tr("leave-tutorial-no"))};
  m.cancel_id = "no";
  m.unannounced = true;
  return std::move(m).cancel_keys({KeyCode::KeyQ, KeyCode::ArrowLeft}, "no");
}

}  // namespace kelmoran::ui
