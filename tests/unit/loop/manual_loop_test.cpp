/*
 * Checks the hand-driven loop that stands in for a real one in tests. Its clock moves when a test
 * advances it or a task stalls it, so firing times compare as exact numbers and nothing sleeps. A
 * timer lasts as long as the handle that after() or every() returns, which is why the tests keep
 * handles in variables.
 */
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorvel::test {
namespace {

TEST(ManualLoop, TimersFireAtTheirDueTimesInOrder) {
  ManualLoop loop;
  std::vector<std::pair<std::string, double>> fired;
  auto late = loop.after(0.5, [&] { fired.emplace_back("late", loop.elapsed()); });
  auto early = loop.after(0.2, [&] { fired.emplace_back("early", loop.elapsed()); });
  auto tie = loop.after(0.2, [&] { fired.emplace_back("tie", loop.elapsed()); });
  loop.advance(0.1);
  EXPECT_TRUE(fired.empty());
  loop.advance(1.0);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0].first, "early");
  EXPECT_EQ(fired[1].first, "tie");  // same due time: creation order
  EXPECT_EQ(fired[2].first, "late");
  EXPECT_DOUBLE_EQ(fired[0].second, 0.2);
  EXPECT_DOUBLE_EQ(fired[2].second, 0.5);
  // 0.1 + 1.0: the clock ends where advance() was told to go, not at the last timer's 0.5.
  EXPECT_DOUBLE_EQ(loop.elapsed(), 1.1);
}

TEST(ManualLoop, RepeatingTimerKeepsAFixedScheduleAndCanStopItself) {
  ManualLoop loop;
  std::vector<double> ticks;
  std::unique_ptr<EventLoop::Handle> timer;
  timer = loop.every(0.0, 0.015, [&] {
    ticks.push_back(loop.elapsed());
    if (ticks.size() == 5) timer.reset();  // destroyed from inside its own task
  });
  loop.advance(1.0);
  ASSERT_EQ(ticks.size(), 5u);
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], 0.015 * i, 1e-12);
  // A timer dropped inside its own task must not be armed again for a sixth tick.
  EXPECT_EQ(loop.armedTimers(), 0u);
}

TEST(ManualLoop, RepeatingTimerSkipsTheTicksAStallMissed) {
  ManualLoop loop;
  std::vector<double> ticks;
  auto timer = loop.every(0.0, 0.015, [&] { ticks.push_back(loop.elapsed()); });
  // Fires between the ticks at 0.015 and 0.030 and holds the loop until 0.270.
  auto blocker = loop.after(0.020, [&] { loop.stall(0.250); });
  loop.advance(0.5);
  // Ticks 0.030 to 0.270 fall inside the stall: one late run when it ends, then the schedule
  // goes on from 0.285.
  std::vector<double> expected{0.0, 0.015, 0.270};
  for (double t = 0.285; t < 0.5; t += 0.015) expected.push_back(t);
  ASSERT_EQ(ticks.size(), expected.size());
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], expected[i], 1e-9) << i;
  EXPECT_DOUBLE_EQ(loop.elapsed(), 0.5);
}

TEST(ManualLoop, CancelledOrDestroyedTimersNeverRun) {
  ManualLoop loop;
  int runs = 0;
  auto cancelled = loop.after(0.1, [&] { ++runs; });
  cancelled->cancel();
  cancelled->cancel();  // idempotent
  {
    // The handle dies with this block, before the first tick at 0.1.
    auto dropped = loop.every(0.1, 0.1, [&] { ++runs; });
  }
  loop.advance(1.0);
  EXPECT_EQ(runs, 0);
}

TEST(ManualLoop, PostsFromOtherThreadsRunInOrderWithoutMovingTheClock) {
  ManualLoop loop;
  std::vector<int> order;
  std::thread other([&] {
    for (int i = 0; i < 3; ++i) loop.post([&order, i] { order.push_back(i); });
  });
  other.join();
  // After the join all three tasks are queued, so one call runs them on this thread.
  loop.runPending();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_DOUBLE_EQ(loop.elapsed(), 0.0);
}

TEST(ManualLoop, ATimerArmedByATimerAtZeroDelayRunsInTheSameAdvance) {
  ManualLoop loop;
  std::unique_ptr<EventLoop::Handle> second;
  bool ran = false;
  auto first = loop.after(0.3, [&] { second = loop.after(0.0, [&] { ran = true; }); });
  // The second timer falls due at 0.3, the very end of this advance, and must still run.
  loop.advance(0.3);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quorvel::test
