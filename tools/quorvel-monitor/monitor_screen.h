#pragma once

#include <optional>
#include <vector>

#include "monitor_session.h"

// The terminal: curses set up and taken down, keys read, the session drawn.
namespace quorvel::monitor {

class Terminal {
 public:
  Terminal();   // takes the terminal: raw keys, no echo, no cursor
  ~Terminal();  // gives it back as it was
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The keys typed since the last call (never waits); `resized` turns true when the terminal
  // changed its size, which the next draw follows.
  std::vector<Key> keys(bool& resized);
  void draw(MonitorSession& session, double now);
};

}  // namespace quorvel::monitor
