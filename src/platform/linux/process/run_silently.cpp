#include "platform/linux/process/run_silently.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace quorvel::platform {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr const char* kNullDevice = "/dev/null";
// Where the child reports a failed exec: the first descriptor after the standard ones, closed by
// a successful exec.
constexpr int kExecReportFd = STDERR_FILENO + 1;
constexpr int kExecFailed = 127;

// waitpid, carried on through signals.
pid_t reap(pid_t child, int& status, int options) {
  pid_t reaped;
  do {
    reaped = ::waitpid(child, &status, options);
  } while (reaped < 0 && errno == EINTR);
  return reaped;
}

// Tells the parent why exec failed, then ends; the parent reads errno from the report pipe.
[[noreturn]] void reportAndExit(int error) {
  [[maybe_unused]] const auto written = ::write(kExecReportFd, &error, sizeof error);
  ::_exit(kExecFailed);
}

// In the child, between fork and exec: only async-signal-safe calls. It is left nothing of ours
// but the environment, and it dies with the thread that started it, so a check stuck on a hung
// file cannot outlive the bridge.
[[noreturn]] void becomeChild(const char* program, char* const* argv, int reportFd, pid_t parent) {
  if (reportFd != kExecReportFd) {
    if (::dup2(reportFd, kExecReportFd) < 0) reportAndExit(errno);
  }
  ::fcntl(kExecReportFd, F_SETFD, FD_CLOEXEC);
  ::close_range(kExecReportFd + 1, ~0U, 0);

  const int null = ::open(kNullDevice, O_RDWR);
  if (null < 0) reportAndExit(errno);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::dup2(null, fd) < 0) reportAndExit(errno);
  }
  if (null > kExecReportFd) ::close(null);

  // Signals the caller's threads block or ignore are the child's own business again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &fallback, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) reportAndExit(errno);
  // The parent may have gone before the death signal was armed.
  if (::getppid() != parent) ::_exit(kExecFailed);
  ::execve(program, argv, environ);
  reportAndExit(errno);
}

// Starts the program; false when it could not be run at all.
bool spawn(const std::string& program, std::vector<char*>& argv, pid_t& child) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) < 0) return false;
  const pid_t parent = ::getpid();
  child = ::fork();
  if (child == 0) becomeChild(program.c_str(), argv.data(), report[1], parent);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return false;
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == 0) return true;  // the exec closed the pipe
  int status = 0;
  reap(child, status, 0);
  return false;
}

}  // namespace

ChildOutcome runSilently(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  if (!spawn(program, argv, child)) return ChildOutcome::notStarted;

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t reaped = reap(child, status, WNOHANG);
    if (reaped == child) {
      const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      return succeeded ? ChildOutcome::succeeded : ChildOutcome::failed;
    }
    if (reaped < 0) return ChildOutcome::failed;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  ::kill(child, SIGKILL);
  reap(child, status, 0);
  return ChildOutcome::timedOut;
}

}  // namespace quorvel::platform
