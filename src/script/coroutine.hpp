#pragma once
// Task<T>: the coroutine type of every game flow. Tasks are lazy and are driven only by polling
// from their ScriptScreen, through a flat loop (a trampoline): awaiting a sub-flow parks the
// child as the next coroutine to resume, finishing parks the parent, so deep nesting costs heap
// frames, not stack. Every wait is a leaf awaiter with a ready() check made on each poll.
//
// Rules that keep flows safe (see also script.hpp):
//  1. A flow is a free function whose inputs are coroutine parameters passed by value; never a
//     capturing coroutine lambda (its captures dangle once the lambda object is gone).
//  2. No reference or string_view parameters.
//  3. A member function coroutine keeps `this`: make UI operations free or static, taking Script
//     by value.
//  4. Script and Task are main-thread only.

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelmoran::script {

// What a pending leaf waits for; the driver asks ready() on each poll.
class Leaf {
public:
  virtual bool ready() = 0;

protected:
  ~Leaf() = default;
};

// The driver's state: the coroutine to resume next and the leaf it waits on (if any).
struct Runner {
  std::coroutine_handle<> current;
  Leaf* leaf = nullptr;
};

namespace detail {

struct PromiseBase {
  Runner* runner = nullptr;
  std::coroutine_handle<> parent;
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) noexcept {
      // Hand control back to the trampoline, which resumes the parent (none for the root).
      PromiseBase& p = h.promise();
      if (p.runner != nullptr) p.runner->current = p.parent;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  template <typename U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  void return_void() {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
public:
  struct promise_type : detail::Promise<T> {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  explicit operator bool() const { return static_cast<bool>(h_); }
  bool done() const { return h_ && h_.done(); }
  Handle handle() const { return h_; }
  // The result of a finished task; rethrows the flow's exception.
  T take() { return h_.promise().take(); }
  // Destroys the coroutine and, with it, every sub-flow it is awaiting.
  void reset() {
    if (h_) std::exchange(h_, {}).destroy();
  }

  // Awaiting a task from another task runs it as a sub-flow.
  struct Awaiter {
    Handle child;
    bool await_ready() noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> parent) noexcept {
      detail::PromiseBase& pp = parent.promise();
      child.promise().runner = pp.runner;
      child.promise().parent = parent;
      pp.runner->current = child;
    }
    T await_resume() { return child.promise().take(); }
  };
  Awaiter operator co_await() && { return Awaiter{h_}; }

private:
  explicit Task(Handle h) : h_(h) {}
  Handle h_;
};

// Base of leaf awaiters: await_ready does the first poll's work, ready() the later polls'.
template <typename Derived>
struct LeafAwaiter : Leaf {
  template <typename P>
  void await_suspend(std::coroutine_handle<P> h) noexcept {
    detail::PromiseBase& p = h.promise();
    p.runner->leaf = this;
    p.runner->current = h;
  }
};

// Runs a root task for one poll: resumes coroutines until one waits on a pending leaf (false)
// or the root has finished (true).
inline bool poll_root(Runner& runner) {
  if (runner.leaf != nullptr) {
    if (!runner.leaf->ready()) return false;
    runner.leaf = nullptr;
  }
  while (runner.current) {
    auto h = std::exchange(runner.current, {});
    h.resume();
    if (runner.leaf != nullptr) return false;
  }
  return true;
}

// Prepares a root task to be polled by this runner.
template <typename T>
void attach_root(Runner& runner, Task<T>& task) {
  task.handle().promise().runner = &runner;
  task.handle().promise().parent = {};
  runner.current = task.handle();
  runner.leaf = nullptr;
}

}  // namespace kelmoran::script
