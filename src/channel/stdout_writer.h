#pragma once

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
// one write. The queue has no bound: a slow parent delays lines, never loses them.
class StdoutWriter final : public EventSink {
 public:
  // writeAll writes every byte or gives up (the parent has gone); it runs on the writer thread.
  using WriteAll = std::function<bool(std::string_view bytes)>;

  explicit StdoutWriter(WriteAll writeAll);
  ~StdoutWriter() override;
  StdoutWriter(const StdoutWriter&) = delete;
  StdoutWriter& operator=(const StdoutWriter&) = delete;

  void emit(const Json& event) override;
  void emitLines(const std::string& lines) override;

  // Waits until every queued line has been written, or until the parent has taken nothing for
  // `stall` (a parent that stopped reading must not hold up the exit; one that reads slowly
  // still gets every line). Returns whether everything was written.
  bool flush(std::chrono::milliseconds stall);

 private:
  void run();
  void queue(const std::string& lines);

  WriteAll writeAll_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string outQueue_;
  uint64_t chunksWritten_ = 0;  // the parent's progress, seen by flush
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel
