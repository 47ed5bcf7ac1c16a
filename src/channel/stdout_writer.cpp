#include "channel/stdout_writer.h"

#include "channel/event_line.h"
#include "loop/thread_name.h"

namespace quorvel {
namespace {

// A batch goes out in pieces of a pipe's default capacity, so that flush sees a slow parent
// taking its lines instead of one write that outlasts the stall limit.
constexpr std::size_t kWriteChunkBytes = std::size_t{64} * 1024;

}  // namespace

StdoutWriter::StdoutWriter(WriteAll writeAll)
    : writeAll_(std::move(writeAll)), thread_([this] { run(); }) {}

StdoutWriter::~StdoutWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StdoutWriter::emit(const Json& event) {
  if (auto line = eventLine(event)) queue(*line);
}

void StdoutWriter::emitLines(const std::string& lines) {
  if (!lines.empty()) queue(lines);
}

void StdoutWriter::queue(const std::string& lines) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = outQueue_.empty();
    outQueue_ += lines;
  }
  // The writer sleeps only on an empty queue, so only the first line after it needs a wake-up;
  // later ones join the same write.
  if (wasEmpty) wake_.notify_one();
}

bool StdoutWriter::flush(std::chrono::milliseconds stall) {
  std::unique_lock lock(mutex_);
  const auto drained = [this] { return outQueue_.empty() && !writing_; };
  while (!drained()) {
    const uint64_t before = chunksWritten_;
    if (!drained_.wait_for(lock, stall, [&] { return drained() || chunksWritten_ != before; })) {
      return false;
    }
  }
  return true;
}

void StdoutWriter::run() {
  nameThisThread("quorvel.stdout");
  std::string batch;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !outQueue_.empty(); });
    if (outQueue_.empty()) return;  // stopping with nothing left
    batch.clear();
    batch.swap(outQueue_);
    writing_ = true;
    lock.unlock();
    for (std::string_view rest = batch; !rest.empty();) {
      const auto chunk = rest.substr(0, kWriteChunkBytes);
      writeAll_(chunk);
      rest.remove_prefix(chunk.size());
      lock.lock();
      ++chunksWritten_;
      lock.unlock();
      drained_.notify_all();
    }
    lock.lock();
    writing_ = false;
    if (outQueue_.empty()) drained_.notify_all();
  }
}

}  // namespace quorvel
