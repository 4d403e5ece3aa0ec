#pragma once
// The screen that runs one Menu: announces the title and the items by speech and sounds, moves
// the focus, changes selectors and sliders, plays the menu's music, lets the player change the
// music volume from any menu, offers help on F1, and leaves the Choice in the slot shared with
// the flow that showed it. It pops itself in a frame after the choice, never in that frame.

#include "app/screen.hpp"
#include "audio/audio.hpp"
#include "script/script.hpp"
#include "ui/menu.hpp"

#include <optional>
#include <string>

namespace kelmoran::ui::menu {

class MenuScreen final : public quorvane::Screen {
public:
  MenuScreen(Menu menu, script::ResultSlot<Choice> result);

  std::string_view name() const override { return "menu"; }
  void on_enter(quorvane::Ctx& ctx) override;
  void on_exit(quorvane::Ctx& ctx) override;
  void on_resume(quorvane::Ctx& ctx) override;
  quorvane::Transition update(quorvane::Ctx& ctx) override;

  const Menu& menu() const { return menu_; }

private:
  void ui_sound(quorvane::Ctx& ctx, std::string_view name) const;
  void speak(quorvane::Ctx& ctx, const std::string& words) const;
  void speak_item(quorvane::Ctx& ctx);
  void speak_title(quorvane::Ctx& ctx);
  std::optional<char32_t> first_letter(quorvane::Ctx& ctx, const Item& item) const;
  bool any_first_letter(quorvane::Ctx& ctx, char32_t c) const;
  void stop_audio_items();
  void next(quorvane::Ctx& ctx);
  void previous(quorvane::Ctx& ctx);
  void change(quorvane::Ctx& ctx, int d);
  void letter(quorvane::Ctx& ctx, char32_t c);
  void choose(quorvane::Ctx& ctx, Choice choice);
  void choose_id(quorvane::Ctx& ctx, const std::string& id);
  void start_music(quorvane::Ctx& ctx, const std::string& name);
  void focus_on(quorvane::Ctx& ctx, std::size_t index);

  Menu menu_;
  std::optional<quorvane::audio::VoiceHandle> music_voice_;
  std::optional<quorvane::audio::VoiceHandle> title_voice_;
  std::optional<quorvane::audio::VoiceHandle> item_voice_;
  std::optional<std::string> pending_music_;
  double close_at_ = 0.0;
  std::optional<Choice> pending_choice_;
  script::ResultSlot<Choice> result_;
};

}  // namespace kelmoran::ui::menu
