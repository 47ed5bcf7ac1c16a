#pragma once

#include <optional>

namespace quorvel::platform {

// SIGTERM, SIGINT and SIGHUP turned into something a loop can watch: each one's handler only
// notes the signal and writes to an eventfd (async-signal-safe), and the loop reads it from
// there and runs the ordinary shutdown; nothing else runs inside the handler. Each handler is reset by its own signal, so the
// same signal a second time ends the process at once, as if the bridge did not handle it.
// One per process.
class TerminationSignals {
 public:
  // Installs the handlers; nothing is caught when the descriptor cannot be made.
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Readable once a signal has come; -1 when none can be caught.
  int fd() const { return readFd_; }
  // The signal that came last, if one did (reading it clears the readiness).
  std::optional<int> take();

 private:
  int readFd_ = -1;
};

}  // namespace quorvel::platform
