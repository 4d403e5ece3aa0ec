#pragma once
// The speech thread's channels: an unbounded multi-producer command channel, and a one-slot reply
// channel. Sending never blocks and fails quietly once the receiving end is gone; receiving ends
// when every sending end is gone.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvane::speech {

template <typename T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver = true;
  };

public:
  class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone (the value is dropped).
    bool send(T value) const {
      if (!s_) return false;
      {
        std::lock_guard lock(s_->mutex);
        if (!s_->receiver) return false;
        s_->queue.push_back(std::move(value));
      }
      s_->ready.notify_one();
      return true;
    }

  private:
    void attach() {
      if (!s_) return;
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
    void detach() {
      if (!s_) return;
      bool last = false;
      {
        std::lock_guard lock(s_->mutex);
        last = --s_->senders == 0;
      }
      if (last) s_->ready.notify_all();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() { close(); }

    // Blocks for the next value; none once the queue is empty and every sender is gone.
    std::optional<T> recv() {
      std::unique_lock lock(s_->mutex);
      s_->ready.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
      if (s_->queue.empty()) return std::nullopt;
      T value = std::move(s_->queue.front());
      s_->queue.pop_front();
      return value;
    }

    // Waits for the next value until the deadline: the value, or none when the time ran out
    // first; `closed` is set (and none given) once the queue is empty and every sender is gone.
    std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline, bool& closed) {
      std::unique_lock lock(s_->mutex);
      s_->ready.wait_until(lock, deadline, [&] { return !s_->queue.empty() || s_->senders == 0; });
      closed = s_->queue.empty() && s_->senders == 0;
      if (s_->queue.empty()) return std::nullopt;
      T value = std::move(s_->queue.front());
      s_->queue.pop_front();
      return value;
    }

    // Refuses further values and drops those still queued.
    void close() {
      if (!s_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(s_->mutex);
        s_->receiver = false;
        dropped.swap(s_->queue);
      }
      s_.reset();
    }

  private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

// A reply channel of capacity one.
template <typename T>
class Reply {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender = true;
    bool receiver = true;
  };

public:
  class Sender {
  public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mutex);
        s_->sender = false;
      }
      s_->ready.notify_all();
    }

    // False when the receiver gave up or the slot is already full.
    bool send(T value) const {
      {
        std::lock_guard lock(s_->mutex);
        if (!s_->receiver || s_->value) return false;
        s_->value = std::move(value);
      }
      s_->ready.notify_all();
      return true;
    }

  private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
  public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard lock(s_->mutex);
      s_->receiver = false;
    }

    // The reply, or none when the deadline passes or the sender is gone without replying.
    std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline) {
      std::unique_lock lock(s_->mutex);
      s_->ready.wait_until(lock, deadline, [&] { return s_->value.has_value() || !s_->sender; });
      return std::exchange(s_->value, std::nullopt);
    }

    // Whether the sending end is gone: no reply can come any more (one sent before is kept).
    bool sender_gone() {
      std::lock_guard lock(s_->mutex);
      return !s_->sender;
    }

    // The reply if it has come; never waits.
    std::optional<T> try_recv() {
      std::lock_guard lock(s_->mutex);
      return std::exchange(s_->value, std::nullopt);
    }

  private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace quorvane::speech
