#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::bench {

// Nanoseconds on the monotonic clock: every driver stamps with it, so stamps taken in different
// threads (or a sender and a reader) compare directly.
int64_t monotonicNs();

// A program run with pipes on its stdin and its stdout; its stderr is ours. The benchmark
// drivers start the bridge and its baselines through this one path, so both pay the same
// spawn and pipe costs.
class ChildProcess {
 public:
  // argv[0] is the program's path; env entries are added to (or replace) our environment.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env = {});
  ~ChildProcess();  // closes the pipes, kills the child if it still runs, reaps it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  int stdoutFd() const { return stdoutFd_; }
  // Writes every byte (blocking); false when the child has closed its end.
  bool write(std::string_view bytes);
  void closeStdin();
  // Blocks until the child ends; its exit status, or 128 + the signal that ended it.
  int wait();

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  bool reaped_ = false;
};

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
