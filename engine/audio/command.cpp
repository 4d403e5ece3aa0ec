#include "audio/command.hpp"

namespace quorvane::audio::engine {
namespace detail {

// Dmitry Vyukov's intrusive multi-producer single-consumer queue: producers swap themselves in
// at the head and link the previous head to them; the consumer walks from the tail.
Channel::Channel() : head(&stub), tail(&stub) {}

Channel::~Channel() {
  while (Node* n = pop()) delete n;
  collect();
}

void Channel::push(Node* node) {
  node->next.store(nullptr, std::memory_order_relaxed);
  Node* prev = head.exchange(node, std::memory_order_acq_rel);
  prev->next.store(node, std::memory_order_release);
}

Node* Channel::pop() {
  Node* t = tail;
  Node* next = t->next.load(std::memory_order_acquire);
  if (t == &stub) {
    if (next == nullptr) return nullptr;
    tail = next;
    t = next;
    next = next->next.load(std::memory_order_acquire);
  }
  if (next != nullptr) {
    tail = next;
    return t;
  }
  // `t` is the last linked node. If a producer has swapped in a newer head but not linked it
  // yet, wait for the next block rather than spin.
  if (t != head.load(std::memory_order_acquire)) return nullptr;
  push(&stub);
  next = t->next.load(std::memory_order_acquire);
  if (next != nullptr) {
    tail = next;
    return t;
  }
  return nullptr;
}

void Channel::discard(Node* node) {
  Node* old = trash.load(std::memory_order_relaxed);
  do {
    node->trash_next = old;
  } while (!trash.compare_exchange_weak(old, node, std::memory_order_release, std::memory_order_relaxed));
}

void Channel::collect() {
  Node* n = trash.exchange(nullptr, std::memory_order_acquire);
  while (n != nullptr) {
    Node* next = n->trash_next;
    delete n;
    n = next;
  }
}

}  // namespace detail

bool CommandSender::send(Command command) const {
  if (!channel_) return false;
  channel_->collect();
  if (!channel_->receiver_alive.load(std::memory_order_acquire)) return false;
  auto* node = new detail::Node();
  node->command = std::move(command);
  channel_->push(node);
  return true;
}

void CommandSender::collect() const {
  if (channel_) channel_->collect();
}

bool CommandSender::connected() const {
  return channel_ && channel_->receiver_alive.load(std::memory_order_acquire);
}

CommandReceiver& CommandReceiver::operator=(CommandReceiver&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->receiver_alive.store(false, std::memory_order_release);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

CommandReceiver::~CommandReceiver() {
  if (channel_) channel_->receiver_alive.store(false, std::memory_order_release);
}

detail::Node* CommandReceiver::try_receive() { return channel_ ? channel_->pop() : nullptr; }

void CommandReceiver::done(detail::Node* node) {
  if (channel_ && node != nullptr) channel_->discard(node);
}

bool CommandReceiver::disconnected() const { return !channel_ || channel_.use_count() <= 1; }

std::pair<CommandSender, CommandReceiver> channel() {
  auto ch = std::make_shared<detail::Channel>();
  return {CommandSender(ch), CommandReceiver(ch)};
}

}  // namespace quorvane::audio::engine
