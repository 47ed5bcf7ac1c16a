#include "loop/asio_loop.h"

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "loop/loop_affinity.h"
#include "loop/thread_name.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

Clock::duration toDuration(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Shared between the handle and the pending handler so that a handle destroyed from inside
// its own task stays valid until the handler returns.
struct TimerState {
  explicit TimerState(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  EventLoop::Task task;
  Clock::duration period{};
  bool cancelled = false;
};

class AsioTimer final : public EventLoop::Handle {
 public:
  explicit AsioTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  ~AsioTimer() override { cancel(); }
  void cancel() noexcept override {
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->task = nullptr;
    // Only to wake the pending wait early: the handler sees `cancelled` and runs nothing, so a
    // timer queue that could not cancel (asio throws then) changes nothing the caller sees.
    try {
      state_->timer.cancel();
    } catch (const std::system_error&) {
    }
  }

 private:
  std::shared_ptr<TimerState> state_;
};

// The first tick of the schedule after `now`: ticks that passed while the loop was busy are
// skipped rather than fired back to back.
Clock::time_point nextTick(Clock::time_point due, Clock::duration period, Clock::time_point now) {
  const Clock::time_point next = due + period;
  if (next > now) return next;
  return next + period * ((now - next) / period + 1);
}

void arm(const std::shared_ptr<TimerState>& state) {
  state->timer.async_wait([state](const asio::error_code& error) {
    if (error || state->cancelled) return;
    // Hold the task locally: the task may cancel its own timer, which drops state->task.
    EventLoop::Task task = state->task;
    task();
    if (state->cancelled || state->period == Clock::duration::zero()) return;
    state->timer.expires_at(nextTick(state->timer.expiry(), state->period, Clock::now()));
    arm(state);
  });
}

struct WatchState {
  WatchState(asio::io_context& io, int fd) : descriptor(io, fd) {}
  ~WatchState() { descriptor.release(); }  // the fd is the caller's: never close it
  asio::posix::stream_descriptor descriptor;
  EventLoop::Task task;
  bool cancelled = false;
};

class AsioWatch final : public EventLoop::Handle {
 public:
  explicit AsioWatch(std::shared_ptr<WatchState> state) : state_(std::move(state)) {}
  ~AsioWatch() override { cancel(); }
  void cancel() override {
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Releasing takes the fd out of the reactor now, not when the aborted wait runs: the
    // caller may close the fd right away and get the same number back for a new watch.
    state_->descriptor.release();
    state_->task = nullptr;
  }

 private:
  std::shared_ptr<WatchState> state_;
};

void awaitReadable(const std::shared_ptr<WatchState>& state) {
  state->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                               [state](const asio::error_code& error) {
                                 if (error || state->cancelled) return;
                                 EventLoop::Task task = state->task;
                                 task();
                                 if (!state->cancelled) awaitReadable(state);
                               });
}

// Runs the context until it is stopped. A task that throws must not end the process: the
// exception is noted on stderr and the loop goes on with the next task (asio allows run() to
// be called again after a handler threw).
void runToStop(asio::io_context& io) {
  while (true) {
    try {
      io.run();
      return;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "quorvel-bridge: a task failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "quorvel-bridge: a task failed\n");
    }
  }
}

}  // namespace

struct AsioLoop::Impl {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
};

AsioLoop::AsioLoop() : impl_(std::make_unique<Impl>()) {
  // The reactor (its epoll, eventfd and timerfd descriptors) is made now, while descriptors
  // are to be had, rather than at the first timer or watch, possibly deep in a command when
  // the process is out of them. If even now there are none, timers and watches fail (throw)
  // when made, and the loop still runs posted tasks.
  try {
    asio::steady_timer reactorMaker(impl_->io);
  } catch (const std::exception&) {
  }
}

AsioLoop::~AsioLoop() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void AsioLoop::post(Task task) { asio::post(impl_->io, std::move(task)); }

std::unique_ptr<EventLoop::Handle> AsioLoop::after(double seconds, Task task) {
  return every(seconds, 0.0, std::move(task));
}

std::unique_ptr<EventLoop::Handle> AsioLoop::every(double first, double period, Task task) {
  QUORVEL_ON_LOOP(*this);
  auto state = std::make_shared<TimerState>(impl_->io);
  state->task = std::move(task);
  state->period = toDuration(period);
  state->timer.expires_after(toDuration(first));
  arm(state);
  return std::make_unique<AsioTimer>(std::move(state));
}

std::unique_ptr<EventLoop::Handle> AsioLoop::watchReadable(int fd, Task task) {
  QUORVEL_ON_LOOP(*this);
  auto state = std::make_shared<WatchState>(impl_->io, fd);
  state->task = std::move(task);
  awaitReadable(state);
  return std::make_unique<AsioWatch>(std::move(state));
}

double AsioLoop::now() const {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

bool AsioLoop::onLoopThread() const { return owner_.load() == std::this_thread::get_id(); }

void AsioLoop::run() {
  owner_ = std::this_thread::get_id();
  runToStop(impl_->io);
}

void AsioLoop::runInThread(const char* threadName) {
  // The thread claims the loop before its first task; the store after the start only makes
  // the claim visible to the caller at once.
  thread_ = std::thread([this, threadName] {
    owner_ = std::this_thread::get_id();
    nameThisThread(threadName);
    runToStop(impl_->io);
  });
  owner_ = thread_.get_id();
}

void AsioLoop::stop() {
  impl_->work.reset();
  impl_->io.stop();
}

}  // namespace quorvel
