// The wait between frames: it must end at the deadline (never before) when nothing arrives, and
// at once when the watched connection has data, however far away the deadline is.
#include "app/deadline_wait.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using quorvane::DeadlineWait;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
};

TEST(DeadlineWait, EndsAtTheDeadlineWhenNothingArrivesAndNeverBefore) {
  Pipe p;
  DeadlineWait wait(p.fd[0]);
  ASSERT_TRUE(wait.active());
  for (const auto ahead : {0ms, 3ms, 20ms}) {
    const auto deadline = Clock::now() + ahead;
    EXPECT_EQ(wait.until(deadline), DeadlineWait::Woke::Deadline);
    EXPECT_GE(Clock::now(), deadline);
  }
  // A deadline already passed: at once, even with an expiry left over from the waits above.
  EXPECT_EQ(wait.until(Clock::now() - 1s), DeadlineWait::Woke::Deadline);
}

TEST(DeadlineWait, DataOnTheConnectionEndsTheWaitBeforeAFarDeadline) {
  Pipe p;
  DeadlineWait wait(p.fd[0]);
  std::thread writer([&] {
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(::write(p.fd[1], "k", 1), 1);
  });
  const auto deadline = Clock::now() + 60s;
  EXPECT_EQ(wait.until(deadline), DeadlineWait::Woke::Input);
  EXPECT_LT(Clock::now(), deadline);
  writer.join();
  // Unread data keeps waking it: the loop must take what arrived before sleeping again.
  EXPECT_EQ(wait.until(Clock::now() + 60s), DeadlineWait::Woke::Input);
}

TEST(DeadlineWait, WithoutAConnectionItIsInactive) {
  DeadlineWait none;
  EXPECT_FALSE(none.active());
  EXPECT_FALSE(DeadlineWait::for_window(nullptr).active());
  EXPECT_FALSE(none.buffered());
}

}  // namespace
