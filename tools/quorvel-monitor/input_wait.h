#pragma once

#include <chrono>

// Sleeping until something needs the monitor: a key on the terminal, a line from the bridge,
// a signal that asks it to end, or the time given. No busy waiting.
namespace quorvel::monitor {

struct Readiness {
  bool keys = false;      // standard input has bytes (or a resize interrupted the wait)
  bool bridge = false;    // the bridge's output has bytes or has ended
  bool endAsked = false;  // SIGTERM, SIGHUP or SIGINT arrived
};

// SIGTERM, SIGHUP and SIGINT end the monitor as "q" does; a bridge that stopped reading
// makes writes fail instead of ending the monitor (SIGPIPE ignored).
void catchEndSignals();
Readiness waitForInput(int bridgeOutput, std::chrono::milliseconds timeout);

}  // namespace quorvel::monitor
