#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/process/child_process.h"

namespace quorvel::bench {

// Nanoseconds on the monotonic clock: every driver stamps with it, so stamps taken in different
// threads (or a sender and a reader) compare directly.
int64_t monotonicNs();

// Options for a program run with pipes on its stdin and its stdout; its stderr is ours. The
// benchmark drivers start the bridge and its baselines through this one path, so both pay the
// same spawn and pipe costs.
inline test::ChildProcess::Options onPipes(std::vector<std::string> argv,
                                           std::map<std::string, std::string> env = {}) {
  return {.argv = std::move(argv),
          .env = std::move(env),
          .in = test::ChildProcess::Stream::kPipe,
          .out = test::ChildProcess::Stream::kPipe,
          .err = test::ChildProcess::Stream::kInherit};
}

// Reads lines from a pipe in large chunks, stamping each chunk's arrival.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its LF and the monotonic time its chunk arrived; false at end of
  // input or when nothing arrives within timeoutMs.
  bool next(std::string& line, int64_t& arrivedNs, int timeoutMs);

 private:
  bool fill(int timeoutMs);

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  int64_t chunkNs_ = 0;
};

}  // namespace quorvel::bench
