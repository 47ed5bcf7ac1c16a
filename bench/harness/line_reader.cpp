/*
 * Takes lines out of a buffer that is refilled from a descriptor only when no complete line is
 * left in it.
 */
#include "line_reader.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace quorvel::bench {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;

}  // namespace

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool LineReader::fill(int timeoutMs) {
  // Consumed lines are dropped here, once per refill, so taking a line only moves start_.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  pollfd pfd{fd_, POLLIN, 0};
  if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kReadChunk);
  const ssize_t count = ::read(fd_, buffer_.data() + old, kReadChunk);
  chunkNs_ = monotonicNs();
  // Trims the buffer back to the bytes really read, or to its old length at end of input or on
  // error.
  buffer_.resize(old + static_cast<std::size_t>(count > 0 ? count : 0));
  return count > 0;
}

bool LineReader::next(std::string& line, int64_t& arrivedNs, int timeoutMs) {
  while (true) {
    const auto newline = buffer_.find('\n', start_);
    if (newline != std::string::npos) {
      line.assign(buffer_, start_, newline - start_);
      start_ = newline + 1;
      arrivedNs = chunkNs_;
      return true;
    }
    // Each refill gets the full timeout again, so a line arriving in pieces can take longer in
    // total.
    if (!fill(timeoutMs)) return false;
  }
}

}  // namespace quorvel::bench
