#pragma once
// The line reader: reads a long text (a tutorial, a game's help) one line at a time. Each line
// is spoken when reached; a line "!name" plays the library sound "name" instead and moves on by
// itself when the sound ends. Enter moves on, the arrows repeat the line, C copies it to the
// clipboard, Escape asks whether to leave. Shown by ui::ops::read.

#include "app/screen.hpp"
#include "audio/audio.hpp"
#include "script/script.hpp"
#include "text.hpp"
#include "ui/menu.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelmoran::ui {

class Reader final : public quorvane::Screen {
public:
  // `result` receives true when the text was read to its end, false when the player left.
  Reader(text::Text text, script::ResultSlot<bool> result);

  std::string_view name() const override { return "reader"; }
  void on_enter(quorvane::Ctx& ctx) override;
  void on_exit(quorvane::Ctx& ctx) override;
  void on_resume(quorvane::Ctx& ctx) override;
  quorvane::Transition update(quorvane::Ctx& ctx) override;

  // Says (or plays) the current line. Lines whose sound cannot be played are passed over.
  void read_line(quorvane::Ctx& ctx);
  // Moves to the next line, or finishes after the last.
  void advance(quorvane::Ctx& ctx);
  void finish(quorvane::Ctx& ctx, bool read_to_end);
  // Copies the current line to the clipboard and moves on.
  void copy_line(quorvane::Ctx& ctx);
  void stop_voice();

  const std::vector<std::string>& lines() const { return lines_; }
  std::size_t index() const { return index_; }

private:
  // Moves to the next line without reading it; false when that finished the reader.
  bool step(quorvane::Ctx& ctx);
  std::string current() const;

  text::Text text_;
  std::vector<std::string> lines_;
  std::size_t index_ = 0;
  std::optional<quorvane::audio::VoiceHandle> voice_;
  double deadline_ = 0.0;
  script::ResultSlot<bool> result_;
  std::optional<script::ResultSlot<menu::Choice>> leave_;
  bool done_ = false;
};

// "Leave the tutorial?" with yes and no; Escape, Q and Left choose no.
menu::Menu leave_question();

}  // namespace kelmoran::ui
