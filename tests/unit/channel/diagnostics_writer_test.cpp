#include "channel/diagnostics_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A stderr that takes every byte, or, once held, blocks the writer inside its write as a full
// pipe nobody reads does, until released.
class Stderr {
 public:
  DiagnosticsWriter::WriteAll sink() {
    return [this](std::string_view bytes) {
      std::unique_lock lock(mutex_);
      ++writes_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
      bytes_.append(bytes);
      return true;
    };
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Until the writer has entered `count` writes in all.
  void awaitWrites(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writes_ >= count; });
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int writes_ = 0;
  std::string bytes_;
};

// A clock the test moves: seconds since some start.
struct Clock {
  std::atomic<double> seconds{100.0};
  DiagnosticsWriter::Clock reader() {
    return [this] { return seconds.load(); };
  }
};

TEST(DiagnosticsWriter, EachLineHasSecondsSinceStartLevelSubsystemAndText) {
  Stderr stderrPipe;
  Clock clock;
  DiagnosticsWriter writer(LogLevel::debug, stderrPipe.sink(), 4096, clock.reader());
  clock.seconds = 112.3456;
  writer.info("joycon", "Joy-Con (R) SIM-R connected");
  clock.seconds = 100.0;
  writer.debug("channel", [] { return std::string("two\nlines\r"); });
  ASSERT_TRUE(writer.flush(5s));
  EXPECT_EQ(stderrPipe.text(),
            "12.346 info joycon: Joy-Con (R) SIM-R connected\n"
            "0.000 debug channel: two lines \n");
}

TEST(DiagnosticsWriter, LevelsAboveTheThresholdAreNeitherBuiltNorWritten) {
  Stderr stderrPipe;
  Clock clock;
  DiagnosticsWriter writer(LogLevel::warning, stderrPipe.sink(), 4096, clock.reader());
  int built = 0;
  const auto text = [&] {
    ++built;
    return std::string("x");
  };
  writer.error("a", text);
  writer.warning("b", text);
  writer.info("c", text);
  writer.debug("d", text);
  ASSERT_TRUE(writer.flush(5s));
  EXPECT_EQ(built, 2);
  EXPECT_EQ(stderrPipe.text(), "0.000 error a: x\n0.000 warning b: x\n");
  EXPECT_TRUE(writer.on(LogLevel::warning));
  EXPECT_FALSE(writer.on(LogLevel::info));
}

// A full stderr never holds the caller: what does not fit the buffer is dropped and counted,
// and the count is written, ahead of the lines kept after the gap, once stderr takes bytes again.
TEST(DiagnosticsWriter, AFullStderrDropsAndCountsAndSaysHowManyWhenItDrains) {
  Stderr stderrPipe;
  Clock clock;
  const std::string line = "0.000 info t: 0123456789\n";  // 25 bytes a line
  DiagnosticsWriter writer(LogLevel::info, stderrPipe.sink(), 4 * line.size(), clock.reader());
  stderrPipe.hold();
  writer.info("t", "0123456789");
  stderrPipe.awaitWrites(1);  // the writer now waits inside its write
  for (int i = 0; i < 10; ++i) writer.info("t", "0123456789");  // 4 fit, 6 dropped
  EXPECT_FALSE(writer.flush(50ms));
  stderrPipe.release();
  ASSERT_TRUE(writer.flush(5s));
  std::string expected = line +
                         "0.000 warning diagnostics: 6 lines dropped while standard "
                         "error was full\n";
  for (int i = 0; i < 4; ++i) expected += line;
  EXPECT_EQ(stderrPipe.text(), expected);
}

TEST(DiagnosticsWriter, LevelNamesReadBackInAnyCaseAndNothingElseIsALevel) {
  for (const auto level : {LogLevel::error, LogLevel::warning, LogLevel::info, LogLevel::debug})
    EXPECT_EQ(parseLogLevel(logLevelName(level)), level);
  EXPECT_EQ(parseLogLevel("INFO"), LogLevel::info);
  EXPECT_EQ(parseLogLevel("Debug"), LogLevel::debug);
  EXPECT_EQ(parseLogLevel("wARNING"), LogLevel::warning);
  for (const char* text : {"", "off", "verbose", "info ", "inf", "errors", "\xC4\xB0nfo"})
    EXPECT_EQ(parseLogLevel(text), std::nullopt) << text;
}

TEST(Diagnostics, SilentUntilAWriterIsInstalled) {
  EXPECT_FALSE(diagnostics().on(LogLevel::error));
  Stderr stderrPipe;
  Clock clock;
  DiagnosticsWriter writer(LogLevel::error, stderrPipe.sink(), 4096, clock.reader());
  installDiagnostics(&writer);
  diagnostics().error("app", "seen");
  installDiagnostics(nullptr);
  diagnostics().error("app", "not seen");
  ASSERT_TRUE(writer.flush(5s));
  EXPECT_EQ(stderrPipe.text(), "0.000 error app: seen\n");
}

TEST(Diagnostics, HexBytesAreLowerCasePairs) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hexBytes(bytes), "000fa0ff");
}

}  // namespace
}  // namespace quorvel
