#include "channel/command_queue.h"

#include "loop/loop_affinity.h"

namespace quorvel {

CommandQueue::CommandQueue(EventLoop& loop, Handler handler)
    : loop_(loop), handler_(std::move(handler)) {}

void CommandQueue::push(Command& command) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(command));
    if (!handled_.empty()) {
      command = std::move(handled_.back());
      handled_.pop_back();
    }
    post = !handOffPosted_;
    handOffPosted_ = true;
  }
  if (post) loop_.post([this] { handleQueued(); });
}

void CommandQueue::handleQueued() {
  QUORVEL_ON_LOOP(loop_);
  std::vector<Command> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queued_);
    handOffPosted_ = false;
  }
  handler_(batch);
  // A command that held a huge line lets its buffers go here (clear() keeps only the usual
  // size), not on its next reuse, which may never come.
  if (batch.size() > kKeptCommands) {
    batch.resize(kKeptCommands);
    batch.shrink_to_fit();
  }
  for (auto& command : batch) command.clear();
  std::lock_guard lock(mutex_);
  if (handled_.empty()) handled_.swap(batch);
}

}  // namespace quorvel
