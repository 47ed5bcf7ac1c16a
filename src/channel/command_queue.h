#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "channel/command.h"
#include "loop/event_loop.h"

namespace quorvel {

// Hands commands from the reader thread to the loop that handles them, in order. A command
// that arrives while the loop is idle is posted at once; commands that arrive while an earlier
// hand-off still waits join it, so a flood costs one post (and one wake-up of the loop) per
// batch instead of one per line. The handler takes a whole batch, in order, so that it can
// hand the batch's replies on at once too.
class CommandQueue {
 public:
  using Handler = std::function<void(std::span<const Command> batch)>;
  // A batch longer than this goes back to the reader cut to it, so a flood's peak is not kept.
  static constexpr std::size_t kKeptCommands = 256;
  CommandQueue(EventLoop& loop, Handler handler);
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // The reader thread. Takes the command and leaves in its place a handled one, whose buffers
  // the next line reuses. Every command pushed before a later loop.post() is handled before
  // that task runs.
  void push(Command& command);

 private:
  void handleQueued();

  EventLoop& loop_;
  Handler handler_;
  std::mutex mutex_;
  std::vector<Command> queued_;
  bool handOffPosted_ = false;
  // A handled batch going back to the reader thread, which reuses its commands: nothing is
  // allocated per line, and nothing is freed on another thread than the one that made it
  // (glibc's malloc makes such a free queue up behind that thread's allocations).
  std::vector<Command> handled_;
};

}  // namespace quorvel
