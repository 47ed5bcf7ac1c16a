#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "channel/diagnostics.h"

namespace quorvel {

// Diagnostics lines onto standard error without ever holding up the caller: each line is
// formatted into a small bounded buffer and one writer thread drains it. When stderr is a full
// pipe that nobody reads, the writer waits in its write and new lines are dropped and counted;
// once a write gets through again, one line says how many were lost.
//   "12.345 info joycon: Joy-Con (R) SIM-R connected"
// (seconds since the writer was made, with milliseconds; the level; the subsystem; the text).
class DiagnosticsWriter final : public Diagnostics {
 public:
  using WriteAll = std::function<bool(std::string_view bytes)>;
  using Clock = std::function<double()>;  // monotonic seconds
  static constexpr std::size_t kDefaultCapacity =
      std::size_t{64} * 1024;  // bytes waiting for stderr

  DiagnosticsWriter(LogLevel threshold, WriteAll writeAll, std::size_t capacity = kDefaultCapacity,
                    Clock clock = steadySeconds);
  ~DiagnosticsWriter() override;
  DiagnosticsWriter(const DiagnosticsWriter&) = delete;
  DiagnosticsWriter& operator=(const DiagnosticsWriter&) = delete;

  // Waits at most `limit` for what is queued to be written; whether it all was.
  bool flush(std::chrono::milliseconds limit);

  static double steadySeconds();

 protected:
  void write(LogLevel level, std::string_view subsystem, std::string_view text) override;

 private:
  void run();
  std::string line(LogLevel level, std::string_view subsystem, std::string_view text) const;

  WriteAll writeAll_;
  const std::size_t capacity_;
  Clock clock_;
  const double startedAt_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string pending_;
  uint64_t dropped_ = 0;  // lines lost since the last report of them
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel
