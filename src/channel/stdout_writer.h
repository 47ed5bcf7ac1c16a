#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "channel/event_sink.h"

namespace quorvel {

// The process's one writer of event lines. emit serialises on the caller's thread and queues
// the bytes; one writer thread drains the queue in order, joining whatever has piled up into
// one write. A slow parent delays lines, never loses them; only the network's lines are held
// to a bound (emitBoundedLines), so that a flood of datagrams cannot fill the memory, and they
// wait behind every other line: answers, controller and speech events overtake the network's
// queued lines (each source keeps its own order), at a line's end, never inside one.
//
// The parent is written only as much as it takes at once, in writes it takes whole, so the
// writer always knows how far it got: when the exit gives up on a parent that stopped
// reading, the last line written is whole.
class StdoutWriter final : public EventSink {
 public:
  // The parent's end of standard output, driven from the writer thread.
  struct Output {
    // Writes a prefix of the bytes without waiting for the parent: all of them, part of them,
    // or none (0) when it has no room; nothing once the parent has gone.
    std::function<std::optional<std::size_t>(std::string_view bytes)> writeSome;
    // The most bytes one write may hold for the parent to take it whole or not at all.
    std::function<std::size_t()> wholeWriteLimit;
    // Waits until the parent has room, at most `limit`.
    std::function<void(std::chrono::milliseconds limit)> awaitRoom;
  };
  // writeAll writes every byte or gives up (the parent has gone), as a blocking file does.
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
  explicit StdoutWriter(Output output, ReturnMemory returnMemory = {}, WriteNow writeNow = {});
  // An output that takes every write whole, waiting as long as it must.
  explicit StdoutWriter(WriteAll writeAll, ReturnMemory returnMemory = {}, WriteNow writeNow = {});
  ~StdoutWriter() override;
  StdoutWriter(const StdoutWriter&) = delete;
  StdoutWriter& operator=(const StdoutWriter&) = delete;

  void emit(const Json& event) override;
  void emitLines(const std::string& lines) override;
  bool emitBoundedLines(const std::string& lines) override;
  std::size_t boundedRoom() override;
  void onBoundedRoom(std::function<void()> room) override;

  // Runs work with the calling thread's lines gathered and queued at once when it ends (or
  // when they grow large): a batch of commands takes the queue's lock once, not per reply.
  // Lines of other threads are queued as they come. Not nested; one thread at a time.
  void gathered(const std::function<void()>& work);

  // Waits until every queued line has been written, at most `limit` in all. Returns whether
  // everything was written.
  bool flush(std::chrono::milliseconds limit);
  // Refuses every line from now on, then writes what was queued before: the exit's last word.
  // Answers and controller lines, which the parent itself and the hardware bound, are written
  // for as long as the parent keeps taking bytes (some within each `stall`); the network's
  // lines get at most `limit` in all, so a flood at a slow parent holds the exit up no longer.
  // A line already begun is finished while the parent takes bytes. Returns whether everything
  // was written; once it returns, the writer begins no other line.
  bool close(std::chrono::milliseconds limit, std::chrono::milliseconds stall);

 private:
  // Lines taken off a queue by the writer thread, and how far they have been written.
  struct Batch {
    std::string bytes;
    std::size_t done = 0;
    bool empty() const { return done == bytes.size(); }
    std::size_t left() const { return bytes.size() - done; }
    // Inside a line: its first part has been written, the rest must follow before any other.
    bool midLine() const { return done > 0 && !empty() && bytes[done - 1] != '\n'; }
  };

  void run();
  Batch* nextBatch();
  void wrote(Batch& batch, std::optional<std::size_t> written);
  void discard(bool everything);
  std::function<void()> roomIfDrained();
  void queue(std::string_view lines, bool bounded);
  // Whether the caller wrote the lines itself (the writer idle and the parent ready).
  bool wroteAtOnce(std::string_view lines);
  void handOverGathered();
  bool hasWork() const {
    return !lines_.empty() || !queuedLines_.empty() || !bounded_.empty() ||
           !queuedBounded_.empty();
  }
  bool drained() const { return !hasWork() && !callerWriting_; }
  std::size_t boundedHeld() const { return queuedBounded_.size() + bounded_.left(); }

  Output output_;
  ReturnMemory returnMemory_;
  WriteNow writeNow_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  // Queued answers and events, then the network's lines; each taken whole into its batch.
  std::string queuedLines_;
  std::string queuedBounded_;
  // In the writer thread's hands: only it changes them, under the lock, and reads their bytes.
  Batch lines_;
  Batch bounded_;
  bool boundedFull_ = false;  // emitBoundedLines said false; room not yet reported
  std::function<void()> boundedRoom_;
  bool callerWriting_ = false;  // a caller's writeNow is writing
  bool closed_ = false;
  bool boundedGivenUp_ = false;  // the exit's time for the network's lines is over
  bool givenUp_ = false;         // the exit gave up on the parent
  bool gone_ = false;            // the parent closed its end
  uint64_t bytesWritten_ = 0;    // the parent's progress, seen by close
  bool stopping_ = false;
  // The thread that gathers its lines, and them; only that thread reads or writes gathered_.
  std::atomic<std::thread::id> gatherer_{};
  std::string gathered_;
  std::thread thread_;
};

}  // namespace quorvel
