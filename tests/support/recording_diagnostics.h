#pragma once

#include <string>
#include <vector>

#include "channel/diagnostics.h"

namespace quorvel::test {

// The process's diagnostics while it lives: every line up to `threshold`, kept in order. One at
// a time, on the test's thread.
class RecordingDiagnostics final : public Diagnostics {
 public:
  struct Line {
    LogLevel level;
    std::string subsystem;
    std::string text;
  };

  explicit RecordingDiagnostics(LogLevel threshold = LogLevel::debug) : Diagnostics(threshold) {
    installDiagnostics(this);
  }
  ~RecordingDiagnostics() override { installDiagnostics(nullptr); }
  RecordingDiagnostics(const RecordingDiagnostics&) = delete;
  RecordingDiagnostics& operator=(const RecordingDiagnostics&) = delete;

  const std::vector<Line>& lines() const { return lines_; }

 protected:
  void write(LogLevel level, std::string_view subsystem, std::string_view text) override {
    lines_.push_back({level, std::string(subsystem), std::string(text)});
  }

 private:
  std::vector<Line> lines_;
};

}  // namespace quorvel::test
