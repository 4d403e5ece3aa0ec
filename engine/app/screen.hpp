#pragma once
// The interface of every screen, and the Transition a screen returns to ask for a change of
// the screen stack. Screens never touch the stack themselves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quorvane {

class Ctx;
class Screen;
using ScreenBox = std::unique_ptr<Screen>;

class Transition {
public:
  enum class Kind : std::uint8_t { None, Push, Pop, Replace, PopN, PopNThenPush, ClearThenPush, Quit };

  static Transition None() { return Transition(Kind::None); }
  static Transition Push(ScreenBox screen) { return Transition(Kind::Push, std::move(screen)); }
  static Transition Pop() { return Transition(Kind::Pop); }
  static Transition Replace(ScreenBox screen) { return Transition(Kind::Replace, std::move(screen)); }
  static Transition PopN(std::size_t count) { return Transition(Kind::PopN, nullptr, count); }
  static Transition PopNThenPush(std::size_t count, ScreenBox screen) {
    return Transition(Kind::PopNThenPush, std::move(screen), count);
  }
  static Transition ClearThenPush(ScreenBox screen) { return Transition(Kind::ClearThenPush, std::move(screen)); }
  static Transition Quit() { return Transition(Kind::Quit); }

  Transition(Transition&&) noexcept = default;
  Transition& operator=(Transition&&) noexcept = default;
  ~Transition();

  Kind kind() const { return kind_; }
  std::size_t count() const { return count_; }
  // The screen to push, for the variants that carry one.
  ScreenBox take_screen() { return std::move(screen_); }
  Screen* screen() const { return screen_.get(); }

private:
  explicit Transition(Kind kind, ScreenBox screen = nullptr, std::size_t count = 0);
  Kind kind_;
  ScreenBox screen_;
  std::size_t count_;
};

class Screen {
public:
  virtual ~Screen() = default;
  // A short fixed name, used in log records.
  virtual std::string_view name() const = 0;
  // Just before the screen is put on the stack.
  virtual void on_enter(Ctx&) {}
  // Just after the screen was taken off the stack, before it is destroyed.
  virtual void on_exit(Ctx&) {}
  // The screen above was popped and this one is the top again.
  virtual void on_resume(Ctx&) {}
  // Another screen is about to be pushed over this one.
  virtual void on_pause(Ctx&) {}
  // Once per frame, on the top screen only.
  virtual Transition update(Ctx& ctx) = 0;
  // The window lost keyboard focus while this screen was the top.
  virtual Transition on_focus_lost(Ctx&) { return Transition::None(); }
};

inline Transition::Transition(Kind kind, ScreenBox screen, std::size_t count)
    : kind_(kind), screen_(std::move(screen)), count_(count) {}
inline Transition::~Transition() = default;

}  // namespace quorvane
