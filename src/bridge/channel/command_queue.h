#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "bridge/channel/event_sink.h"
#include "loop/event_loop.h"

namespace quorvel {

// Hands commands from the reader thread to the loop that handles them, in order. A command
// that arrives while the loop is idle is posted at once; commands that arrive while an earlier
// hand-off still waits join it, so a flood costs one post (and one wake-up of the loop) per
// batch instead of one per line.
class CommandQueue {
 public:
  using Handler = std::function<void(const Json& command)>;
  CommandQueue(EventLoop& loop, Handler handler);
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // The reader thread. Every command pushed before a later loop.post() is handled before that
  // task runs.
  void push(Json command);

 private:
  void handleQueued();

  EventLoop& loop_;
  Handler handler_;
  std::mutex mutex_;
  std::vector<Json> queued_;
  bool handOffPosted_ = false;
  // A handled batch waiting to be freed by the reader thread, which allocated it: glibc's
  // malloc makes every free from another thread queue up behind that thread's allocations.
  std::vector<Json> handled_;
};

}  // namespace quorvel
