#pragma once

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/process/child_process.h"

namespace quorvel::test {

using namespace std::chrono_literals;

// A timeout stretched by QUORVEL_TEST_TIME_SCALE (1 when unset): sanitizer builds run the bridge
// several times slower, and their script sets the factor once for every deadline.
std::chrono::milliseconds scaledTimeout(std::chrono::milliseconds timeout);

// Runs a program (by default the real bridge binary) with pipes on its stdin and stdout, for
// integration tests: write command lines, read event lines with a deadline, see the exit.
// Every timeout given here is a scaledTimeout.
//
// With QUORVEL_TEST_RECORD_DIR set, a real bridge's session is recorded there for the protocol
// schema check: the bytes written to it in <test>.<pid>.in, the lines read from it in .out
// (those of a test that holds an OffProtocolCommands in .in-offprotocol).
class BridgeProcess {
 public:
  struct Options {
    std::vector<std::string> args;           // after the program path
    std::map<std::string, std::string> env;  // added to (or replacing in) ours
    std::vector<std::string> unsetEnv;       // removed from ours
    std::vector<std::string> prefix;         // e.g. {"ip", "netns", "exec", "ns"}
    std::string program = QUORVEL_BRIDGE_BINARY;
    bool closedStdin = false;  // start with stdin already at its end
    // O_NONBLOCK on the child's ends of its stdin and stdout pipes, as some parents leave them.
    bool nonBlockingPipes = false;
    // RLIMIT_NOFILE of the child, set just before exec, which then inherits no descriptor but
    // its three standard ones; none leaves ours.
    std::optional<unsigned> fileLimit;
    // Keep the child's stderr out of the test's output. It is still read once the child has
    // ended: a sanitizer's report there fails the test, whatever the exit status says.
    bool quietStderr = true;
    // When set, the child's stderr instead (say a pipe that nobody reads); quietStderr then has
    // no effect.
    int stderrFd = -1;
  };

  explicit BridgeProcess(Options options);
  BridgeProcess() : BridgeProcess(Options{}) {}
  ~BridgeProcess();  // kills the child if it is still running
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  void write(const std::string& bytes);
  void writeLine(const std::string& line) { write(line + "\n"); }
  void send(const nlohmann::json& command) { writeLine(command.dump()); }
  void closeStdin();
  // Closes our end of the child's stdout, as a parent that stops listening does.
  void closeStdout();

  // The next line without its LF, or nothing when none arrives before the deadline (or at EOF).
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 5s);
  // The next line parsed as JSON; a line that is not JSON fails the test.
  std::optional<nlohmann::json> readEvent(std::chrono::milliseconds timeout = 5s);
  // Reads events until one has "t" equal to type (others are kept in skipped()).
  std::optional<nlohmann::json> waitFor(const std::string& type,
                                        std::chrono::milliseconds timeout = 5s);
  // Reads until EOF on stdout or the deadline; returns the lines in order.
  std::vector<std::string> readAll(std::chrono::milliseconds timeout = 5s);
  // The exit status, or nothing when the child is still running at the deadline.
  // A child killed by a signal gives 128 + the signal number.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = 5s);
  int pid() const { return pid_; }
  // A kB figure of the running child's /proc status, such as "VmRSS" or "VmHWM".
  std::optional<long> statusKb(const std::string& field) const;
  const std::vector<nlohmann::json>& skipped() const { return skipped_; }
  // What the child has written to its quiet stderr so far (all of it, once it has exited).
  std::string stderrText() const;

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> readLineBefore(std::chrono::steady_clock::time_point deadline);
  std::optional<nlohmann::json> readEventBefore(std::chrono::steady_clock::time_point deadline);
  void checkStderr();
  void startRecording(const Options& options);
  static void record(std::ofstream& file, std::size_t& recorded, const std::string& bytes);

  std::unique_ptr<ChildProcess> child_;
  int pid_ = -1;
  int stderrFd_ = -1;  // the child's stderr: a quiet anonymous file, or the caller's
  bool ownsStderrText_ = true;
  std::string stderrAtExit_;  // what it held when it was closed
  bool stdoutEof_ = false;
  std::string buffered_;
  std::vector<nlohmann::json> skipped_;
  static constexpr std::size_t kRecordLimitBytes = 256 * 1024;
  std::ofstream recordedIn_;
  std::ofstream recordedOut_;
  std::size_t recordedInBytes_ = 0;
  std::size_t recordedOutBytes_ = 0;
};

// Held by a test that writes commands outside the protocol on purpose (broken lines, wrong
// kinds, unknown keys): the bridges it starts meanwhile record their input apart from the
// sessions whose every command must match the command schema.
class OffProtocolCommands {
 public:
  OffProtocolCommands();
  ~OffProtocolCommands();
  OffProtocolCommands(const OffProtocolCommands&) = delete;
  OffProtocolCommands& operator=(const OffProtocolCommands&) = delete;
};

}  // namespace quorvel::test
