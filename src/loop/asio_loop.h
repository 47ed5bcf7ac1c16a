#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "loop/event_loop.h"

namespace quorvel {

// Production EventLoop: one asio io_context. run() keeps going until stop(), even with no
// work queued, so the loop can wait for posts from other threads.
class AsioLoop final : public EventLoop {
 public:
  AsioLoop();
  ~AsioLoop() override;
  AsioLoop(const AsioLoop&) = delete;
  AsioLoop& operator=(const AsioLoop&) = delete;

  void post(Task task) override;
  std::unique_ptr<Handle> after(double seconds, Task task) override;
  std::unique_ptr<Handle> every(double first, double period, Task task) override;
  std::unique_ptr<Handle> watchReadable(int fd, Task task) override;
  double now() const override;
  // Before it runs, the thread that made the loop; then the thread running it.
  bool onLoopThread() const override;

  // Runs the loop on the calling thread until stop().
  void run();
  // Runs the loop on a new thread, given that name, until stop(); the destructor joins it.
  void runInThread(const char* threadName);
  // Any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  std::atomic<std::thread::id> owner_{std::this_thread::get_id()};
};

}  // namespace quorvel
