#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quorvel::platform {

// This process's own executable, still runnable if the file has been replaced since start.
inline constexpr const char* kOwnExecutable = "/proc/self/exe";

// Runs a program with its standard streams on /dev/null and none of our other descriptors,
// waiting at most `limit`; a program still running then is killed. Blocks the calling thread,
// so never call it on a loop. The program is killed too when the calling thread ends, the
// process with it (an exit, a crash, a kill): it never outlives its caller.
enum class ChildOutcome {
  succeeded,   // exited with status 0 in time
  failed,      // exited with another status, or was ended by a signal
  timedOut,    // killed at the limit
  notStarted,  // could not be started (no such program, no resources)
};
ChildOutcome runSilently(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit);

}  // namespace quorvel::platform
