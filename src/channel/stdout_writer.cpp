#include "channel/stdout_writer.h"

#include <algorithm>

#include "channel/event_line.h"
#include "loop/thread_name.h"

namespace quorvel {
namespace {

// A write holds at most this much, so that the bound sees the parent taking its lines, and
// an answer waits for one write at most before it overtakes the network's lines.
constexpr std::size_t kWriteChunkBytes = std::size_t{64} * 1024;
// Gathered lines beyond this go to the writer at once, so that it writes while more are made.
constexpr std::size_t kGatherHandOffBytes = std::size_t{64} * 1024;
// What a caller may write itself: a pipe takes this much whole, without blocking, once it
// shows room.
constexpr std::size_t kAtOnceBytes = 4096;
// A parent with no room is looked at again this often, so that the writer sees a stop.
constexpr std::chrono::milliseconds kRoomWait{100};

// Lets go of a buffer that grew far above the usual size; says whether it did.
bool shrink(std::string& buffer, std::size_t kept) {
  if (buffer.capacity() <= kept) return false;
  std::string().swap(buffer);  // assigning an empty string would keep the capacity
  return true;
}

// Through the end of the first line (all of it when no line ends).
std::string_view firstLine(std::string_view bytes) {
  const auto end = bytes.find('\n');
  return end == std::string_view::npos ? bytes : bytes.substr(0, end + 1);
}

// The next write out of what is left: the rest of a line begun; else as many whole lines as
// one write takes whole; else (a line longer than that) the line, which goes in parts.
std::string_view nextPiece(std::string_view left, bool midLine, std::size_t wholeLimit) {
  if (midLine) return firstLine(left);
  const auto lastEnd = left.substr(0, std::min(wholeLimit, kWriteChunkBytes)).rfind('\n');
  if (lastEnd != std::string_view::npos) return left.substr(0, lastEnd + 1);
  return firstLine(left);
}

StdoutWriter::Output blockingOutput(StdoutWriter::WriteAll writeAll) {
  return {
      .writeSome = [writeAll = std::move(writeAll)](
                       std::string_view bytes) -> std::optional<std::size_t> {
        if (!writeAll(bytes)) return std::nullopt;
        return bytes.size();
      },
      .wholeWriteLimit = [] { return SIZE_MAX; },
      .awaitRoom = [](std::chrono::milliseconds) {},
  };
}

}  // namespace

StdoutWriter::StdoutWriter(Output output, ReturnMemory returnMemory, WriteNow writeNow)
    : output_(std::move(output)),
      returnMemory_(std::move(returnMemory)),
      writeNow_(std::move(writeNow)),
      thread_([this] { run(); }) {}

StdoutWriter::StdoutWriter(WriteAll writeAll, ReturnMemory returnMemory, WriteNow writeNow)
    : StdoutWriter(blockingOutput(std::move(writeAll)), std::move(returnMemory),
                   std::move(writeNow)) {}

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

std::size_t StdoutWriter::boundedRoom() {
  std::lock_guard lock(mutex_);
  const std::size_t held = boundedHeld();
  return held < kBoundedBytes ? kBoundedBytes - held : 0;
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
    if (closed_ || gone_ || callerWriting_ || hasWork()) return false;
    callerWriting_ = true;  // lines queued meanwhile wait behind these
  }
  const bool wrote = writeNow_(lines);
  bool waiting = false;
  {
    std::lock_guard lock(mutex_);
    if (wrote) {
      bytesWritten_ += lines.size();
    } else {
      queuedLines_.insert(0, lines);
    }
    callerWriting_ = false;
    waiting = hasWork();
  }
  if (waiting) wake_.notify_one();
  drained_.notify_all();
  return true;
}

void StdoutWriter::queue(std::string_view lines, bool bounded) {
  if (!bounded && writeNow_ && wroteAtOnce(lines)) return;
  bool wasIdle = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || gone_) return;
    wasIdle = !hasWork();
    (bounded ? queuedBounded_ : queuedLines_) += lines;
  }
  // The writer sleeps only with nothing to write, so only the first line after it needs a
  // wake-up; later ones join the same write.
  if (wasIdle) wake_.notify_one();
}

bool StdoutWriter::flush(std::chrono::milliseconds limit) {
  // Lines this thread is gathering were made before the flush: they go first.
  if (gatherer_.load(std::memory_order_relaxed) == std::this_thread::get_id()) handOverGathered();
  std::unique_lock lock(mutex_);
  return drained_.wait_for(lock, limit, [this] { return drained(); });
}

bool StdoutWriter::close(std::chrono::milliseconds limit, std::chrono::milliseconds stall) {
  if (gatherer_.load(std::memory_order_relaxed) == std::this_thread::get_id()) handOverGathered();
  const auto boundedDeadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  closed_ = true;
  bool whole = true;
  while (!drained()) {
    const uint64_t progress = bytesWritten_;
    const bool boundedWaiting = !boundedGivenUp_ && boundedHeld() > 0;
    const auto stallEnd = std::chrono::steady_clock::now() + stall;
    const auto until = boundedWaiting ? std::min(stallEnd, boundedDeadline) : stallEnd;
    if (drained_.wait_until(lock, until, [this] { return drained(); })) break;
    if (boundedWaiting && std::chrono::steady_clock::now() >= boundedDeadline) {
      // The network's time is up: what is left of its lines goes, once a line begun is done.
      boundedGivenUp_ = true;
      whole = false;
      wake_.notify_one();
      continue;
    }
    if (bytesWritten_ == progress) {  // the parent took nothing for `stall`
      givenUp_ = true;
      wake_.notify_one();
      return false;
    }
  }
  return whole;
}

// The batch to write from next: a line begun is finished first; then answers and events, and
// only when none is left the network's lines. Nothing when everything is written or given up.
StdoutWriter::Batch* StdoutWriter::nextBatch() {
  if (lines_.midLine()) return &lines_;
  if (bounded_.midLine()) return &bounded_;
  if (givenUp_ || boundedGivenUp_) discard(givenUp_);
  const auto take = [](Batch& batch, std::string& queued) -> Batch* {
    if (batch.empty() && !queued.empty()) {
      batch.bytes.clear();
      batch.bytes.swap(queued);
      batch.done = 0;
    }
    return batch.empty() ? nullptr : &batch;
  };
  if (auto* lines = take(lines_, queuedLines_)) return lines;
  return take(bounded_, queuedBounded_);
}

// Drops the network's lines not yet begun, or every line.
void StdoutWriter::discard(bool everything) {
  bounded_.done = bounded_.bytes.size();
  queuedBounded_.clear();
  if (!everything) return;
  lines_.done = lines_.bytes.size();
  queuedLines_.clear();
}

// The bounded source's handler when the network's lines are down to the resume mark after
// it was told to wait; it runs outside the lock.
std::function<void()> StdoutWriter::roomIfDrained() {
  if (!boundedFull_ || boundedHeld() > kBoundedResumeBytes) return nullptr;
  boundedFull_ = false;
  return boundedRoom_;
}

void StdoutWriter::wrote(Batch& batch, std::optional<std::size_t> written) {
  if (!written) {  // the parent has gone: nothing more reaches it
    gone_ = true;
    discard(true);
    return;
  }
  batch.done += *written;
  bytesWritten_ += *written;
}

void StdoutWriter::run() {
  nameThisThread("quorvel.stdout");
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return !callerWriting_ && (stopping_ || hasWork()); });
    Batch* batch = nextBatch();
    if (batch == nullptr) {
      drained_.notify_all();
      if (stopping_) return;
      continue;
    }
    const bool midLine = batch->midLine();
    const std::string_view left = std::string_view(batch->bytes).substr(batch->done);
    lock.unlock();
    const auto piece = nextPiece(left, midLine, output_.wholeWriteLimit());
    const auto written = output_.writeSome(piece);
    if (written == std::size_t{0}) output_.awaitRoom(kRoomWait);
    lock.lock();
    wrote(*batch, written);
    const auto room = roomIfDrained();
    bool returned = false;
    if (batch->empty()) {
      batch->bytes.clear();
      batch->done = 0;
      returned = shrink(batch->bytes, kKeptBatchBytes);
    }
    const bool idle = drained();
    if (room || returned) {
      lock.unlock();
      if (room) room();
      if (returned && returnMemory_) returnMemory_();
      lock.lock();
    }
    if (idle) drained_.notify_all();
  }
}

}  // namespace quorvel
