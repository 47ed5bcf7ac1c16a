/*
 * Collects event lines from its callers in one string and writes them on its own thread, a batch
 * at a time. emit appends under the mutex and wakes run, which swaps the string out and writes it
 * unlocked, so emitters do not wait for a slow write.
 */
#include "bridge/stdout_writer.h"

#include "bridge/event_line.h"

namespace quorvel {

StdoutWriter::StdoutWriter(WriteAll writeAll)
    : writeAll_(std::move(writeAll)), thread_([this] { run(); }) {}

StdoutWriter::~StdoutWriter() {
  {
    std::lock_guard lock(mutex_);
    // run writes what is still queued before it returns, so the join below waits for the last
    // lines.
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StdoutWriter::emit(const Json& event) {
  auto line = eventLine(event);
  if (!line) return;
  {
    std::lock_guard lock(mutex_);
    outQueue_ += *line;
  }
  wake_.notify_one();
}

bool StdoutWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return drained_.wait_for(lock, timeout, [this] { return outQueue_.empty() && !writing_; });
}

void StdoutWriter::run() {
  std::string batch;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !outQueue_.empty(); });
    if (outQueue_.empty()) return;  // stopping with nothing left
    batch.clear();
    batch.swap(outQueue_);
    // During the write outQueue_ may be empty already; without this flag flush would report
    // success too early.
    writing_ = true;
    lock.unlock();
    writeAll_(batch);
    lock.lock();
    writing_ = false;
    if (outQueue_.empty()) drained_.notify_all();
  }
}

}  // namespace quorvel
