#pragma once
// The benchmarks' own threads that stand for the world outside the game (a sound card's reader,
// the player's hands) run at a real-time priority above the game's audio thread (which asks for
// 20), so that a busy machine delays the game alone, as no load delays a player's hands.

#include <sched.h>

namespace bench {

// The player's hands: above the game's audio thread, below a sound card's reader.
inline constexpr int kPresserPriority = 30;

// Puts the calling thread at real-time `priority`, never handed on to a program it starts (a
// peer measured beside the game runs as the game does). False when refused (not privileged): the
// figures then also carry the benchmark's own lateness.
inline bool outside_world_thread(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return ::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

}  // namespace bench
