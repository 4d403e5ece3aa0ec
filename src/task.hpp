#pragma once
// Background tasks: work that would hold up a frame (server calls, downloads, scans) runs on a
// short-lived detached thread that sends its one result over a channel. The script looks at
// the channel once per frame (Script::wait) and never blocks on it.
//
//   auto rx = task::spawn([name] { return api::rate(name, 5); });
//   std::optional<tl::expected<void, api::ApiError>> r = co_await s.wait(std::move(rx));
//
// A task that fails with an exception sends nothing: the waiting script gets "no result".

#include "app/unique_function.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelmoran::task {

namespace detail {

// The state the two ends of one channel share.
template <typename T>
struct Channel {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

// Starts a detached worker thread running `work`; stops the program when the system refuses.
void start_thread(quorvane::UniqueFunction<void()> work);
// Reports a task that ended by an exception (on standard error, through the log).
void report_failure(const char* what);

}  // namespace detail

// How many tasks have started and not yet ended (their result, if any, is then in its channel).
// A driver that moves the game clock by hand lets real time pass while this is not zero.
std::size_t running();

// What a task without a result (void) sends.
template <typename T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The sending end: sends at most one value. Dropping it unsent tells the receiver that no
// value will come.
template <typename T>
class Sender {
public:
  explicit Sender(std::shared_ptr<detail::Channel<T>> ch) : ch_(std::move(ch)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  Sender(const Sender&) = delete;
  ~Sender() {
    if (!ch_) return;
    std::lock_guard lock(ch_->mutex);
    ch_->sender_gone = true;
  }
  // Hands the value over; it is discarded when the receiving end is already gone.
  void send(T value) {
    std::lock_guard lock(ch_->mutex);
    if (ch_->receiver_gone || ch_->value) return;
    ch_->value.emplace(std::move(value));
  }

private:
  std::shared_ptr<detail::Channel<T>> ch_;
};

// The receiving end. Never blocks.
template <typename T>
class Receiver {
public:
  enum class State { Empty, Ready, Closed };

  explicit Receiver(std::shared_ptr<detail::Channel<T>> ch) : ch_(std::move(ch)) {}
  Receiver(Receiver&& o) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      ch_ = std::move(o.ch_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Empty: nothing yet and the sender still works; Ready: a value waits in `out`;
  // Closed: the sender ended without sending (or this end was already emptied).
  State try_recv(std::optional<T>& out) {
    if (!ch_) return State::Closed;
    std::lock_guard lock(ch_->mutex);
    if (ch_->value) {
      out.emplace(std::move(*ch_->value));
      ch_->value.reset();
      return State::Ready;
    }
    return ch_->sender_gone ? State::Closed : State::Empty;
  }
  // Drops this end: a value sent later is discarded.
  void close() {
    if (!ch_) return;
    {
      std::lock_guard lock(ch_->mutex);
      ch_->receiver_gone = true;
      ch_->value.reset();
    }
    ch_.reset();
  }
  bool is_open() const { return static_cast<bool>(ch_); }

private:
  std::shared_ptr<detail::Channel<T>> ch_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto ch = std::make_shared<detail::Channel<T>>();
  return {Sender<T>(ch), Receiver<T>(ch)};
}

// Runs `fn` once on a new detached thread and returns the receiving end of its result.
// A task returning void sends std::monostate when it has finished.
template <typename F>
auto spawn(F fn) -> Receiver<Value<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  using T = Value<R>;
  auto [tx, rx] = channel<T>();
  detail::start_thread([fn = std::move(fn), tx = std::move(tx)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        tx.send(std::monostate{});
      } else {
        tx.send(fn());
      }
    } catch (const std::exception& e) {
      detail::report_failure(e.what());
    } catch (...) {
      detail::report_failure("unknown error");
    }
  });
  return std::move(rx);
}

}  // namespace kelmoran::task
