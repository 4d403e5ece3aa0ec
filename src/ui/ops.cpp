/*
 * Gives flows their player-facing operations as free functions over a Script. A menu, reader or
 * prompt is shown through a fresh result slot, and what it leaves there is unwrapped. Sounds start
 * inside Script::with, so they run with the frame's Ctx, and speech, a voice's end or a save's
 * outcome is polled frame by frame. Inside a close_screens_when scope a screen is wrapped in
 * ClosesWith, which shares the scope's flag with every screen it pushes, so that stack unwinds one
 * pop per frame once the flag is set.
 */
#include "ui/ops.hpp"

#include "app/ctx.hpp"
#include "sound.hpp"
#include "state/beat.hpp"
#include "ui/menu_screen.hpp"
#include "ui/prompt.hpp"
#include "ui/reader.hpp"

namespace kelmoran::ui::ops {
namespace {

using quorvane::Ctx;

// The slack added to a sound's measured length in wait_voice, so a voice whose end comes late
// still ends the wait; kGraceUnknown is the whole wait when no length can be measured.
constexpr double kGrace = 10.0;
constexpr double kGraceUnknown = 20.0;

using quorvane::ScreenBox;
using quorvane::Transition;

// A menu, reader or prompt shown inside a Script::close_screens_when scope: it pops itself,
// leaving its answer empty, in the first frame the flag reads true, and so does every screen it
// opens (a reader's leave question, a menu's help). Everything else is the inner screen's own.
class ClosesWith final : public quorvane::Screen {
public:
  ClosesWith(ScreenBox inner, std::shared_ptr<const bool> flag) : inner_(std::move(inner)), flag_(std::move(flag)) {}

  std::string_view name() const override { return inner_->name(); }
  void on_enter(Ctx& ctx) override { inner_->on_enter(ctx); }
  void on_exit(Ctx& ctx) override { inner_->on_exit(ctx); }
  void on_pause(Ctx& ctx) override { inner_->on_pause(ctx); }
  // A screen it opened closed because the flag is set: it closes too, saying nothing more.
  void on_resume(Ctx& ctx) override {
    if (!*flag_) inner_->on_resume(ctx);
  }
  Transition update(Ctx& ctx) override {
    // Checked before the inner screen runs, so the inner screen never gets a frame once the flag
    // is true; a parent whose child popped this way pops in the following frame.
    if (*flag_) return Transition::Pop();
    return wrap(inner_->update(ctx));
  }
  Transition on_focus_lost(Ctx& ctx) override { return wrap(inner_->on_focus_lost(ctx)); }

private:
  Transition wrap(Transition t) {
    // Only pushes are rewrapped; pops and no-ops pass through unchanged, and the pushed screen is
    // taken out of the transition and boxed with the same flag.
    if (t.kind() != Transition::Kind::Push) return t;
    return Transition::Push(std::make_unique<ClosesWith>(t.take_screen(), flag_));
  }

  ScreenBox inner_;
  std::shared_ptr<const bool> flag_;
};

// The screen as the flow shows it: closing with its close_screens_when flag when one is set.
ScreenBox closable(const Script& s, ScreenBox screen) {
  // A null closes_screens pointer means the flow is outside any close_screens_when scope, so the
  // screen is shown unwrapped.
  if (const auto& flag = s.record()->closes_screens) return std::make_unique<ClosesWith>(std::move(screen), flag);
  return screen;
}

}  // namespace

void t(Script s, text::Text text) { s.t(std::move(text)); }

void t_queued(Script s, text::Text text) { s.t_queued(std::move(text)); }

Task<void> heard(Script s) {
  while (co_await s.with([](Ctx& ctx) { return ctx.speech.holding(); })) co_await s.next_frame();
}

Task<menu::Choice> menu(Script s, menu::Menu m) {
  auto slot = script::make_slot<menu::Choice>();
  std::optional<menu::Choice> choice =
      co_await s.show(closable(s, std::make_unique<menu::MenuScreen>(std::move(m), slot)), slot);
  // An empty slot (the screen popped without choosing, as ClosesWith makes it do) becomes a
  // default-constructed Choice instead of an error.
  co_return choice ? std::move(*choice) : menu::Choice{};
}

Task<bool> question(Script s, text::Text question) {
  const menu::Choice choice = co_await menu(s, menu::question_menu(std::move(question)));
  co_return choice.id == "yes";
}

Task<bool> read(Script s, text::Text text) {
  auto slot = script::make_slot<bool>();
  const std::optional<bool> answer = co_await s.show(closable(s, std::make_unique<Reader>(std::move(text), slot)), slot);
  co_return answer.value_or(false);
}

Task<std::optional<std::string>> prompt(Script s, text::Text label, std::string initial,
                                        std::optional<text::Text> intro, std::size_t max_chars) {
  auto slot = script::make_slot<PromptAnswer>();
  auto screen = std::make_unique<Prompt>(std::move(label), std::move(initial), std::move(intro), max_chars, slot);
  std::optional<PromptAnswer> answer = co_await s.show(closable(s, std::move(screen)), slot);
  // The slot holds an optional inside an optional: an empty outer one (the prompt was removed) and
  // an empty inner one (Escape) both give nullopt here.
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

WithCtx<std::optional<VoiceHandle>> play(Script s, std::string name) {
  return play_opts(std::move(s), std::move(name), sound::ui_opts());
}

WithCtx<std::optional<VoiceHandle>> play_opts(Script s, std::string name, PlayOpts opts) {
  return s.with([name = std::move(name), opts = std::move(opts)](Ctx& ctx) { return sound::play_with(ctx, name, opts); });
}

WithCtx<std::optional<VoiceHandle>> play_file(Script s, std::filesystem::path folder, std::string name,
                                              PlayOpts opts) {
  return s.with([folder = std::move(folder), name = std::move(name), opts = std::move(opts)](Ctx& ctx) {
    return sound::play_file(ctx, folder, name, opts);
  });
}

Task<void> play_wait(Script s, std::string name) {
  std::optional<VoiceHandle> voice = co_await play(s, std::move(name));
  if (voice) co_await wait_voice(s, std::move(voice));
}

Task<void> wait_voice(Script s, std::optional<VoiceHandle> voice) {
  if (!voice) co_return;
  std::shared_ptr<const std::string> name = voice->name;
  const std::optional<double> length =
      co_await s.with([name](Ctx& ctx) { return name ? sound_length(ctx, *name) : std::nullopt; });
  // For a 3 s sound awaited at now = 100, the deadline is 113; with no measured length it is now +
  // 20.
  const double deadline = s.now() + (length ? *length + kGrace : kGraceUnknown);
  while (!voice->finished() && s.now() < deadline) co_await s.next_frame();
}

Task<state::SaveOutcome> await_save(Script s, std::uint64_t ticket) {
  for (;;) {
    // Polls every frame with no time limit, so the flow stays here until state::save_outcome
    // reports on the ticket.
    auto outcome = co_await s.with([ticket](Ctx& ctx) { return state::save_outcome(ctx, ticket); });
    if (outcome) co_return std::move(*outcome);
    co_await s.next_frame();
  }
}

void stop_all(Script s, float fade) {
  s.run([fade](Ctx& ctx) { ctx.audio.stop_all(fade); });
}

std::optional<double> sound_length(Ctx& ctx, std::string_view name) {
  auto decoded = ctx.audio.library.get(name);
  if (!decoded) return std::nullopt;
  // A zero rate would divide by zero, so 0.0 is reported; a channel count below 1 is treated as
  // one.
  if (decoded->rate == 0) return 0.0;
  const double channels = decoded->channels < 1 ? 1.0 : static_cast<double>(decoded->channels);
  // Dividing by the channels as well as the rate counts each frame once: 88200 samples at 44100 Hz
  // with 2 channels give 1.0 s.
  return static_cast<double>(decoded->samples.size()) / static_cast<double>(decoded->rate) / channels;
}

}  // namespace kelmoran::ui::ops
