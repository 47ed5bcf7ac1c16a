/*
 * Runs real child processes through runSilently and checks the outcome it reports, its time limit,
 * what a child inherits and whether a child outlives its starter. Most cases need only the
 * returned outcome. The last one forks a caller, kills it and watches /proc for the end of the
 * process that the caller had started.
 */
#include "platform/linux/process/run_silently.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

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
  // The bound lies far above the 200 ms limit and far below the 60 s sleep, so a slow machine
  // still passes.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "returned without waiting it out";
}

TEST(RunSilently, ChildGetsNullStreamsAndNoneOfOurDescriptors) {
  const int ours = ::open("/dev/zero", O_RDONLY);  // inheritable: no close-on-exec
  ASSERT_GE(ours, 0);
  // The shell inspects itself through /proc/$$, where -ef holds only if both paths lead to the
  // same file. The exit status carries the verdict, as the child's output goes to /dev/null.
  const auto script =
      "for fd in 0 1 2; do test /proc/$$/fd/$fd -ef /dev/null || exit 1; done; "
      "test ! -e /proc/$$/fd/" +
      std::to_string(ours);
  EXPECT_EQ(runSilently("/bin/sh", {"-c", script}, 5s), ChildOutcome::succeeded);
  ::close(ours);
}

// A process is gone, or dead and waiting to be reaped by whoever adopted it.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The state letter follows the name in parentheses, and a name may hold a ')' itself, hence the
  // search from the right. In "42 (sleep) Z 1" the letter is two characters after the last ')'.
  const auto afterName = text.rfind(')');
  return afterName == std::string::npos || text.substr(afterName + 2, 1) == "Z";
}

TEST(ChildProcess, ChildDiesWithTheProcessThatStartedIt) {
  const auto pidFile = std::filesystem::temp_directory_path() /
                       ("quorvel-child-" + std::to_string(::getpid()) + ".pid");
  // A file left under the same name would be taken for the new child's pid.
  std::filesystem::remove(pidFile);
  // A caller blocked in runSilently, as the model check's thread is when the bridge ends.
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    // exec keeps the shell's pid, so the number written is that of the running sleep.
    runSilently("/bin/sh", {"-c", "echo $$ > " + pidFile.string() + "; exec sleep 60"}, 60s);
    ::_exit(0);
  }
  pid_t child = 0;
  // Waits up to 5 s; while the file is absent or empty the read leaves child at 0.
  for (int attempt = 0; attempt < 500 && child == 0; ++attempt) {
    std::ifstream(pidFile) >> child;
    if (child == 0) std::this_thread::sleep_for(10ms);
  }
  ::kill(caller, SIGKILL);
  int status = 0;
  ::waitpid(caller, &status, 0);
  std::filesystem::remove(pidFile);
  // Asserted only after the caller is reaped and the file removed, because a failed ASSERT returns
  // at once.
  ASSERT_GT(child, 0) << "the child never started";

  bool gone = false;
  // The child's end may lag behind its parent's, so it gets up to 2 s.
  for (int attempt = 0; attempt < 200 && !gone; ++attempt) {
    gone = ended(child);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the child outlived the process that started it";
  if (!gone) ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace quorvel::platform
