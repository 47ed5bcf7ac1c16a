#pragma once

#include <memory>
#include <vector>

#include "monitor_session.h"

struct screen;  // curses' own

// The terminal: curses set up and taken down, keys read, the session drawn.
namespace quorvel::monitor {

class Terminal {
 public:
  // Takes the terminal (raw keys, no echo, no cursor); none when standard input and output
  // are not a terminal curses can drive (TERM unknown, say).
  static std::unique_ptr<Terminal> open();
  ~Terminal();  // gives it back as it was
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The keys typed since the last call (never waits); `resized` turns true when the terminal
  // changed its size, which the next draw follows.
  std::vector<Key> keys(bool& resized);
  void draw(const MonitorSession& session, double now);

 private:
  explicit Terminal(struct screen* screen) : screen_(screen) {}
  struct screen* screen_;
};

}  // namespace quorvel::monitor
