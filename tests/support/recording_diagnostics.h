#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "channel/diagnostics.h"

namespace quorvel::test {

// Installs itself as the process's diagnostics for its own scope and keeps every line of a
// subsystem as "subsystem: text", every level on.
class RecordingDiagnostics final : public Diagnostics {
 public:
  RecordingDiagnostics() : Diagnostics(LogLevel::debug) { installDiagnostics(this); }
  ~RecordingDiagnostics() override { installDiagnostics(nullptr); }
  RecordingDiagnostics(const RecordingDiagnostics&) = delete;
  RecordingDiagnostics& operator=(const RecordingDiagnostics&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void write(LogLevel, std::string_view subsystem, std::string_view text) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(subsystem) + ": " + std::string(text));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quorvel::test
