#pragma once
// How a flow talks to the player: speak a text, show a menu, a yes/no question, the line reader
// or the text prompt and await the answer, play a sound and optionally wait for its end, stop
// all sound. Free functions taking the Script by value (a coroutine member would keep `this`).
//
//   namespace ops = kelmoran::ui::ops;
//   ops::t(s, tr("welcome"));
//   if (co_await ops::question(s, tr("q-delete-save"))) { ... }
//   std::optional<std::string> name = co_await ops::prompt(s, tr("name-label"), "", std::nullopt, 20);
//   co_await ops::play_wait(s, "ui/menuChoose");

#include "audio/audio.hpp"
#include "state/beat.hpp"
#include "script/script.hpp"
#include "text.hpp"
#include "ui/menu.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmoran::ui::ops {

using quorvane::audio::PlayOpts;
using quorvane::audio::VoiceHandle;
using script::Script;
using script::Task;
using script::WithCtx;

// Says a line by itself (resolved when the action runs), interrupting; it is heard whole: the
// game's own later speech (a next line, a menu's first words) waits until it has been heard, a
// key the player presses cuts it at once. Does not wait for the speech itself: `heard` does.
// The same as Script::t, here so that a flow finds every operation in one place.
//
//   ops::t(s, tr("pack-safeguards").arg("count", gift));
//   co_await s.sleep(2.0);     // the shortest the line is given
//   co_await ops::heard(s);    // and longer when the voice is slower
void t(Script s, text::Text text);
// Says a line by itself after whatever is being said, cutting nothing (a key still cuts it); it
// is heard whole like a line of `t`. For a line that follows another without replacing it.
void t_queued(Script s, text::Text text);
// Waits, frame by frame, until no line said whole is still being heard (or a key let go of it,
// or it has held for 10 s). For a flow whose next sound or beat must not run over its line.
Task<void> heard(Script s);

// Shows the menu and awaits the choice; a menu removed without one gives an empty choice.
Task<menu::Choice> menu(Script s, menu::Menu m);
// A yes/no question: true only when "yes" was chosen.
Task<bool> question(Script s, text::Text question);
// Shows the line reader over the text: true only when it was read to its end.
Task<bool> read(Script s, text::Text text);
// Shows the text prompt: the entered text, or none when cancelled.
Task<std::optional<std::string>> prompt(Script s, text::Text label, std::string initial,
                                        std::optional<text::Text> intro, std::size_t max_chars);

// Starts a library sound with the interface options; none when the library lacks it.
WithCtx<std::optional<VoiceHandle>> play(Script s, std::string name);
WithCtx<std::optional<VoiceHandle>> play_opts(Script s, std::string name, PlayOpts opts);
// Plays "<folder>/<name>.ogg", registering it on first use; none when the file is missing.
WithCtx<std::optional<VoiceHandle>> play_file(Script s, std::filesystem::path folder, std::string name,
                                              PlayOpts opts);
// Plays the sound and waits until it has ended; at once when it could not be played.
Task<void> play_wait(Script s, std::string name);
// Waits until the voice has ended, or at most its sound's length plus 10 s (20 s when the
// length is unknown). The sound is not stopped.
Task<void> wait_voice(Script s, std::optional<VoiceHandle> voice);
// Queues stopping every voice of every bus with the fade.
void stop_all(Script s, float fade);
// Waits, frame by frame, for the outcome of a save queued with `state::SaveReport::Awaited`: for
// flows that go on only once the save is kept, and say so.
Task<state::SaveOutcome> await_save(Script s, std::uint64_t ticket);

// The length in seconds of a library sound (decoding it if needed): its samples over the rate,
// over the channels; none when it is not in the library or cannot be decoded.
std::optional<double> sound_length(quorvane::Ctx& ctx, std::string_view name);

}  // namespace kelmoran::ui::ops
