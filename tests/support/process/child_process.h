#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

// A program that a test, the soak or a benchmark starts: the bridge itself, a baseline, or a
// peer such as Xvfb, dbus-daemon or avahi-daemon. Each standard stream is a pipe to us, our own
// stream, or /dev/null. The destructor ends a child still running by its pid and reaps it.
class ChildProcess {
 public:
  enum class Stream { kNull, kPipe, kInherit };
  // Long enough for a daemon to withdraw what it announced after SIGTERM.
  static constexpr std::chrono::milliseconds kDaemonGrace{1000};

  struct Options {
    std::vector<std::string> argv = {};           // argv[0] is looked up on PATH
    std::map<std::string, std::string> env = {};  // added to (or replacing in) ours
    std::vector<std::string> unsetEnv = {};       // removed from ours
    Stream in = Stream::kNull;
    Stream out = Stream::kNull;
    Stream err = Stream::kNull;
    int errFd = -1;   // when set, the child's stderr instead of `err`
    int keepFd = -1;  // stays open in the child under its own number
    // O_NONBLOCK on the child's ends of its stdin and stdout pipes, as some parents leave them.
    bool nonBlockingPipes = false;
    // RLIMIT_NOFILE of the child, set just before exec, which then inherits no descriptor but
    // its standard ones and keepFd; none leaves ours.
    std::optional<unsigned> fileLimit = {};
    // How the destructor ends the child: SIGKILL at once, or with a grace, SIGTERM first so a
    // daemon can withdraw what it announced, then SIGKILL once the grace has passed.
    std::chrono::milliseconds stopGrace{0};
  };

  explicit ChildProcess(Options options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  int stdoutFd() const { return stdoutFd_; }
  // Writes every byte (blocking); false when the child has closed its end (SIGPIPE is ignored
  // from the first child on, so a child that ended early fails the caller, not the process).
  bool write(std::string_view bytes);
  void closeStdin();
  void closeStdout();

  bool running();
  // The exit status (128 + the signal for a child a signal ended), or nothing when the child
  // still runs at the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Blocks until the child ends.
  int wait();

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  std::chrono::milliseconds stopGrace_;
  std::optional<int> status_;
};

// Runs a program to its end (bounded by the timeout) and returns its standard output, or
// nothing when it could not be run, failed or timed out. Its stderr goes to /dev/null.
std::optional<std::string> runAndRead(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Polls `ready` every 50 ms until it holds or the timeout passes.
template <typename Predicate>
bool waitUntil(Predicate ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    struct timespec pause {
      0, 50'000'000
    };
    nanosleep(&pause, nullptr);
  }
  return true;
}

}  // namespace quorvel::test
