#include "platform/linux/process/run_silently.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

struct ChildCase {
  const char* name;
  std::string program;
  std::vector<std::string> arguments;
  ChildOutcome expected;
};

class RunSilentlyTest : public ::testing::TestWithParam<ChildCase> {};

TEST_P(RunSilentlyTest, OutcomeFollowsHowTheChildEnds) {
  const auto& c = GetParam();
  EXPECT_EQ(runSilently(c.program, c.arguments, 5s), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunSilentlyTest,
    ::testing::Values(ChildCase{"ExitZero", "/bin/sh", {"-c", "exit 0"}, ChildOutcome::succeeded},
                      ChildCase{"ExitStatusOne", "/bin/sh", {"-c", "exit 1"}, ChildOutcome::failed},
                      ChildCase{"Crash", "/bin/sh", {"-c", "kill -SEGV $$"}, ChildOutcome::failed},
                      ChildCase{
                          "NoSuchProgram", "/nonexistent/program", {}, ChildOutcome::notStarted}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RunSilently, ChildStillRunningAtTheLimitIsKilled) {
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(runSilently("/bin/sleep", {"60"}, 200ms), ChildOutcome::timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "returned without waiting it out";
}

TEST(RunSilently, ChildGetsNullStreamsAndNoneOfOurDescriptors) {
  const int ours = ::open("/dev/zero", O_RDONLY);  // inheritable: no close-on-exec
  ASSERT_GE(ours, 0);
  const auto script =
      "for fd in 0 1 2; do test /proc/$$/fd/$fd -ef /dev/null || exit 1; done; "
      "test ! -e /proc/$$/fd/" +
      std::to_string(ours);
  EXPECT_EQ(runSilently("/bin/sh", {"-c", script}, 5s), ChildOutcome::succeeded);
  ::close(ours);
}

}  // namespace
}  // namespace quorvel::platform
