// The player's language and speech settings.
#include "app/ctx.hpp"
#include "flow/boot.hpp"
#include "state/beat.hpp"
#include "base/utf8.hpp"
#include "text.hpp"

#include <cmath>
#include <cstdlib>

namespace kelmoran::flow::boot {
namespace {

constexpr const char* kCodes[] = {"en", "en", "es", "pt"};

}  // namespace

void set_language(quorvane::Ctx& ctx, std::uint8_t lang) {
  if (lang < 1 || lang > 3) lang = 1;
  const std::string code = kCodes[lang];
  // Without a bundle for the code the interface keeps its language; the choice is still kept.
  (void)ctx.i18n.set_locale(code);
  ctx.settings.set("language", code);
  ctx.settings.save(ctx.storage);
  ctx.state_mut<state::Beat>().player.lang = lang;
  ctx.speech.set_language(code);
}

std::uint8_t choose_language(std::uint8_t explicit_lang, const char* env, std::optional<std::int64_t> saved,
                             const std::string& active) {
  if (explicit_lang >= 1 && explicit_lang <= 3) return explicit_lang;
  if (env != nullptr && *env != '\0' && quorvane::base::is_valid_utf8(env)) {
    if (const std::uint8_t n = text::Lang::from_code(env).number(); n != 0) return n;
  }
  if (saved && *saved >= 1 && *saved <= 3) return static_cast<std::uint8_t>(*saved);
  if (const std::uint8_t n = text::Lang::from_code(active).number(); n == 2 || n == 3) return n;
  return 1;
}

script::Task<void> apply_language(script::Script s, std::uint8_t explicit_lang) {
  co_await s.with([explicit_lang](quorvane::Ctx& ctx) {
    const auto& player = ctx.state_mut<state::Beat>().player;
    set_language(ctx, choose_language(explicit_lang, std::getenv("QUORVANE_LANG"), player.lang, ctx.i18n.current()));
  });
}

void apply_speech_settings(quorvane::Ctx& ctx) {
  const auto& player = ctx.state_mut<state::Beat>().player;
  const std::optional<double> rate = player.speechRate;
  const std::optional<std::string> voice = player.voiceName;
  if (!ctx.speech.enabled()) return;
  if (rate) ctx.speech.set_rate(static_cast<float>(std::isnan(*rate) ? 0.0 : std::fmin(1.0, std::fmax(0.0, *rate))));
  // By name, without asking for the voice list: a speech server just started can take seconds
  // to list its voices, and the start must not wait for them.
  if (voice) ctx.speech.set_voice_by_name(*voice);
}

}  // namespace kelmoran::flow::boot
