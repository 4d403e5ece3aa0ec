/*
 * Tests for the audio engine's command channel. channel() yields a sender and a receiver. Senders
 * are copied into producer threads. The receiver takes nodes with try_receive and hands each back
 * with done. Sending reports whether a receiver still exists.
 */
#include "audio/command.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qa = quorvane::audio::engine;

// Commands from several threads all arrive, each producer's in the order it sent them.
TEST(AudioChannel, ManyProducersKeepTheirOrder) {
  auto [tx, rx] = qa::channel();
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns its own copy of the sender.
    threads.emplace_back([sender = tx, t] {
      // The thread index rides in id and the sequence number in fade, so the receiver can check
      // each producer's order.
      for (int i = 0; i < kEach; ++i) sender.send(qa::cmd::Stop{static_cast<std::uint64_t>(t), static_cast<float>(i)});
    });
  }
  std::vector<int> next(kThreads, 0);
  int received = 0;
  while (received < kThreads * kEach) {
    if (auto* node = rx.try_receive()) {
      const auto& stop = std::get<qa::cmd::Stop>(node->command);
      // Only order within one producer is checked; producers may interleave.
      EXPECT_EQ(static_cast<int>(stop.fade), next[stop.id]);
      next[stop.id] = static_cast<int>(stop.fade) + 1;
      rx.done(node);
      ++received;
    } else {
      std::this_thread::yield();
    }
  }
  for (auto& th : threads) th.join();
  // All 8000 commands have arrived, so nothing is left.
  EXPECT_EQ(rx.try_receive(), nullptr);
  tx.collect();
}

// Once the receiver is gone, sending is a silent no-op.
TEST(AudioChannel, SendAfterReceiverGoneIsDropped) {
  auto [tx, rx] = qa::channel();
  EXPECT_TRUE(tx.send(qa::cmd::Shutdown{}));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.connected());
  EXPECT_FALSE(tx.send(qa::cmd::Shutdown{}));
}
