#pragma once

#include "loop/event_loop.h"

namespace quorvel {

// Each loop-bound object touches its state only on its loop's thread. Builds with
// QUORVEL_LOOP_CHECKS (every tree with the tests, debug, sanitizer and fuzz builds) check that at
// every entry point and abort with the place named; other builds compile the check away.
#if defined(QUORVEL_LOOP_CHECKS)
inline constexpr bool kLoopChecks = true;
#else
inline constexpr bool kLoopChecks = false;
#endif

[[noreturn]] void offLoopThread(const char* function, const char* file, int line);

inline void checkOnLoop(const EventLoop& loop, const char* function, const char* file, int line) {
  if constexpr (kLoopChecks) {
    if (!loop.onLoopThread()) offLoopThread(function, file, line);
  }
}

}  // namespace quorvel

// At the top of every entry point of a loop-bound object: QUORVEL_ON_LOOP(loop_);
#define QUORVEL_ON_LOOP(loop) ::quorvel::checkOnLoop((loop), __func__, __FILE__, __LINE__)
