#include "channel/stdout_writer.h"

#include "channel/event_line.h"
#include "loop/thread_name.h"

namespace quorvel {
namespace {

// A batch goes out in pieces of a pipe's default capacity, so that the bound sees the parent
// taking its lines and the network's source resumes before a whole batch is out.
constexpr std::size_t kWriteChunkBytes = std::size_t{64} * 1024;
// Gathered lines beyond this go to the writer at once, so that it writes while more are made.
constexpr std::size_t kGatherHandOffBytes = std::size_t{64} * 1024;
// What a caller may write itself: a pipe takes this much whole, without blocking, once it
// shows room.
constexpr std::size_t kAtOnceBytes = 4096;

// Lets go of a buffer that grew far above the usual size; says whether it did.
bool shrink(std::string& buffer, std::size_t kept) {
  if (buffer.capacity() <= kept) return false;
  std::string().swap(buffer);  // assigning an empty string would keep the capacity
  return true;
}

}  // namespace

StdoutWriter::StdoutWriter(WriteAll writeAll, ReturnMemory returnMemory, WriteNow writeNow)
    : writeAll_(std::move(writeAll)),
      returnMemory_(std::move(returnMemory)),
      writeNow_(std::move(writeNow)),
      thread_([this] { run(); }) {}

StdoutWriter::~StdoutWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StdoutWriter::emit(const Json& event) {
  if (auto line = eventLine(event)) emitLines(*line);
}

void StdoutWriter::emitLines(const std::string& lines) {
  if (lines.empty()) return;
  if (gatherer_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    gathered_ += lines;
    if (gathered_.size() >= kGatherHandOffBytes) handOverGathered();
    return;
  }
  queue(lines, false);
}

bool StdoutWriter::emitBoundedLines(const std::string& lines) {
  if (!lines.empty()) queue(lines, true);
  std::lock_guard lock(mutex_);
  if (boundedHeld() < kBoundedBytes) return true;
  boundedFull_ = true;
  return false;
}

void StdoutWriter::onBoundedRoom(std::function<void()> room) {
  std::lock_guard lock(mutex_);
  boundedRoom_ = std::move(room);
}

void StdoutWriter::gathered(const std::function<void()>& work) {
  gatherer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  work();
  gatherer_.store(std::thread::id(), std::memory_order_relaxed);
  handOverGathered();
  shrink(gathered_, kKeptBatchBytes);
}

void StdoutWriter::handOverGathered() {
  if (gathered_.empty()) return;
  queue(gathered_, false);
  gathered_.clear();
}

bool StdoutWriter::wroteAtOnce(std::string_view lines) {
  if (lines.size() > kAtOnceBytes) return false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || writing_ || !outQueue_.empty()) return false;
    writing_ = true;  // lines queued meanwhile wait behind these
  }
  const bool wrote = writeNow_(lines);
  bool waiting = false;
  {
    std::lock_guard lock(mutex_);
    if (!wrote) outQueue_.insert(0, lines);
    writing_ = false;
    waiting = !outQueue_.empty();
  }
  if (waiting) wake_.notify_one();
  drained_.notify_all();
  return true;
}

void StdoutWriter::queue(std::string_view lines, bool bounded) {
  if (!bounded && writeNow_ && wroteAtOnce(lines)) return;
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    wasEmpty = outQueue_.empty();
    outQueue_ += lines;
    if (bounded) boundedQueued_ += lines.size();
  }
  // The writer sleeps only on an empty queue, so only the first line after it needs a wake-up;
  // later ones join the same write.
  if (wasEmpty) wake_.notify_one();
}

bool StdoutWriter::flush(std::chrono::milliseconds limit) {
  // Lines this thread is gathering were made before the flush: they go first.
  if (gatherer_.load(std::memory_order_relaxed) == std::this_thread::get_id()) handOverGathered();
  std::unique_lock lock(mutex_);
  return drained_.wait_for(lock, limit, [this] { return outQueue_.empty() && !writing_; });
}

bool StdoutWriter::close(std::chrono::milliseconds limit, std::chrono::milliseconds stall) {
  if (gatherer_.load(std::memory_order_relaxed) == std::this_thread::get_id()) handOverGathered();
  std::unique_lock lock(mutex_);
  closed_ = true;
  const auto drained = [this] { return outQueue_.empty() && !writing_; };
  if (drained_.wait_for(lock, limit, drained)) return true;
  while (boundedHeld() == 0) {
    const uint64_t progress = chunksWritten_;
    if (drained_.wait_for(lock, stall, drained)) return true;
    if (chunksWritten_ == progress) return false;  // the parent stopped reading
  }
  return false;
}

void StdoutWriter::run() {
  nameThisThread("quorvel.stdout");
  std::string batch;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return !writing_ && (stopping_ || !outQueue_.empty()); });
    if (outQueue_.empty()) return;  // stopping with nothing left
    batch.clear();
    batch.swap(outQueue_);
    boundedWriting_ = boundedQueued_;
    boundedQueued_ = 0;
    writing_ = true;
    lock.unlock();
    std::size_t boundedLeft = boundedWriting_;
    for (std::string_view rest = batch; !rest.empty();) {
      const auto chunk = rest.substr(0, kWriteChunkBytes);
      writeAll_(chunk);
      rest.remove_prefix(chunk.size());
      // The batch's bounded bytes count as written in proportion: near enough for a bound.
      const std::size_t boundedDone =
          batch.empty() ? 0 : boundedLeft * chunk.size() / (rest.size() + chunk.size());
      boundedLeft -= boundedDone;
      std::function<void()> room;
      lock.lock();
      ++chunksWritten_;
      boundedWriting_ = boundedLeft;
      if (boundedFull_ && boundedHeld() <= kBoundedResumeBytes) {
        boundedFull_ = false;
        room = boundedRoom_;
      }
      lock.unlock();
      if (room) room();
    }
    const bool returned = shrink(batch, kKeptBatchBytes);
    if (returned && returnMemory_) returnMemory_();
    lock.lock();
    boundedWriting_ = 0;
    writing_ = false;
    if (outQueue_.empty()) drained_.notify_all();
  }
}

}  // namespace quorvel
