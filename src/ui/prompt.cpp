/*
 * Implements a blind text field as a screen. Each frame, update first passes the typed text to
 * insert, then polls a paste in progress, then acts on at most one key, so characters typed in the
 * frame of Enter are kept in the answer. text_ holds UTF-8 and chars_ counts its code points
 * against max_chars_; replace_ marks an initial text that the first insert or Backspace removes
 * whole. A paste comes back at once through SDL or from a spawned task whose receiver is polled
 * until pasted gets it.
 */
#include "ui/prompt.hpp"

#include "app/ctx.hpp"
#include "base/utf8.hpp"
#include "menu/describe.hpp"
#include "platform.hpp"
#include "sound.hpp"

namespace kelmoran::ui {
namespace {

using quorvane::Ctx;
using quorvane::Transition;
using quorvane::input::KeyCode;

// C0 controls below space, DEL, and the C1 range up to 0x9f; typing drops them and a paste turns
// them into spaces.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  // n grows once per decoded code point, so "né" (3 bytes) counts 2.
  for (std::size_t pos = 0; pos < s.size(); ++n) quorvane::base::next_code_point(s, pos);
  return n;
}

// The byte offset where the last character of valid UTF-8 text begins.
std::size_t last_char_start(std::string_view s) {
  std::size_t i = s.size();
  while (i > 0) {
    --i;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte: in "né" the bytes C3 A9 of é
    // stop at C3, offset 1.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) break;
  }
  return i;
}

}  // namespace

Prompt::Prompt(text::Text label, std::string initial, std::optional<text::Text> intro, std::size_t max_chars,
               script::ResultSlot<PromptAnswer> result)
    : text_(quorvane::base::utf8_lossy(initial)),
      label_(std::move(label)),
      intro_(std::move(intro)),
      result_(std::move(result)),
      max_chars_(max_chars),
      chars_(count_chars(text_)),
      replace_(!text_.empty()) {}

void Prompt::say(Ctx& ctx, const std::string& words) const { ctx.speech.send(words, true); }

std::string Prompt::describe(Ctx& ctx) const {
  // The placeholder is kept in a named local because describe receives only a view of it.
  const std::string empty = text_.empty() ? text::tr("text-empty").resolve(ctx) : std::string();
  return quorvane::menu::describe(ctx.i18n, label_.resolve(ctx), quorvane::menu::kEdit,
                                  text_.empty() ? std::string_view(empty) : std::string_view(text_), std::nullopt);
}

void Prompt::read(Ctx& ctx) const { say(ctx, describe(ctx)); }

void Prompt::on_enter(Ctx& ctx) {
  sound::play(ctx, "ui/textOpen");
  std::string words = intro_ ? intro_->resolve(ctx) : std::string();
  const std::string description = describe(ctx);
  if (words.empty()) {
    words = description;
  } else {
    // An intro that already ends a sentence gets no second full stop ("hears it.. Name").
    const char last = words.back();
    const bool ended = last == '.' || last == '!' || last == '?' || last == ':' || words.ends_with("\u2026");
    words += ended ? " " : ". ";
    words += description;
  }
  say(ctx, words);
}

void Prompt::insert(Ctx& ctx, std::string_view s) {
  if (s.empty()) return;
  if (replace_) {
    replace_ = false;
    text_.clear();
    chars_ = 0;
  }
  std::size_t first_end = 0;
  quorvane::base::next_code_point(s, first_end);
  const bool single = first_end == s.size();
  std::string last;
  bool added = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = quorvane::base::next_code_point(s, pos);
    // Checked per character, so text longer than the room is cut where it stops fitting, and a
    // single error sound marks the cut.
    if (chars_ >= max_chars_) {
      sound::play(ctx, "ui/keyError");
      break;
    }
    last.clear();
    quorvane::base::append_utf8(last, c);
    text_ += last;
    ++chars_;
    added = true;
  }
  // Only a single typed character is echoed; several at once (a paste, or fast typing within
  // one frame) go in silently.
  if (single && added) {
    sound::play(ctx, "ui/keyChar");
    say(ctx, last == " " ? text::tr("text-space").resolve(ctx) : last);
  }
}

void Prompt::paste(Ctx& ctx) {
  if (pasting_) return;  // one paste at a time
  // Only as many characters as could still fit (plus one, to be refused audibly) are read,
  // however large the clipboard: four bytes each at most.
  platform::PasteLimits limits((room() + 2) * 4);
  limits.in_all = platform::kPasteWait;
  paste_bytes_ = limits.max_bytes;
  platform::ClipboardSource source = platform::clipboard_source(ctx.window);
  // With no X display the clipboard is read through SDL within this frame; otherwise the read runs
  // on a task polled by take_paste.
  if (source.x_display.empty()) {
    pasted(ctx, platform::paste_through_sdl(limits.max_bytes));
    return;
  }
  pasting_.emplace(task::spawn([source = std::move(source), limits] { return platform::read_x_clipboard(source, limits); }));
}

std::size_t Prompt::room() const {
  // While the initial text is still to be replaced, all max_chars_ count as room; otherwise with
  // max 20 and 18 characters it is 2, never below 0.
  const std::size_t kept = replace_ ? 0 : chars_;
  return kept >= max_chars_ ? 0 : max_chars_ - kept;
}

void Prompt::take_paste(Ctx& ctx) {
  if (!pasting_) return;
  std::optional<platform::XRead> read;
  // Empty means the task has not answered yet, so pasting_ stays set and further Ctrl+V presses
  // are ignored until it does.
  if (pasting_->try_recv(read) == task::Receiver<platform::XRead>::State::Empty) return;
  pasting_.reset();
  pasted(ctx, platform::finish_read(std::move(read), paste_bytes_));
}

void Prompt::pasted(Ctx& ctx, const tl::expected<platform::Pasted, std::string>& clip) {
  if (!clip) {
    say(ctx, text::tr("clipboard-error").arg("error", clip.error()).resolve(ctx));
    return;
  }
  // Line breaks and other control characters become spaces. Only as many characters as could
  // still fit (plus one, to be refused audibly) are looked at.
  const std::string& text = clip->text;
  const std::size_t fits = room();
  std::string cleaned;
  std::size_t taken = 0;
  // taken <= fits lets one character past the room through: with room 3 and "abcdef", "abcd" goes
  // to insert, which adds three and plays the error sound at d.
  for (std::size_t pos = 0; pos < text.size() && taken <= fits; ++taken) {
    char32_t c = quorvane::base::next_code_point(text, pos);
    if (is_control(c)) c = U' ';
    quorvane::base::append_utf8(cleaned, c);
  }
  insert(ctx, cleaned);
  // The whole field is read back, since insert says nothing when several characters arrive at
  // once.
  if (!text_.empty()) say(ctx, text_);
}

void Prompt::backspace(Ctx& ctx) {
  // The first Backspace over an untouched initial text removes all of it and says all of it.
  if (replace_) {
    replace_ = false;
    std::string removed = std::move(text_);
    text_.clear();
    chars_ = 0;
    sound::play(ctx, "ui/keyDelete");
    say(ctx, text::tr("text-deleted").resolve(ctx) + " " + removed);
    return;
  }
  if (text_.empty()) {
    sound::play(ctx, "ui/keyError");
    say(ctx, text::tr("text-empty").resolve(ctx));
    return;
  }
  const std::size_t start = last_char_start(text_);
  std::string removed = text_.substr(start);
  text_.erase(start);
  --chars_;
  sound::play(ctx, "ui/keyDelete");
  say(ctx, text::tr("text-deleted").resolve(ctx) + " " + removed);
}

Transition Prompt::update(Ctx& ctx) {
  if (done_) return Transition::Pop();

  // Typed text, without control characters (a held Ctrl can deliver some).
  std::string typed;
  const std::string input = ctx.input.text;
  for (std::size_t pos = 0; pos < input.size();) {
    const char32_t c = quorvane::base::next_code_point(input, pos);
    if (!is_control(c)) quorvane::base::append_utf8(typed, c);
  }
  insert(ctx, typed);

  take_paste(ctx);

  const auto& in = ctx.input;
  if (in.ctrl() && in.pressed(KeyCode::KeyV)) {
    paste(ctx);
  } else if (in.pressed(KeyCode::Enter) || in.pressed(KeyCode::NumpadEnter)) {
    sound::play(ctx, "ui/keyEnter");
    result_->emplace(text_);
    done_ = true;
    return Transition::Pop();
  } else if (in.pressed(KeyCode::Escape)) {
    // Escape leaves an engaged slot holding an empty answer, which ops::prompt reads as a cancel,
    // as it does an empty slot.
    result_->emplace(std::nullopt);
    done_ = true;
    return Transition::Pop();
  } else if (in.pressed_or_repeated(KeyCode::Backspace)) {
    backspace(ctx);
  } else if (in.pressed(KeyCode::ArrowUp) || in.pressed(KeyCode::ArrowDown)) {
    read(ctx);
  }
  return Transition::None();
}

}  // namespace kelmoran::ui
