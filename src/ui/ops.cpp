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

constexpr double kGrace = 10.0;
constexpr double kGraceUnknown = 20.0;

}  // namespace

void t(Script s, text::Text text) { s.t(std::move(text)); }

void t_queued(Script s, text::Text text) { s.t_queued(std::move(text)); }

Task<void> heard(Script s) {
  while (co_await s.with([](Ctx& ctx) { return ctx.speech.holding(); })) co_await s.next_frame();
}

Task<menu::Choice> menu(Script s, menu::Menu m) {
  auto slot = script::make_slot<menu::Choice>();
  std::optional<menu::Choice> choice = co_await s.show(std::make_unique<menu::MenuScreen>(std::move(m), slot), slot);
  co_return choice ? std::move(*choice) : menu::Choice{};
}

Task<bool> question(Script s, text::Text question) {
  const menu::Choice choice = co_await menu(s, menu::question_menu(std::move(question)));
  co_return choice.id == "yes";
}

Task<bool> read(Script s, text::Text text) {
  auto slot = script::make_slot<bool>();
  const std::optional<bool> answer = co_await s.show(std::make_unique<Reader>(std::move(text), slot), slot);
  co_return answer.value_or(false);
}

Task<std::optional<std::string>> prompt(Script s, text::Text label, std::string initial,
                                        std::optional<text::Text> intro, std::size_t max_chars) {
  auto slot = script::make_slot<PromptAnswer>();
  auto screen = std::make_unique<Prompt>(std::move(label), std::move(initial), std::move(intro), max_chars, slot);
  std::optional<PromptAnswer> answer = co_await s.show(std::move(screen), slot);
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
  const double deadline = s.now() + (length ? *length + kGrace : kGraceUnknown);
  while (!voice->finished() && s.now() < deadline) co_await s.next_frame();
}

Task<state::SaveOutcome> await_save(Script s, std::uint64_t ticket) {
  for (;;) {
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
  if (decoded->rate == 0) return 0.0;
  const double channels = decoded->channels < 1 ? 1.0 : static_cast<double>(decoded->channels);
  return static_cast<double>(decoded->samples.size()) / static_cast<double>(decoded->rate) / channels;
}

}  // namespace kelmoran::ui::ops
