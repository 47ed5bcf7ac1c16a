#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "loop/event_loop.h"

namespace quorvel::test {

// EventLoop with a virtual clock for tests. Time moves only when the test says so, and every
// timer fires at exactly its due time, so 15 ms ticks and multi-second timeouts are exact.
// The clock starts at a realistic uptime (1000 s): code that compares against an initial
// "last time" of 0 behaves as it would on a machine that has been up for a while.
class ManualLoop final : public EventLoop {
 public:
  static constexpr double kStartTime = 1000.0;

  ManualLoop();
  ~ManualLoop() override;

  void post(Task task) override;  // any thread
  std::unique_ptr<Handle> after(double seconds, Task task) override;
  std::unique_ptr<Handle> every(double first, double period, Task task) override;
  std::unique_ptr<Handle> watchReadable(int fd, Task task) override;
  double now() const override;
  // The thread that made the loop (the test's own) is its thread.
  bool onLoopThread() const override;

  // Runs posted tasks and readable-fd watches (polled without waiting) until none is left;
  // does not move the clock.
  void runPending();
  // Moves the clock forward, firing every timer at its due time in order (ties in creation
  // order) and running posted tasks between them.
  void advance(double seconds);
  // The loop is busy for `seconds` (a task that blocks it, a stopped process): the clock moves
  // and nothing runs meanwhile. Timers that came due fire late, once each, when the loop next
  // runs timers; a repeating one then skips the ticks it missed, as the real loop does.
  void stall(double seconds);
  // Seconds since the loop was created.
  double elapsed() const;
  // Number of timers (one-shot or repeating) still armed; watches are not counted.
  std::size_t armedTimers() const;

 private:
  struct Entry;
  bool runOnePosted();
  bool runReadyWatches();
  void fireTimersUntil(int64_t untilNs);

  const std::thread::id owner_ = std::this_thread::get_id();
  int64_t nowNs_;
  uint64_t nextSeq_ = 0;
  mutable std::mutex postedMutex_;
  std::vector<Task> posted_;
  std::map<std::pair<int64_t, uint64_t>, std::shared_ptr<Entry>> timers_;
  std::vector<std::shared_ptr<Entry>> watches_;
};

}  // namespace quorvel::test
