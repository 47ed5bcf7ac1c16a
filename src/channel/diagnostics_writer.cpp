/*
 * Formats each line on the calling thread, appends it to a bounded buffer and lets one thread
 * write the buffer out in batches. mutex_ guards the buffer, the drop count and both flags, and is
 * released during the write so that callers don't wait for the output. Destruction sets stopping_
 * and joins the thread, which first hands over what is still queued.
 */
#include "channel/diagnostics_writer.h"

#include <charconv>

#include "loop/thread_name.h"

namespace quorvel {
namespace {

constexpr int kTimestampDecimals = 3;  // milliseconds
constexpr std::string_view kOwnSubsystem = "diagnostics";

}  // namespace

double DiagnosticsWriter::steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Member order matters: startedAt_ calls clock_, and thread_ comes last because run() uses the
// other members at once.
DiagnosticsWriter::DiagnosticsWriter(LogLevel threshold, WriteAll writeAll, std::size_t capacity,
                                     Clock clock)
    : Diagnostics(threshold),
      writeAll_(std::move(writeAll)),
      capacity_(capacity),
      clock_(std::move(clock)),
      startedAt_(clock_()),
      thread_([this] { run(); }) {}

DiagnosticsWriter::~DiagnosticsWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::string DiagnosticsWriter::line(LogLevel level, std::string_view subsystem,
                                    std::string_view text) const {
  char stamp[32];
  const auto end = std::to_chars(stamp, stamp + sizeof stamp, clock_() - startedAt_,
                                 std::chars_format::fixed, kTimestampDecimals)
                       .ptr;
  std::string out(stamp, end);
  out += ' ';
  out += logLevelName(level);
  out += ' ';
  out += subsystem;
  out += ": ";
  // One entry, one line, whatever a system's error text holds.
  for (const char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += '\n';
  return out;
}

void DiagnosticsWriter::write(LogLevel level, std::string_view subsystem, std::string_view text) {
  std::string entry = line(level, subsystem, text);
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    // A line fits whole or is dropped whole: at capacity 100 with 90 bytes waiting, a 20-byte line
    // is only counted. The batch being written no longer counts here.
    if (pending_.size() + entry.size() > capacity_) {
      ++dropped_;
      return;
    }
    wasEmpty = pending_.empty();
    pending_ += entry;
  }
  // Later lines need no wake-up: run() checks pending_ again before it sleeps and takes them all
  // in one batch.
  if (wasEmpty) wake_.notify_one();
}

bool DiagnosticsWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // writing_ is needed because run() empties pending_ before its write has finished.
  return drained_.wait_for(lock, limit, [this] { return pending_.empty() && !writing_; });
}

void DiagnosticsWriter::run() {
  nameThisThread("quorvel.stderr");
  std::string batch;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty() || dropped_ > 0; });
    if (pending_.empty() && dropped_ == 0) return;  // stopping with nothing left
    batch.clear();
    // Reported before the lines that follow the gap, so the reader sees where it was.
    if (dropped_ > 0) {
      batch = line(LogLevel::warning, kOwnSubsystem,
                   std::to_string(dropped_) + " lines dropped while standard error was full");
      dropped_ = 0;
    }
    batch += pending_;
    pending_.clear();
    writing_ = true;
    lock.unlock();
    writeAll_(batch);
    lock.lock();
    writing_ = false;
    if (pending_.empty()) drained_.notify_all();
  }
}

}  // namespace quorvel
