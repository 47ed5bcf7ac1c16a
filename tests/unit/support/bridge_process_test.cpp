// The process harness itself: a fault that a child reports on its quiet stderr fails the test.
#include "support/bridge_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quorvel::test {
namespace {

// Runs a shell child that writes text to its stderr, says so on stdout and then waits for its
// stdin to end. The harness either sees it exit or, left running, kills it when destroyed.
void runChild(const char* stderrText, bool waitForExit) {
  BridgeProcess::Options options;
  options.program = "/bin/sh";
  options.args = {"-c", "printf '%s\\n' \"$0\" >&2; echo written; read line; exit 0", stderrText};
  BridgeProcess child(options);
  EXPECT_EQ(child.readLine(), "written");
  if (waitForExit) {
    child.closeStdin();
    EXPECT_EQ(child.waitExit(), 0);
  }
}

TEST(BridgeProcessTest, SanitizerReportsOnTheChildsStderrFailTheTest) {
  // A line of each sanitizer's report, noticed at a clean exit or when the harness kills the
  // child that is still running.
  EXPECT_NONFATAL_FAILURE(runChild("SUMMARY: AddressSanitizer: heap-use-after-free", true),
                          "reported a fault");
  EXPECT_NONFATAL_FAILURE(runChild("ERROR: LeakSanitizer: detected memory leaks", true),
                          "reported a fault");
  EXPECT_NONFATAL_FAILURE(runChild("a.cpp:3:5: runtime error: signed integer overflow", false),
                          "reported a fault");
  EXPECT_NONFATAL_FAILURE(runChild("WARNING: ThreadSanitizer: data race (pid=1)", false),
                          "reported a fault");
}

TEST(BridgeProcessTest, OrdinaryStderrPassesQuietly) {
  runChild("ALSA lib pcm.c: Unknown PCM default", true);
  runChild("", false);
}

}  // namespace
}  // namespace quorvel::test
