/*
 * Wraps any callable, move-only ones included, behind a heap-held virtual interface, so the
 * wrapper can be moved but never copied.
 */
#pragma once
// A move-only callable wrapper (std::function needs copyable targets; timer callbacks and
// script actions often own their captures).

#include <memory>
#include <type_traits>
#include <utility>

namespace quorvane {

template <typename Sig>
class UniqueFunction;

template <typename R, typename... Args>
class UniqueFunction<R(Args...)> {
public:
  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}
  // The constraint sends UniqueFunction arguments to the move constructor and admits only targets
  // callable with Args that give R.
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
                                                   std::is_invocable_r_v<R, F&, Args...>>>
  UniqueFunction(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

  explicit operator bool() const { return impl_ != nullptr; }
  // A target is required: impl_ is dereferenced without a check.
  R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }

private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args... args) = 0;
  };
  // Impl stores the decayed callable by value: an rvalue argument is moved in, an lvalue is
  // copied.
  template <typename F>
  struct Impl final : Base {
    template <typename G>
    explicit Impl(G&& g) : f(std::forward<G>(g)) {}
    R call(Args... args) override { return f(std::forward<Args>(args)...); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace quorvane
