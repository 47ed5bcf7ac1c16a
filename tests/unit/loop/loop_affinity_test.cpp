#include "loop/loop_affinity.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "loop/asio_loop.h"
#include "support/manual_loop.h"

namespace quorvel {
namespace {

bool onLoopThreadFromAnotherThread(const EventLoop& loop) {
  return std::async(std::launch::async, [&loop] { return loop.onLoopThread(); }).get();
}

TEST(LoopAffinityTest, EachLoopKnowsItsOwnThread) {
  test::ManualLoop manual;
  EXPECT_TRUE(manual.onLoopThread());
  EXPECT_FALSE(onLoopThreadFromAnotherThread(manual));

  // Before it runs, an AsioLoop belongs to the thread that made it: objects built on it before
  // run() are on their loop. Once run in a thread of its own, only that thread is.
  AsioLoop asio;
  EXPECT_TRUE(asio.onLoopThread());
  EXPECT_FALSE(onLoopThreadFromAnotherThread(asio));
  asio.runInThread("test.loop");
  EXPECT_FALSE(asio.onLoopThread());
  std::promise<bool> inTask;
  asio.post([&] { inTask.set_value(asio.onLoopThread()); });
  EXPECT_TRUE(inTask.get_future().get());
  asio.stop();
}

TEST(LoopAffinityDeathTest, ACallFromAnotherThreadAborts) {
  if (!kLoopChecks) {
    GTEST_SKIP() << "this build has no loop checks (QUORVEL_LOOP_CHECKS)";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::ManualLoop loop;
  EXPECT_DEATH(std::thread([&loop] { loop.after(1, [] {}); }).join(),
               "called from a thread that is not its loop's");
}

}  // namespace
}  // namespace quorvel
