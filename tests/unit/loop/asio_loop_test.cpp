#include "loop/asio_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Runs `body` on the loop's own thread and waits for the loop to be stopped by the test.
template <typename Body>
void onLoop(AsioLoop& loop, Body body) {
  loop.post(body);
  loop.run();
}

TEST(AsioLoop, PostedTasksRunInOrderAndStopEndsRun) {
  AsioLoop loop;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) loop.post([&order, i] { order.push_back(i); });
  loop.post([&] { loop.stop(); });
  loop.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// A task that throws (a library out of descriptors, say) ends neither the loop nor the
// process: the tasks after it still run, in order, and so do timers.
TEST(AsioLoop, ATaskThatThrowsDoesNotEndTheLoop) {
  AsioLoop loop;
  std::vector<int> order;
  std::unique_ptr<EventLoop::Handle> timer, finish;
  loop.post([&] { order.push_back(0); });
  loop.post([] { throw std::system_error(EMFILE, std::generic_category(), "epoll"); });
  loop.post([&] {
    order.push_back(1);
    timer = loop.after(0.0, [&] {
      order.push_back(2);
      throw 7;  // not even a std::exception
    });
  });
  loop.post([&] { finish = loop.after(0.001, [&] { loop.stop(); }); });
  loop.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(AsioLoop, RepeatingTimerStopsItselfAndOneShotCancelledNeverRuns) {
  AsioLoop loop;
  int ticks = 0;
  bool cancelledRan = false;
  std::unique_ptr<EventLoop::Handle> repeating, cancelled, finish;
  onLoop(loop, [&] {
    cancelled = loop.after(0.001, [&] { cancelledRan = true; });
    cancelled->cancel();
    repeating = loop.every(0.0, 0.002, [&] {
      if (++ticks == 3) repeating.reset();
    });
    finish = loop.after(0.05, [&] { loop.stop(); });
  });
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(cancelledRan);
}

// Firing times of one run: a 15 ms repeating timer over 400 ms, the loop stalled for 250 ms
// after 20 ms (a slow task, a stopped process): 16 ticks come due meanwhile.
std::vector<std::chrono::steady_clock::time_point> firingsAcrossAStall() {
  AsioLoop loop;
  std::vector<std::chrono::steady_clock::time_point> fired;
  std::unique_ptr<EventLoop::Handle> ticker, blocker, finish;
  onLoop(loop, [&] {
    ticker = loop.every(0.0, 0.015, [&] { fired.push_back(std::chrono::steady_clock::now()); });
    blocker =
        loop.after(0.020, [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); });
    finish = loop.after(0.400, [&] { loop.stop(); });
  });
  return fired;
}

TEST(AsioLoop, AfterAStallARepeatingTimerFiresOnceLateThenKeepsItsPace) {
  // Made-up ticks crowd every run; a test thread that a busy machine keeps off the processor
  // for long can miss ticks in one unlucky run, so one clean run of three counts.
  constexpr int kRuns = 3;
  std::string fault;
  for (int run = 0; run < kRuns; ++run) {
    const auto fired = firingsAcrossAStall();
    fault.clear();
    for (std::size_t i = 0; i + 2 < fired.size() && fault.empty(); ++i) {
      if (fired[i + 2] - fired[i] <= std::chrono::milliseconds(15)) {
        fault = "firings " + std::to_string(i) + " to " + std::to_string(i + 2) + " within 15 ms";
      }
    }
    if (fired.size() < 8) fault += " only " + std::to_string(fired.size()) + " firings";
    if (fired.empty() || fired.back() - fired.front() < std::chrono::milliseconds(350)) {
      fault += " not ticking 350 ms after the start";
    }
    if (fault.empty()) break;
  }
  EXPECT_EQ(fault, "") << "in every one of " << kRuns << " runs";
}

TEST(AsioLoop, WatchReadableFiresPerMessageAndLeavesTheFdOpen) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  AsioLoop loop;
  std::vector<std::string> got;
  std::unique_ptr<EventLoop::Handle> watch;
  onLoop(loop, [&] {
    watch = loop.watchReadable(pair[0], [&] {
      char buffer[16];
      const auto n = ::read(pair[0], buffer, sizeof buffer);
      got.emplace_back(buffer, static_cast<std::size_t>(n));
      if (got.size() == 2) {
        watch.reset();
        loop.stop();
      }
    });
    ASSERT_EQ(::write(pair[1], "ab", 2), 2);
    ASSERT_EQ(::write(pair[1], "c", 1), 1);
  });
  EXPECT_EQ(got, (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ(::write(pair[1], "x", 1), 1);  // the watched end was not closed
  char byte;
  EXPECT_EQ(::read(pair[0], &byte, 1), 1);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(AsioLoop, AWatchOnAReusedFdNumberWorksAfterTheOldWatchWasCancelled) {
  AsioLoop loop;
  int first[2], second[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, first), 0);
  bool heard = false;
  std::unique_ptr<EventLoop::Handle> oldWatch, newWatch, giveUp;
  onLoop(loop, [&] {
    oldWatch = loop.watchReadable(first[0], [] {});
    // Cancel, close and reuse the number within one task, as a restarting socket owner does.
    oldWatch.reset();
    const int reused = first[0];
    ::close(first[0]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, second), 0);
    ASSERT_EQ(second[0], reused);
    newWatch = loop.watchReadable(second[0], [&] {
      heard = true;
      loop.stop();
    });
    giveUp = loop.after(2.0, [&] { loop.stop(); });
    loop.post([&] { ASSERT_EQ(::write(second[1], "x", 1), 1); });
  });
  EXPECT_TRUE(heard);
  newWatch.reset();
  for (int fd : {first[1], second[0], second[1]}) ::close(fd);
}

TEST(AsioLoop, RunInThreadAcceptsPostsFromAnyThread) {
  AsioLoop loop;
  loop.runInThread("test.loop");
  std::promise<std::thread::id> ranOn;
  loop.post([&] { ranOn.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ranOn.get_future().get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvel
