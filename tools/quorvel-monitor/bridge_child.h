#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The bridge as the monitor's child: its standard input and output on pipes, its standard
// error on /dev/null (it would tear the screen), the monitor's environment passed through.
namespace quorvel::monitor {

class BridgeChild {
 public:
  // Starts `program`; the reason it could not be started otherwise.
  static std::optional<BridgeChild> start(const std::string& program, std::string& whyNot);
  BridgeChild(BridgeChild&& other) noexcept;
  BridgeChild& operator=(BridgeChild&&) = delete;
  ~BridgeChild();

  // The bridge's standard output, non-blocking, for poll.
  int outputFd() const { return output_; }
  // Writes one line and its line feed; false once the bridge no longer reads.
  bool writeLine(std::string_view line);
  // The complete lines that have arrived (without their line feeds); `ended` turns true at the
  // end of the bridge's output.
  std::vector<std::string> readLines(bool& ended);
  // Waits up to `limit` for the bridge to exit and returns its wait status; kills it when it
  // is still running then.
  int waitForExit(std::chrono::milliseconds limit);

 private:
  BridgeChild(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

  pid_t pid_;
  int input_;
  int output_;
  std::string partial_;
};

// How an exit status reads to a person: "exited with status 3", "was killed by signal 9".
std::string describeExit(int waitStatus);
bool exitedCleanly(int waitStatus);

}  // namespace quorvel::monitor
