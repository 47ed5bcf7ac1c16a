/*
 * Drives timers, posted tasks and descriptor watches from a clock held in nowNs_, which moves only
 * through advance, stall and the timers fired on the way. timers_ is ordered by due time and then
 * by creation number, so its first element is the next to fire. fireTimersUntil takes timers from
 * the front, sets the clock, runs the task and then drains posted tasks and ready watches before
 * looking at the next one. Cancelling only sets a flag in the shared Entry; the loop drops such
 * entries when it next sweeps its containers.
 */
#include "support/manual_loop.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "loop/loop_affinity.h"

namespace quorvel::test {
namespace {

// Whole nanoseconds keep repeated ticks exact, where adding 0.015 again and again as a double
// would drift.
int64_t toNs(double seconds) { return std::llround(seconds * 1e9); }

// The first tick of the schedule after `nowNs`: ticks missed during a stall are skipped.
int64_t nextTickNs(int64_t dueNs, int64_t periodNs, int64_t nowNs) {
  // With due 100, period 15 and now 150, next is 115 and 35 / 15 + 1 = 3 more periods give 160. A
  // tick that falls exactly on now is skipped as well. The period must not be 0; the caller checks
  // that.
  const int64_t next = dueNs + periodNs;
  if (next > nowNs) return next;
  return next + periodNs * ((nowNs - next) / periodNs + 1);
}

}  // namespace

struct ManualLoop::Entry {
  Task task;
  int64_t periodNs = 0;
  int fd = -1;
  bool cancelled = false;
};

namespace {

// Destroying the handle cancels the timer or watch, so a caller that drops the returned handle
// never sees its task run.
class ManualHandle final : public EventLoop::Handle {
 public:
  explicit ManualHandle(std::shared_ptr<void> entry, bool* cancelledFlag)
      : entry_(std::move(entry)), cancelled_(cancelledFlag) {}
  ~ManualHandle() override { cancel(); }
  void cancel() override { *cancelled_ = true; }

 private:
  std::shared_ptr<void> entry_;  // keeps the flag alive
  bool* cancelled_;
};

}  // namespace

ManualLoop::ManualLoop() : nowNs_(toNs(kStartTime)) {}
ManualLoop::~ManualLoop() = default;

void ManualLoop::post(Task task) {
  std::lock_guard lock(postedMutex_);
  posted_.push_back(std::move(task));
}

std::unique_ptr<EventLoop::Handle> ManualLoop::after(double seconds, Task task) {
  return every(seconds, 0.0, std::move(task));
}

std::unique_ptr<EventLoop::Handle> ManualLoop::every(double first, double period, Task task) {
  QUORVEL_ON_LOOP(*this);
  auto entry = std::make_shared<Entry>();
  entry->task = std::move(task);
  entry->periodNs = toNs(period);
  // A negative delay counts as due now. The sequence number makes the key unique, so two timers
  // due at the same time do not replace each other.
  timers_[{nowNs_ + std::max<int64_t>(0, toNs(first)), nextSeq_++}] = entry;
  return std::make_unique<ManualHandle>(entry, &entry->cancelled);
}

std::unique_ptr<EventLoop::Handle> ManualLoop::watchReadable(int fd, Task task) {
  QUORVEL_ON_LOOP(*this);
  auto entry = std::make_shared<Entry>();
  entry->task = std::move(task);
  entry->fd = fd;
  watches_.push_back(entry);
  return std::make_unique<ManualHandle>(entry, &entry->cancelled);
}

bool ManualLoop::onLoopThread() const { return std::this_thread::get_id() == owner_; }

double ManualLoop::now() const { return static_cast<double>(nowNs_) / 1e9; }

double ManualLoop::elapsed() const { return static_cast<double>(nowNs_ - toNs(kStartTime)) / 1e9; }

bool ManualLoop::runOnePosted() {
  Task task;
  {
    std::lock_guard lock(postedMutex_);
    if (posted_.empty()) return false;
    task = std::move(posted_.front());
    posted_.erase(posted_.begin());
  }
  // Runs with the mutex released, because a task may itself call post, which takes the same lock.
  task();
  return true;
}

bool ManualLoop::runReadyWatches() {
  std::erase_if(watches_, [](const auto& entry) { return entry->cancelled; });
  bool ran = false;
  // Tasks may add watches while this loop runs, which could reallocate watches_; the copy keeps
  // the iteration valid. Watches added meanwhile wait for the next pass.
  auto snapshot = watches_;
  for (const auto& entry : snapshot) {
    // An earlier task in this same pass may have cancelled this one.
    if (entry->cancelled) continue;
    pollfd pfd{entry->fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) {
      Task task = entry->task;
      task();
      ran = true;
    }
  }
  return ran;
}

void ManualLoop::runPending() {
  QUORVEL_ON_LOOP(*this);
  // Descriptors are polled only when no posted task is left. A watch's task must consume its input
  // or cancel the watch: a descriptor that stays readable, or at its end, keeps this loop going.
  while (runOnePosted() || runReadyWatches()) {
  }
}

void ManualLoop::fireTimersUntil(int64_t untilNs) {
  runPending();
  while (true) {
    std::erase_if(timers_, [](const auto& item) { return item.second->cancelled; });
    // Timers that came due during a stall are overdue even past untilNs.
    if (timers_.empty() || timers_.begin()->first.first > std::max(untilNs, nowNs_)) break;
    // The timer is out of the map while its task runs, so armedTimers called from that task does
    // not count it.
    auto node = timers_.extract(timers_.begin());
    auto entry = node.mapped();
    const int64_t dueNs = node.key().first;
    nowNs_ = std::max(nowNs_, dueNs);  // a stall leaves the clock past the due time
    Task task = entry->task;
    task();
    // Checked after the task, which may have cancelled its own timer. nowNs_ is read afresh
    // because the task may also have called stall.
    if (!entry->cancelled && entry->periodNs > 0) {
      timers_[{nextTickNs(dueNs, entry->periodNs, nowNs_), nextSeq_++}] = entry;
    }
    runPending();
  }
  // A stall inside a task can carry the clock past untilNs, and it must not go back.
  nowNs_ = std::max(nowNs_, untilNs);
  runPending();
}

void ManualLoop::stall(double seconds) { nowNs_ += std::max<int64_t>(0, toNs(seconds)); }

void ManualLoop::advance(double seconds) {
  QUORVEL_ON_LOOP(*this);
  fireTimersUntil(nowNs_ + toNs(seconds));
}

std::size_t ManualLoop::armedTimers() const {
  std::size_t count = 0;
  // Cancelled timers stay in the map until the next sweep, so its size alone would count too many.
  for (const auto& [key, entry] : timers_) count += entry->cancelled ? 0 : 1;
  return count;
}

}  // namespace quorvel::test
