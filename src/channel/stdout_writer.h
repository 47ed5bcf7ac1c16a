#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "channel/event_sink.h"

namespace quorvel {

// The process's one writer of event lines. emit serialises on the caller's thread and queues
// the bytes; one writer thread drains the queue in order, joining whatever has piled up into
// one write. A slow parent delays lines, never loses them; only the network's lines are held
// to a bound (emitBoundedLines), so that a flood of datagrams cannot fill the memory.
class StdoutWriter final : public EventSink {
 public:
  // writeAll writes every byte or gives up (the parent has gone); it runs on the writer thread.
  using WriteAll = std::function<bool(std::string_view bytes)>;
  // Hands memory the allocator keeps back to the system; runs on the writer thread after it
  // let go of a batch far above the usual size.
  using ReturnMemory = std::function<void()>;
  // Writes a few bytes at once if the parent can take them without waiting; false when it
  // wrote nothing. Runs on the emitting thread, only while the writer thread is idle.
  using WriteNow = std::function<bool(std::string_view bytes)>;

  // What the network's lines may hold on the queue (and in the batch being written).
  static constexpr std::size_t kBoundedBytes = std::size_t{4} * 1024 * 1024;
  // The network's source may go on once they are down to this.
  static constexpr std::size_t kBoundedResumeBytes = kBoundedBytes / 4;
  // A batch or a gathered set of lines larger than this is given back once written.
  static constexpr std::size_t kKeptBatchBytes = std::size_t{256} * 1024;

  // A line that finds the writer idle goes out through writeNow on the caller's thread, if
  // given and the parent has room: no hand-over to the writer thread, whose wake-up is most of
  // an event's latency.
  explicit StdoutWriter(WriteAll writeAll, ReturnMemory returnMemory = {}, WriteNow writeNow = {});
  ~StdoutWriter() override;
  StdoutWriter(const StdoutWriter&) = delete;
  StdoutWriter& operator=(const StdoutWriter&) = delete;

  void emit(const Json& event) override;
  void emitLines(const std::string& lines) override;
  bool emitBoundedLines(const std::string& lines) override;
  void onBoundedRoom(std::function<void()> room) override;

  // Runs work with the calling thread's lines gathered and queued at once when it ends (or
  // when they grow large): a batch of commands takes the queue's lock once, not per reply.
  // Lines of other threads are queued as they come. Not nested; one thread at a time.
  void gathered(const std::function<void()>& work);

  // Waits until every queued line has been written, at most `limit` in all. Returns whether
  // everything was written.
  bool flush(std::chrono::milliseconds limit);
  // Refuses every line from now on, then flushes what was queued before: the exit's last word.
  // While the network's lines are among them it waits at most `limit` in all, so a flood at a
  // slow parent holds the exit up no longer; answers and controller lines, which the parent
  // itself and the hardware bound, are written on for as long as the parent keeps taking them
  // (something written within each `stall`). Returns whether everything was written.
  bool close(std::chrono::milliseconds limit, std::chrono::milliseconds stall);

 private:
  void run();
  void queue(std::string_view lines, bool bounded);
  // Whether the caller wrote the lines itself (the writer idle and the parent ready).
  bool wroteAtOnce(std::string_view lines);
  void handOverGathered();
  std::size_t boundedHeld() const { return boundedQueued_ + boundedWriting_; }

  WriteAll writeAll_;
  ReturnMemory returnMemory_;
  WriteNow writeNow_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string outQueue_;
  std::size_t boundedQueued_ = 0;   // bytes of the network's lines in outQueue_
  std::size_t boundedWriting_ = 0;  // and in the batch being written
  bool boundedFull_ = false;        // emitBoundedLines said false; room not yet reported
  std::function<void()> boundedRoom_;
  bool writing_ = false;  // the writer thread, or a caller's writeNow, is writing
  bool closed_ = false;
  uint64_t chunksWritten_ = 0;  // the parent's progress, seen by close
  bool stopping_ = false;
  // The thread that gathers its lines, and them; only that thread reads or writes gathered_.
  std::atomic<std::thread::id> gatherer_{};
  std::string gathered_;
  std::thread thread_;
};

}  // namespace quorvel
