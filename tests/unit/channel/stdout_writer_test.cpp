#include "channel/stdout_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// What the writer's thread wrote, read safely from the test's thread.
class WrittenBytes {
 public:
  StdoutWriter::WriteAll sink() {
    return [this](std::string_view bytes) {
      std::lock_guard lock(mutex_);
      bytes_.append(bytes);
      return true;
    };
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::string bytes_;
};

TEST(StdoutWriter, LinesFromManyThreadsNeverInterleaveAndKeepPerThreadOrder) {
  WrittenBytes output;
  StdoutWriter writer(output.sink());
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) writer.emit({{"t", "n"}, {"thread", t}, {"i", i}});
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(writer.flush(5s));
  std::vector<int> next(kThreads, 0);
  std::size_t start = 0, lines = 0;
  const std::string written = output.text();
  while (start < written.size()) {
    const auto end = written.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const Json event = Json::parse(written.substr(start, end - start));
    EXPECT_EQ(event["i"], next[event["thread"].get<int>()]++);
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kEach));
}

// Lines a source wrote itself go out as given, in order between the events emitted around them.
TEST(StdoutWriter, ReadyLinesGoOutAsGivenBetweenTheEventsAroundThem) {
  WrittenBytes output;
  StdoutWriter writer(output.sink());
  writer.emit({{"t", "before"}});
  writer.emitLines("{\"t\":\"a\"}\n{\"t\":\"b\"}\n");
  writer.emitLines("");
  writer.emit({{"t", "after"}});
  ASSERT_TRUE(writer.flush(5s));
  EXPECT_EQ(output.text(), "{\"t\":\"before\"}\n{\"t\":\"a\"}\n{\"t\":\"b\"}\n{\"t\":\"after\"}\n");
}

TEST(StdoutWriter, EmitNeverWaitsForAStuckReaderAndFlushGivesUpAtItsLimit) {
  std::atomic<bool> release{false};
  StdoutWriter writer([&](std::string_view) {
    while (!release) std::this_thread::sleep_for(1ms);
    return true;
  });
  for (int i = 0; i < 1000; ++i) writer.emit({{"t", "x"}});  // returns although nothing drains
  EXPECT_FALSE(writer.flush(50ms));
  release = true;
  EXPECT_TRUE(writer.flush(5s));
}

TEST(StdoutWriter, FlushWaitsForAParentThatReadsSlowlyButSteadily) {
  // The parent takes nothing until the whole backlog is queued, then about 8 KiB per
  // millisecond: draining needs several times the stall limit, but no stretch of that long
  // passes without progress.
  constexpr std::size_t kBytesPerMs = 8 * 1024;
  std::atomic<bool> reading{false};
  std::atomic<std::size_t> written{0};
  StdoutWriter writer([&](std::string_view bytes) {
    while (!reading) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(bytes.size() / kBytesPerMs));
    written += bytes.size();
    return true;
  });
  const Json event{{"t", "x"}, {"pad", std::string(200, 'p')}};
  constexpr std::size_t kEvents = 10000;
  for (std::size_t i = 0; i < kEvents; ++i) writer.emit(event);
  reading = true;
  EXPECT_TRUE(writer.flush(100ms));
  EXPECT_EQ(written, kEvents * (event.dump().size() + 1));
}

TEST(StdoutWriter, InvalidEventsWriteNothing) {
  WrittenBytes output;
  StdoutWriter writer(output.sink());
  writer.emit({{"t", "x"}, {"v", std::numeric_limits<double>::infinity()}});
  writer.logMsg("abc");
  ASSERT_TRUE(writer.flush(5s));
  EXPECT_EQ(Json::parse(output.text()), (Json{{"t", "log"}, {"msg", "abc"}}));
}

}  // namespace
}  // namespace quorvel
