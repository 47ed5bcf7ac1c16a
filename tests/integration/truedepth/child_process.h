#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

// A helper program the test starts (Xvfb, dbus-daemon, avahi-daemon...). The destructor ends
// it by its pid: SIGTERM, then SIGKILL if it has not gone within a second.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& env = {}, int keepFd = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  bool running();
  // The exit status once it ends within the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  int pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end (bounded by timeout) and returns its standard output, or nothing
// when it could not be run, failed or timed out.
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
