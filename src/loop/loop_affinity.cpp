/*
 * Reports the offending call's function, file and line on stderr, then aborts, so it never returns
 * to the caller.
 */
#include "loop/loop_affinity.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel {

void offLoopThread(const char* function, const char* file, int line) {
  std::fprintf(stderr, "quorvel: %s (%s:%d) called from a thread that is not its loop's\n",
               function, file, line);
  std::abort();
}

}  // namespace quorvel
