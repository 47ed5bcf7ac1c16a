#pragma once

#include <functional>
#include <memory>

namespace quorvel {

// The one serial context an object lives on. Every long-lived object is handed an EventLoop&
// and touches its state only from tasks this loop runs, so none of them needs a lock.
class EventLoop {
 public:
  using Task = std::function<void()>;

  // A timer or a readable watch. Cancelled on destruction; cancel() is idempotent and may be
  // called from inside the task it guards (a repeating timer may stop itself). A cancelled
  // task never runs again.
  class Handle {
   public:
    virtual ~Handle() = default;
    virtual void cancel() = 0;
  };

  virtual ~EventLoop() = default;

  // after, every and watchReadable may throw a std::exception when the system is out of
  // resources (descriptors, memory); a caller with a failure to report catches it. A task
  // that throws does not end the loop.

  // Any thread. Tasks run in the order they were posted.
  virtual void post(Task task) = 0;
  // Loop thread only. Runs the task once, `seconds` from now.
  virtual std::unique_ptr<Handle> after(double seconds, Task task) = 0;
  // Loop thread only. First run `first` seconds from now, then every `period` seconds on a
  // fixed schedule: a late run does not push the later ones back, and ticks missed while the
  // loop was busy are skipped, not made up (one late run, then the next tick still ahead), so
  // a stalled loop never fires a burst.
  virtual std::unique_ptr<Handle> every(double first, double period, Task task) = 0;
  // Loop thread only. Runs the task whenever fd is readable, until cancelled. The fd stays
  // owned by the caller and must outlive the watch.
  virtual std::unique_ptr<Handle> watchReadable(int fd, Task task) = 0;
  // Monotonic seconds; never jumps with the wall clock.
  virtual double now() const = 0;
  // Any thread. Whether the caller runs on this loop's own thread (loop_affinity.h).
  virtual bool onLoopThread() const = 0;
};

}  // namespace quorvel
