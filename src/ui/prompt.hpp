#pragma once
// The text prompt: the player types a line of text without seeing it. Every typed character is
// echoed by speech and a key sound, deletions say what went, the arrows read the field back,
// Ctrl+V pastes, Enter confirms and Escape cancels. Shown by ui::prompt (ui/ops.hpp).

#include "app/screen.hpp"
#include "platform.hpp"
#include "script/script.hpp"
#include "task.hpp"
#include "text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelmoran::ui {

// What a prompt leaves in its slot: the entered text, or none when cancelled. An empty slot
// (the prompt was removed from the stack without an answer) counts as a cancel.
using PromptAnswer = std::optional<std::string>;

class Prompt final : public quorvane::Screen {
public:
  // A non-empty initial text is replaced by the first typed character, or deleted whole by the
  // first Backspace.
  Prompt(text::Text label, std::string initial, std::optional<text::Text> intro, std::size_t max_chars,
         script::ResultSlot<PromptAnswer> result);

  std::string_view name() const override { return "prompt"; }
  void on_enter(quorvane::Ctx& ctx) override;
  quorvane::Transition update(quorvane::Ctx& ctx) override;

  // "<label>, edit field, <entry or blank>".
  std::string describe(quorvane::Ctx& ctx) const;
  // Speaks the description.
  void read(quorvane::Ctx& ctx) const;
  // Adds typed or pasted text, one character at a time, up to max_chars characters.
  void insert(quorvane::Ctx& ctx, std::string_view text);

  const std::string& entry() const { return text_; }

private:
  // Ctrl+V: reads the clipboard, off the frame when another program must send it.
  void paste(quorvane::Ctx& ctx);
  // How many more characters fit (all of them when typing replaces the initial text).
  std::size_t room() const;
  // Takes the clipboard's text once it has come.
  void take_paste(quorvane::Ctx& ctx);
  void pasted(quorvane::Ctx& ctx, const tl::expected<platform::Pasted, std::string>& clip);
  void backspace(quorvane::Ctx& ctx);
  void say(quorvane::Ctx& ctx, const std::string& words) const;

  std::string text_;
  text::Text label_;
  std::optional<text::Text> intro_;
  script::ResultSlot<PromptAnswer> result_;
  std::size_t max_chars_;
  std::size_t chars_ = 0;
  bool replace_;
  bool done_ = false;
  // A paste on its way, and how much of it is read.
  std::optional<task::Receiver<platform::XRead>> pasting_;
  std::size_t paste_bytes_ = 0;
};

}  // namespace kelmoran::ui
