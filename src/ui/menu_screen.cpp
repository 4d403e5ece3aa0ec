/*
 * Runs a Menu as a screen. Each frame, update checks in turn a waiting choice, the cancel flag,
 * pending music and the keys. At most one key action runs per frame: it moves the focus, changes a
 * value, chooses an item or pushes help, and the focused item is announced by speech or a recorded
 * sound. A choice is not handed back at once. choose stores it together with a close time so the
 * music can fade, and a later update writes it into the result slot and pops the screen. Music
 * that is not yet decoded is preloaded and started from update once it is ready.
 */
#include "ui/menu_screen.hpp"

#include "app/ctx.hpp"
#include "base/saturating.hpp"
#include "base/case.hpp"
#include "base/utf8.hpp"
#include "menu/describe.hpp"
#include "state/beat.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>

namespace kelmoran::ui::menu {
namespace {

namespace base = quorvane::base;

using quorvane::Ctx;
using quorvane::Transition;
using quorvane::input::KeyCode;

constexpr float kItemStopFade = 0.01f;
constexpr float kExitMusicFade = 0.1f;
constexpr float kChooseMusicFade = 0.6f;
// Music plays at 0.8. It drops to 0.28 while a help screen is pushed over the menu, and on_resume
// raises it again.
constexpr float kMusicGain = 0.8f;
constexpr float kDuckedGain = 0.28f;
constexpr float kDuckFade = 0.2f;
// The step for each music volume change, in the player's 0 to 1 volume scale.
constexpr double kVolumeStep = 0.05;

// Used to skip typed control characters, so only visible characters jump to items.
bool is_control(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CC;
}

// The handle is cleared after the fade starts, so later checks see no voice.
void stop_voice(std::optional<quorvane::audio::VoiceHandle>& voice, float fade) {
  if (voice) voice->stop_fade(fade);
  voice.reset();
}

bool pressed_or_repeated(const Ctx& ctx, KeyCode k) { return ctx.input.pressed_or_repeated(k); }

}  // namespace

MenuScreen::MenuScreen(Menu menu, script::ResultSlot<Choice> result)
    : menu_(std::move(menu)), result_(std::move(result)) {}

void MenuScreen::ui_sound(Ctx& ctx, std::string_view name) const {
  if (!menu_.silent) sound::play(ctx, name);
}

void MenuScreen::speak(Ctx& ctx, const std::string& words) const { ctx.speech.send(words, true); }

void MenuScreen::on_enter(Ctx& ctx) {
  if (ctx.has_state<state::Beat>()) {
    // The saved music volume is clamped into 0 to 1 before it is set on the "music" bus.
    const double v = std::fmin(1.0, std::fmax(0.0, ctx.state_mut<state::Beat>().player.musicVolume));
    ctx.audio.set_volume("music", static_cast<float>(v), 0.05f);
  }
  if (menu_.music) {
    if (auto name = menu_.music->name(ctx)) {
      // Started at once when decoding has already finished or failed. Otherwise the music is
      // preloaded and left pending for update.
      if (ctx.audio.library.is_decoded(*name) || ctx.audio.library.is_failed(*name)) {
        start_music(ctx, *name);
      } else {
        sound::preload(ctx, {*name});
        pending_music_ = std::move(*name);
      }
    }
  }
  speak_title(ctx);
  ui_sound(ctx, "ui/menuOpen");
}

void MenuScreen::on_exit(Ctx&) {
  stop_audio_items();
  stop_voice(music_voice_, kExitMusicFade);
}

void MenuScreen::on_resume(Ctx& ctx) {
  // After a help screen pops, the music returns from the ducked gain. The item is spoken again,
  // and because unannounced is cleared, the next Down press moves the focus.
  if (music_voice_) music_voice_->set_gain(kMusicGain, kDuckFade);
  menu_.unannounced = false;
  speak_item(ctx);
}

Transition MenuScreen::update(Ctx& ctx) {
  // 1. A choice waits for its moment; keys are no longer looked at.
  if (pending_choice_) {
    // When the menu has music and is not silent, close_at_ lies 0.6 s after the choice. The result
    // slot is written only when that time comes, and then the screen pops.
    if (ctx.time < close_at_) return Transition::None();
    *result_ = std::move(*pending_choice_);
    pending_choice_.reset();
    return Transition::Pop();
  }
  // 2. Closed from outside.
  if (menu_.cancel_flag && menu_.cancel_flag->first && *menu_.cancel_flag->first) {
    const std::string id = menu_.cancel_flag->second;
    choose_id(ctx, id);
    return Transition::None();
  }
  // 3. Music whose decoding has finished (or failed) starts now; the keys still follow.
  if (pending_music_ &&
      (ctx.audio.library.is_decoded(*pending_music_) || ctx.audio.library.is_failed(*pending_music_))) {
    const std::string name = std::move(*pending_music_);
    pending_music_.reset();
    start_music(ctx, name);
  }
  const auto& in = ctx.input;
  // 4. Cancel keys win over every other key.
  for (const auto& [key, id] : menu_.cancel_key_ids) {
    // The first pressed key in the list wins, and its id is chosen even when no item carries it.
    if (in.pressed(key)) {
      const std::string chosen = id;
      choose_id(ctx, chosen);
      return Transition::None();
    }
  }
  const std::size_t count = menu_.items.size();
  const bool on_item = menu_.focus < count;
  if (in.pressed(KeyCode::Enter) || in.pressed(KeyCode::NumpadEnter)) {
    if (on_item) {
      // An inert item replays the choose sound, the title and the open sound instead of choosing.
      // Enter with the focus past the end does nothing.
      if (menu_.is_inert(menu_.items[menu_.focus].id)) {
        ui_sound(ctx, "ui/menuChoose");
        speak_title(ctx);
        ui_sound(ctx, "ui/menuOpen");
      } else {
        choose(ctx, menu_.choice());
      }
    }
    return Transition::None();
  }
  if (in.pressed(KeyCode::Escape)) {
    // Without a cancel id, Escape is swallowed.
    if (menu_.cancel_id) {
      const std::string id = *menu_.cancel_id;
      choose_id(ctx, id);
    }
    return Transition::None();
  }
  if (in.pressed(KeyCode::F1)) {
    if (on_item && menu_.help) {
      ctx.speech.stop();
      const std::string id = menu_.items[menu_.focus].id;
      // When the help callback gives no screen, the focused item is spoken again instead.
      if (quorvane::ScreenBox screen = menu_.help(ctx, id)) {
        if (music_voice_) music_voice_->set_gain(kDuckedGain, kDuckFade);
        return Transition::Push(std::move(screen));
      }
      menu_.unannounced = false;
      speak_item(ctx);
    }
    return Transition::None();
  }
  if (pressed_or_repeated(ctx, KeyCode::ArrowDown)) {
    next(ctx);
    return Transition::None();
  }
  if (pressed_or_repeated(ctx, KeyCode::ArrowUp)) {
    previous(ctx);
    return Transition::None();
  }
  const bool right = pressed_or_repeated(ctx, KeyCode::ArrowRight);
  // If Right and Left are both active, Right wins.
  if (right || pressed_or_repeated(ctx, KeyCode::ArrowLeft)) {
    change(ctx, right ? 1 : -1);
    return Transition::None();
  }
  if (in.pressed(KeyCode::Home)) {
    if (count > 0) focus_on(ctx, 0);
    return Transition::None();
  }
  if (in.pressed(KeyCode::End)) {
    if (count > 0) focus_on(ctx, count - 1);
    return Transition::None();
  }
  // The music volume can be changed from any menu; a digit that starts an item's label is left
  // to the letters below, so numbered items are reached by typing their number.
  const bool has_state = ctx.has_state<state::Beat>();
  // In a menu with an item labelled "7 days", pressing 7 jumps to that item and leaves the volume
  // unchanged.
  const bool up = pressed_or_repeated(ctx, KeyCode::PageUp) || pressed_or_repeated(ctx, KeyCode::NumpadAdd) ||
                  (pressed_or_repeated(ctx, KeyCode::Digit7) && !any_first_letter(ctx, U'7'));
  if (up) {
    if (has_state) state::change_music_volume(ctx, kVolumeStep);
    return Transition::None();
  }
  const bool down = pressed_or_repeated(ctx, KeyCode::PageDown) ||
                    pressed_or_repeated(ctx, KeyCode::NumpadSubtract) ||
                    (pressed_or_repeated(ctx, KeyCode::Digit6) && !any_first_letter(ctx, U'6'));
  if (down) {
    if (has_state) state::change_music_volume(ctx, -kVolumeStep);
    return Transition::None();
  }
  std::size_t pos = 0;
  const std::string& typed = in.text;
  // Only the first visible character typed this frame is used; the rest are ignored.
  while (pos < typed.size()) {
    const char32_t c = base::next_code_point(typed, pos);
    if (!base::is_white_space(c) && !is_control(c)) {
      letter(ctx, c);
      break;
    }
  }
  return Transition::None();
}

void MenuScreen::stop_audio_items() {
  stop_voice(title_voice_, kItemStopFade);
  stop_voice(item_voice_, kItemStopFade);
}

void MenuScreen::speak_item(Ctx& ctx) {
  stop_audio_items();
  if (menu_.focus >= menu_.items.size()) return;
  const Item& item = menu_.items[menu_.focus];
  if (const auto* a = std::get_if<Kind::Audio>(&item.kind)) {
    // The recorded sound plays even in a silent menu: it is the item's announcement.
    ctx.speech.stop();
    // When no voice comes back, the item's text is spoken instead.
    item_voice_ = sound::play_with(ctx, a->sound, sound::ui_opts());
    if (!item_voice_) speak(ctx, a->text.resolve(ctx.i18n));
    return;
  }
  std::uint8_t role = quorvane::menu::kButton;
  std::optional<std::string> value;
  if (std::holds_alternative<Kind::Plain>(item.kind)) {
    // Information lines are spoken with no role word; the other plain items are spoken as buttons.
    role = item.info ? quorvane::menu::kNoRole : quorvane::menu::kButton;
  } else if (const auto* sel = std::get_if<Kind::Selector>(&item.kind)) {
    role = quorvane::menu::kSelector;
    // A selector whose index lies past its options is announced with no value.
    if (sel->index < sel->options.size()) value = sel->options[sel->index].resolve(ctx.i18n);
  } else if (const auto* sl = std::get_if<Kind::Slider>(&item.kind)) {
    role = quorvane::menu::kSlider;
    value = fmt::format("{}", sl->value);
  }
  const std::string label = item.label.resolve(ctx.i18n);
  const auto position = std::make_pair(base::saturating_from<std::int64_t>(menu_.focus), base::saturating_from<std::int64_t>(menu_.items.size()));
  speak(ctx, quorvane::menu::describe(ctx.i18n, label, role,
                                      value ? std::optional<std::string_view>(*value) : std::nullopt, position));
}

void MenuScreen::speak_title(Ctx& ctx) {
  if (const auto* t = std::get_if<Title::Spoken>(&menu_.title.value)) {
    speak(ctx, t->text.resolve(ctx.i18n));
  } else if (const auto* s = std::get_if<Title::Sound>(&menu_.title.value)) {
    stop_voice(title_voice_, kItemStopFade);
    title_voice_ = sound::play_with(ctx, s->name, sound::ui_opts());
  }
}

std::optional<char32_t> MenuScreen::first_letter(Ctx& ctx, const Item& item) const {
  // Audio items have no first letter, so typing never reaches them. Labels are matched by their
  // lowercased first code point.
  if (std::holds_alternative<Kind::Audio>(item.kind)) return std::nullopt;
  const std::string label = item.label.resolve(ctx.i18n);
  if (label.empty()) return std::nullopt;
  std::size_t pos = 0;
  return base::lower(base::next_code_point(label, pos));
}

bool MenuScreen::any_first_letter(Ctx& ctx, char32_t c) const {
  return std::any_of(menu_.items.begin(), menu_.items.end(),
                     [&](const Item& item) { return first_letter(ctx, item) == c; });
}

void MenuScreen::focus_on(Ctx& ctx, std::size_t index) {
  menu_.focus = index;
  menu_.unannounced = false;
  speak_item(ctx);
}

void MenuScreen::next(Ctx& ctx) {
  const std::size_t count = menu_.items.size();
  if (count == 0) return;
  // The first press after opening only announces the current item. Later presses move down, and
  // the last item wraps to 0 with the wrap sound.
  if (menu_.unannounced) {
    menu_.unannounced = false;
    ui_sound(ctx, "ui/menuMove");
  } else if (menu_.focus + 1 < count) {
    ++menu_.focus;
    ui_sound(ctx, "ui/menuMove");
  } else {
    menu_.focus = 0;
    ui_sound(ctx, "ui/menuWrap");
  }
  speak_item(ctx);
}

void MenuScreen::previous(Ctx& ctx) {
  const std::size_t count = menu_.items.size();
  if (count == 0) return;
  // Unlike next, the first press still moves. From focus 0 it goes to the last item and plays both
  // the move and the wrap sound.
  if (menu_.unannounced) {
    menu_.unannounced = false;
    ui_sound(ctx, "ui/menuMove");
  }
  if (menu_.focus > 0 && menu_.focus < count) {
    --menu_.focus;
    ui_sound(ctx, "ui/menuMove");
  } else {
    // From the first item (or from past the end) to the last.
    menu_.focus = count - 1;
    ui_sound(ctx, "ui/menuWrap");
  }
  speak_item(ctx);
}

void MenuScreen::change(Ctx& ctx, int d) {
  if (menu_.focus >= menu_.items.size()) return;
  Item& item = menu_.items[menu_.focus];
  std::string words;
  std::int64_t value = 0;
  std::string_view sound_name;
  if (auto* sel = std::get_if<Kind::Selector>(&item.kind)) {
    // Selectors do not wrap. With 3 options at index 2, Right gives min(3, 2) = 2. With no
    // options, last is -1, the index becomes 0, nothing is spoken, and on_change still gets 0.
    const std::int64_t last = base::saturating_add<std::int64_t>(base::saturating_from<std::int64_t>(sel->options.size()), -1);
    value = std::max<std::int64_t>(0, std::min(base::saturating_add<std::int64_t>(base::saturating_from<std::int64_t>(sel->index), d), last));
    sel->index = static_cast<std::size_t>(value);
    if (sel->index < sel->options.size()) words = sel->options[sel->index].resolve(ctx.i18n);
    sound_name = "ui/menuSelector";
  } else if (auto* sl = std::get_if<Kind::Slider>(&item.kind)) {
    // max is guarded here too, since a Slider may be built without Item::slider.
    const std::int64_t hi = std::max(sl->max, sl->min);
    value = std::clamp(base::saturating_add<std::int64_t>(sl->value, base::saturating_mul<std::int64_t>(sl->step, d)), sl->min, hi);
    sl->value = value;
    words = fmt::format("{}.", value);
    sound_name = d > 0 ? "ui/menuSliderRight" : "ui/menuSliderLeft";
  } else {
    return;
  }
  if (!words.empty()) speak(ctx, words);
  // on_change and the sound run even when the value stayed at its limit.
  if (menu_.on_change) {
    const std::string id = item.id;
    menu_.on_change(ctx, id, value);
  }
  ui_sound(ctx, sound_name);
}

void MenuScreen::letter(Ctx& ctx, char32_t c) {
  const std::size_t count = menu_.items.size();
  if (count == 0) return;
  const char32_t want = base::lower(c);
  // The modulo keeps a focus past the end in range. With 4 items and focus 1, the items are
  // checked in the order 2, 3, 0, 1.
  const std::size_t from = menu_.focus % count;
  // The items after the focused one, wrapping round, and last the focused one itself.
  for (std::size_t k = 1; k <= count; ++k) {
    const std::size_t i = (from + k) % count;
    if (first_letter(ctx, menu_.items[i]) == want) {
      focus_on(ctx, i);
      return;
    }
  }
}

void MenuScreen::choose_id(Ctx& ctx, const std::string& id) {
  const auto it = std::find_if(menu_.items.begin(), menu_.items.end(), [&](const Item& i) { return i.id == id; });
  // The focus moves to the first item with the id. If there is none the focus stays, but the
  // reported id is still the one given.
  if (it != menu_.items.end()) menu_.focus = static_cast<std::size_t>(it - menu_.items.begin());
  Choice c = menu_.choice();
  c.id = id;
  choose(ctx, std::move(c));
}

void MenuScreen::choose(Ctx& ctx, Choice choice) {
  if (!menu_.silent) {
    std::optional<std::string> custom;
    if (menu_.choose_sound) custom = menu_.choose_sound->name(ctx);
    sound::play(ctx, custom ? std::string_view(*custom) : std::string_view("ui/menuChoose"));
  }
  stop_audio_items();
  double delay = 0.0;
  if (music_voice_) {
    stop_voice(music_voice_, kChooseMusicFade);
    // A silent menu waits no time. Its close time is now, so the next update pops the screen.
    delay = menu_.silent ? 0.0 : kChooseMusicFade;
  }
  // Cleared so music still decoding does not start after the choice.
  pending_music_.reset();
  close_at_ = ctx.time + delay;
  pending_choice_ = std::move(choice);
}

void MenuScreen::start_music(Ctx& ctx, const std::string& name) {
  quorvane::audio::PlayOpts o;
  o.bus = "music";
  o.gain = kMusicGain;
  o.looping = true;
  o.fade = 0.05f;
  // A voice already playing fades out, so two loops never play at once.
  if (music_voice_) music_voice_->stop_fade(kExitMusicFade);
  music_voice_ = ctx.audio.play(name, std::move(o));
}

}  // namespace kelmoran::ui::menu
