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

template <typename Predicate>
bool waitUntil(Predicate ready) {
  for (int i = 0; i < 5000 && !ready(); ++i) std::this_thread::sleep_for(1ms);
  return ready();
}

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

// At the exit the network's lines get the limit in all, however steadily the parent reads; a
// parent that takes nothing gets it once for the rest. The write under way then ends, and
// nothing more reaches the parent: no line made after the close, none queued behind the write.
TEST(StdoutWriter, CloseGivesUpOnTheNetworksLinesAndOnAStuckParentAtItsLimit) {
  for (const bool bounded : {true, false}) {
    SCOPED_TRACE(bounded ? "the network's lines" : "answers at a parent that takes nothing");
    std::atomic<bool> release{false};
    WrittenBytes output;
    const auto record = output.sink();
    StdoutWriter writer([&](std::string_view bytes) {
      while (!release) std::this_thread::sleep_for(1ms);
      return record(bytes);
    });
    const std::string line = "{\"t\":\"x\"}\n";
    for (int i = 0; i < 100; ++i)
      bounded ? (void)writer.emitBoundedLines(line) : writer.emitLines(line);
    EXPECT_FALSE(writer.close(50ms, 50ms));
    writer.emit({{"t", "late"}});
    writer.emitLines("{\"t\":\"late\"}\n");
    writer.emitBoundedLines("{\"t\":\"late\"}\n");
    release = true;
    EXPECT_TRUE(writer.flush(5s));
    EXPECT_EQ(output.text().find("late"), std::string::npos);
    EXPECT_GT(output.text().size(), 0u);
    EXPECT_LE(output.text().size(), 100 * line.size());
    EXPECT_EQ(output.text().size() % line.size(), 0u);
  }
}

// Answers and events are never given up at the exit for a parent that keeps reading, however
// long it takes: here far longer than the limit.
TEST(StdoutWriter, CloseWritesEveryAnswerForAParentThatKeepsReading) {
  WrittenBytes output;
  const auto record = output.sink();
  StdoutWriter writer([&](std::string_view bytes) {
    std::this_thread::sleep_for(20ms);  // 64 KiB each: about 3 MB/s
    return record(bytes);
  });
  const Json event{{"t", "x"}, {"pad", std::string(200, 'p')}};
  for (int i = 0; i < 20000; ++i) writer.emit(event);  // about 4 MB: 1.3 s at that pace
  EXPECT_TRUE(writer.close(100ms, 100ms));
  EXPECT_EQ(output.text().size(), 20000 * (event.dump().size() + 1));
}

// The network's lines may hold kBoundedBytes of the queue: past that the source is told to
// wait, and told once, when the parent has taken all but a quarter of them, that it may go on.
// Other lines are never refused, however much is queued.
TEST(StdoutWriter, BoundedLinesAreRefusedAtTheBoundAndTheSourceHearsOnceWhenThereIsRoom) {
  std::atomic<bool> release{false};
  std::atomic<int> rooms{0};
  WrittenBytes output;
  const auto record = output.sink();
  StdoutWriter writer([&](std::string_view bytes) {
    while (!release) std::this_thread::sleep_for(1ms);
    return record(bytes);
  });
  writer.onBoundedRoom([&] { ++rooms; });
  const std::string line = "{\"d\":\"" + std::string(64 * 1024 - 10, 'd') + "\"}\n";
  constexpr std::size_t kBound = 4 * 1024 * 1024;
  std::size_t taken = 0;
  while (writer.emitBoundedLines(line)) {
    taken += line.size();
    ASSERT_LT(taken, 2 * kBound);
  }
  taken += line.size();  // the refusing call still queued its line
  EXPECT_GE(taken, kBound);
  EXPECT_LT(taken, kBound + line.size());
  EXPECT_FALSE(writer.emitBoundedLines(line));  // still full
  taken += line.size();
  const std::string other = "{\"t\":\"joy\"}\n";
  for (int i = 0; i < 100000; ++i) writer.emitLines(other);  // 1.4 MB more: all kept
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rooms, 0);

  release = true;
  ASSERT_TRUE(writer.flush(5s));
  EXPECT_EQ(rooms, 1);
  EXPECT_EQ(output.text().size(), taken + 100000 * other.size());
  EXPECT_TRUE(writer.emitBoundedLines(line));
}

// A batch of commands hands its replies over together, in order, after the lines other threads
// queued meanwhile; a flush from inside the batch (the exit) sends them first.
TEST(StdoutWriter, GatheredLinesGoOutTogetherWhenTheWorkEnds) {
  std::mutex mutex;
  std::vector<std::string> writes;
  StdoutWriter writer([&](std::string_view bytes) {
    std::lock_guard lock(mutex);
    writes.emplace_back(bytes);
    return true;
  });
  const auto written = [&] {
    std::lock_guard lock(mutex);
    return writes;
  };
  writer.gathered([&] {
    for (int i = 0; i < 100; ++i) writer.emit({{"t", "pong"}, {"id", i}});
    std::thread([&] { writer.emit({{"t", "other"}}); }).join();
    ASSERT_TRUE(waitUntil([&] { return !written().empty(); }));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(written(), std::vector<std::string>{"{\"t\":\"other\"}\n"});
  });
  ASSERT_TRUE(writer.flush(5s));
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "{\"id\":" + std::to_string(i) + ",\"t\":\"pong\"}\n";
  ASSERT_EQ(written().size(), 2u);
  EXPECT_EQ(written()[1], expected);

  writer.gathered([&] {
    writer.emit({{"t", "last"}});
    ASSERT_TRUE(writer.flush(5s));
    EXPECT_EQ(written().back(), "{\"t\":\"last\"}\n");
  });
}

// A line that finds the writer idle is written by the caller itself when the parent has room;
// when it has none, or the writer is busy, the line waits its turn on the writer thread, and no
// line overtakes another. The network's lines always go through the queue.
TEST(StdoutWriter, AnIdleWriterLetsTheCallerWriteAtOnceAndKeepsTheOrder) {
  std::mutex mutex;
  std::string written;
  std::vector<std::thread::id> writers;
  std::atomic<bool> parentHasRoom{true};
  std::atomic<bool> release{true};
  const auto record = [&](std::string_view bytes) {
    std::lock_guard lock(mutex);
    written.append(bytes);
    writers.push_back(std::this_thread::get_id());
  };
  StdoutWriter writer(
      [&](std::string_view bytes) {
        while (!release) std::this_thread::sleep_for(1ms);
        record(bytes);
        return true;
      },
      {},
      [&](std::string_view bytes) {
        if (!parentHasRoom) return false;
        record(bytes);
        return true;
      });
  const auto caller = std::this_thread::get_id();
  writer.emit({{"t", "a"}});
  writer.emitBoundedLines("{\"t\":\"b\"}\n");
  ASSERT_TRUE(writer.flush(5s));
  parentHasRoom = false;
  writer.emit({{"t", "c"}});
  ASSERT_TRUE(writer.flush(5s));
  parentHasRoom = true;
  release = false;  // the writer thread is busy with e...
  writer.emitLines("{\"t\":\"d\"}\n" + std::string(5000, ' ') + "\n");  // too long to write at once
  std::this_thread::sleep_for(10ms);
  writer.emit({{"t", "e"}});  // ...so e waits behind it
  release = true;
  ASSERT_TRUE(writer.flush(5s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(written, "{\"t\":\"a\"}\n{\"t\":\"b\"}\n{\"t\":\"c\"}\n{\"t\":\"d\"}\n" +
                         std::string(5000, ' ') + "\n{\"t\":\"e\"}\n");
  ASSERT_EQ(writers.size(), 5u);  // a at once, then b, c, d and e each by the writer thread
  EXPECT_EQ(writers[0], caller);
  for (std::size_t i = 1; i < writers.size(); ++i) EXPECT_NE(writers[i], caller) << i;
}

// Answers and events overtake the network's queued lines, at the end of the write under way;
// each source keeps its own order.
TEST(StdoutWriter, AnswersOvertakeTheNetworksQueuedLines) {
  std::atomic<bool> release{false};
  WrittenBytes output;
  const auto record = output.sink();
  StdoutWriter writer([&](std::string_view bytes) {
    while (!release) std::this_thread::sleep_for(1ms);
    return record(bytes);
  });
  const auto datagram = [](int i) {
    return "{\"d\":\"" + std::to_string(i) + std::string(40 * 1024, 'd') + "\"}\n";
  };
  writer.emitBoundedLines(datagram(0));
  std::this_thread::sleep_for(20ms);  // the writer holds datagram 0 now
  for (int i = 1; i < 10; ++i) writer.emitBoundedLines(datagram(i));
  writer.emit({{"t", "press"}});
  writer.emit({{"t", "release"}});
  release = true;
  ASSERT_TRUE(writer.flush(5s));
  std::string expected = datagram(0) + "{\"t\":\"press\"}\n{\"t\":\"release\"}\n";
  for (int i = 1; i < 10; ++i) expected += datagram(i);
  EXPECT_EQ(output.text(), expected);
}

// A pipe of 4 KiB that takes a write of up to its size whole or not at all, and a larger one in
// part, as a real pipe does; its reader takes `pace` bytes every 5 ms while it reads.
class SlowPipe {
 public:
  static constexpr std::size_t kCapacity = 4096;
  explicit SlowPipe(std::size_t pace) : pace_(pace), reader_([this] { read(); }) {}
  ~SlowPipe() {
    done_ = true;
    reader_.join();
  }
  StdoutWriter::Output output() {
    return {.writeSome = [this](std::string_view bytes) -> std::optional<std::size_t> {
              std::lock_guard lock(mutex_);
              const std::size_t room = kCapacity - held_.size();
              if (bytes.size() <= kCapacity && bytes.size() > room) return 0;
              const std::size_t taken = std::min(room, bytes.size());
              held_.append(bytes.substr(0, taken));
              return taken;
            },
            .wholeWriteLimit = [] { return kCapacity; },
            .awaitRoom = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); }};
  }
  void stopReading() { pace_ = 0; }
  // What the reader took and what is left in the pipe, in order.
  std::string everything() {
    std::lock_guard lock(mutex_);
    return taken_ + held_;
  }

 private:
  void read() {
    while (!done_) {
      {
        std::lock_guard lock(mutex_);
        const std::size_t count = std::min<std::size_t>(pace_, held_.size());
        taken_.append(held_, 0, count);
        held_.erase(0, count);
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  std::atomic<std::size_t> pace_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::string held_, taken_;
  std::thread reader_;
};

// At the exit, progress is counted in bytes: a reader far slower than a write per `stall` still
// gets every line. One that stops gets no cut line: the last line in the pipe is whole.
TEST(StdoutWriter, CloseCountsBytesAndNeverEndsInsideALine) {
  const Json event{{"t", "pong"}, {"pad", std::string(300, 'p')}};
  const std::size_t lineBytes = event.dump().size() + 1;
  for (const bool keepsReading : {true, false}) {
    SCOPED_TRACE(keepsReading ? "a slow reader" : "a reader that stops");
    SlowPipe pipe(100);  // 20 KB/s: a write of 4 KiB waits 200 ms for room
    StdoutWriter writer(pipe.output());
    for (int i = 0; i < 100; ++i) writer.emit(event);  // 32 KB: 1.6 s at that pace
    if (!keepsReading) {
      std::this_thread::sleep_for(100ms);
      pipe.stopReading();
    }
    EXPECT_EQ(writer.close(50ms, 500ms), keepsReading);
    const std::string written = pipe.everything();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.size() % lineBytes, 0u) << written.size();
    if (keepsReading) {
      EXPECT_EQ(written.size(), 100 * lineBytes);
    }
  }
}

TEST(StdoutWriter, InvalidEventsWriteNothing) {
  WrittenBytes output;
  StdoutWriter writer(output.sink());
  writer.emit({{"t", "x"}, {"v", std::numeric_limits<double>::infinity()}});
  writer.notify(Notice::probeMode);
  ASSERT_TRUE(writer.flush(5s));
  EXPECT_EQ(Json::parse(output.text()),
            (Json{{"t", "log"},
                  {"msg", "probe 模式：按手柄按键看输出，Ctrl+C 退出"},
                  {"code", "probe_mode"}}));
}

}  // namespace
}  // namespace quorvel
