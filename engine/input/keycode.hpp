#pragma once
// Physical key codes, independent of the keyboard layout, named by the UI Events "code" values.
// The order is that of the UI Events code tables (writing-system keys, functional keys, control
// pad, arrow pad, numpad, function section, media keys, then legacy keys): sorting by key code
// means sorting in this order.

#include <cstdint>
#include <optional>
#include <string_view>

#define QUORVANE_KEY_CODES(X)                                                                                      \
  X(Backquote) X(Backslash) X(BracketLeft) X(BracketRight) X(Comma)                                                \
  X(Digit0) X(Digit1) X(Digit2) X(Digit3) X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8) X(Digit9)              \
  X(Equal) X(IntlBackslash) X(IntlRo) X(IntlYen)                                                                   \
  X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) X(KeyJ) X(KeyK) X(KeyL) X(KeyM)          \
  X(KeyN) X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) X(KeyV) X(KeyW) X(KeyX) X(KeyY) X(KeyZ)          \
  X(Minus) X(Period) X(Quote) X(Semicolon) X(Slash)                                                                \
  X(AltLeft) X(AltRight) X(Backspace) X(CapsLock) X(ContextMenu) X(ControlLeft) X(ControlRight) X(Enter)           \
  X(MetaLeft) X(MetaRight) X(ShiftLeft) X(ShiftRight) X(Space) X(Tab)                                              \
  X(Convert) X(KanaMode) X(Lang1) X(Lang2) X(Lang3) X(Lang4) X(Lang5) X(NonConvert)                                \
  X(Delete) X(End) X(Help) X(Home) X(Insert) X(PageDown) X(PageUp)                                                 \
  X(ArrowDown) X(ArrowLeft) X(ArrowRight) X(ArrowUp)                                                               \
  X(NumLock) X(Numpad0) X(Numpad1) X(Numpad2) X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6) X(Numpad7) X(Numpad8)    \
  X(Numpad9) X(NumpadAdd) X(NumpadBackspace) X(NumpadClear) X(NumpadClearEntry) X(NumpadComma) X(NumpadDecimal)    \
  X(NumpadDivide) X(NumpadEnter) X(NumpadEqual) X(NumpadHash) X(NumpadMemoryAdd) X(NumpadMemoryClear)              \
  X(NumpadMemoryRecall) X(NumpadMemoryStore) X(NumpadMemorySubtract) X(NumpadMultiply) X(NumpadParenLeft)          \
  X(NumpadParenRight) X(NumpadStar) X(NumpadSubtract)                                                              \
  X(Escape) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12) X(F13) X(F14) X(F15)        \
  X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24) X(Fn) X(FnLock) X(PrintScreen) X(ScrollLock)      \
  X(Pause)                                                                                                         \
  X(BrowserBack) X(BrowserFavorites) X(BrowserForward) X(BrowserHome) X(BrowserRefresh) X(BrowserSearch)           \
  X(BrowserStop) X(Eject) X(LaunchApp1) X(LaunchApp2) X(LaunchMail) X(MediaPlayPause) X(MediaSelect)               \
  X(MediaStop) X(MediaTrackNext) X(MediaTrackPrevious) X(Power) X(Sleep) X(AudioVolumeDown) X(AudioVolumeMute)     \
  X(AudioVolumeUp) X(WakeUp)                                                                                       \
  X(Again) X(Copy) X(Cut) X(Find) X(Open) X(Paste) X(Props) X(Select) X(Undo)

namespace quorvane::input {

enum class KeyCode : std::uint16_t {
#define QUORVANE_KEY_ENUM(name) name,
  QUORVANE_KEY_CODES(QUORVANE_KEY_ENUM)
#undef QUORVANE_KEY_ENUM
};

// The UI Events name of a key code ("KeyA", "ArrowUp").
std::string_view key_name(KeyCode code);
// The key code of a UI Events name, if it is one.
std::optional<KeyCode> key_from_name(std::string_view name);
// The key code of an SDL scancode; none for keys without a physical code.
std::optional<KeyCode> key_from_scancode(int scancode);
// The SDL scancode of a key code (0 when SDL has none); test drivers use it to inject events.
int scancode_of(KeyCode code);

}  // namespace quorvane::input
