/*
 * Starts a program with chosen standard streams, environment and descriptor limit, then reaps it
 * exactly once. The constructor builds the argument and environment arrays, opens the stream ends,
 * forks, and closes the ends that belong to the child. Both wait overloads store the decoded
 * result in status_, which later calls and the destructor consult before touching the pid again.
 * runAndRead builds on the class, reading output and waiting for the exit under one deadline.
 */
#include "support/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/process/write_all.h"

extern char** environ;

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

// argv and envp are built before fork: the child only dups and execs.
struct Exec {
  // argv and envp point into these strings, so an Exec may be moved but not copied: the pointers
  // of a copy would still lead to the first one's strings.
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

Exec prepare(const ChildProcess::Options& options) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view item(*entry);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos) {
      merged[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
    }
  }
  // Removal comes before the additions, so a name in both unsetEnv and env ends up set.
  for (const auto& name : options.unsetEnv) merged.erase(name);
  for (const auto& [name, value] : options.env) merged[name] = value;
  Exec exec;
  exec.strings = options.argv;
  for (const auto& [name, value] : merged) exec.strings.push_back(name + "=" + value);
  // Pointers are taken only once strings has its final size, since growth would move the
  // characters they point to. With 2 arguments and 3 variables, indexes 0 and 1 go to argv and 2
  // to 4 to envp.
  for (std::size_t i = 0; i < exec.strings.size(); ++i) {
    (i < options.argv.size() ? exec.argv : exec.envp).push_back(exec.strings[i].data());
  }
  exec.argv.push_back(nullptr);
  exec.envp.push_back(nullptr);
  return exec;
}

// Our end and the child's end of one standard stream.
struct Ends {
  int ours = -1;
  int child = -1;
};

// Returns -1 for an end that does not exist. For kInherit both are -1, so the child skips the dup2
// and keeps our stream.
Ends streamEnds(ChildProcess::Stream stream, bool childReads, int devNull) {
  if (stream == ChildProcess::Stream::kNull) return {-1, devNull};
  if (stream == ChildProcess::Stream::kInherit) return {};
  int fds[2];
  // Close-on-exec keeps these ends out of other children. One that held a copy of the write end
  // would keep this child's stdin from ever reaching its end. dup2 clears the flag on the standard
  // descriptor.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return childReads ? Ends{fds[1], fds[0]} : Ends{fds[0], fds[1]};
}

// Without this, reading the child's stdout would never see the end, as we would hold a writer
// ourselves. devNull is left out because several streams can share it; the constructor closes it
// once.
void closeChildEnd(const Ends& ends, int devNull) {
  if (ends.child >= 0 && ends.child != devNull) ::close(ends.child);
}

// An exit with status 3 gives 3; an end by SIGKILL, signal 9, gives 137.
int decode(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

ChildProcess::ChildProcess(Options options) : stopGrace_(options.stopGrace) {
  auto exec = prepare(options);
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) throw std::runtime_error("cannot open /dev/null");
  const Ends in = streamEnds(options.in, true, devNull);
  const Ends out = streamEnds(options.out, false, devNull);
  Ends err = streamEnds(options.err, false, devNull);
  if (options.errFd >= 0) err.child = options.errFd;
  if (options.nonBlockingPipes) {
    for (const int fd : {in.child, out.child}) {
      // The flag belongs to the open pipe end, so it carries over to the child's dup2 copy, while
      // our own end stays blocking.
      if (fd >= 0 && fd != devNull) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);

  pid_ = ::fork();
  if (pid_ == 0) {
    // Clears close-on-exec, which would otherwise close keepFd at exec.
    if (options.keepFd >= 0) ::fcntl(options.keepFd, F_SETFD, 0);
    if (in.child >= 0) ::dup2(in.child, STDIN_FILENO);
    if (out.child >= 0) ::dup2(out.child, STDOUT_FILENO);
    if (err.child >= 0) ::dup2(err.child, STDERR_FILENO);
    if (options.fileLimit) {
      // Whatever the test runner left open would count against the limit: the child keeps
      // only its standard descriptors (and keepFd).
      const unsigned keep = options.keepFd >= 3 ? static_cast<unsigned>(options.keepFd) : 2;
      // Closes the descriptors on both sides of keepFd: with 7, first 3 to 6, then 8 and up.
      // Without a keepFd, keep is 2 and the second call alone closes everything from 3.
      if (keep > 3) ::close_range(3, keep - 1, 0);
      ::close_range(keep + 1, ~0U, 0);
      const rlimit limit{*options.fileLimit, *options.fileLimit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execvpe(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  closeChildEnd(in, devNull);
  closeChildEnd(out, devNull);
  // errFd belongs to the caller and stays open here.
  if (options.errFd < 0) closeChildEnd(err, devNull);
  ::close(devNull);
  stdinFd_ = in.ours;
  stdoutFd_ = out.ours;
  // Only a failed fork throws here. A program that cannot be executed shows up later, as exit
  // status 127 from wait.
  if (pid_ < 0) {
    closeStdin();
    closeStdout();
    throw std::runtime_error("cannot start " + options.argv.at(0) + ": " + std::strerror(errno));
  }
}

ChildProcess::~ChildProcess() {
  closeStdin();
  // Once status_ is set the pid has been reaped and the system may give it to another process, so
  // no signal is sent.
  if (!status_) {
    if (stopGrace_ > 0ms) {
      ::kill(pid_, SIGTERM);
      wait(stopGrace_);
    }
    if (!status_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  closeStdout();
}

bool ChildProcess::write(std::string_view bytes) {
  return writeAll(stdinFd_, bytes.data(), bytes.size());
}

void ChildProcess::closeStdin() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  // The -1 makes a second call harmless, such as the destructor's after an explicit close.
  stdinFd_ = -1;
}

void ChildProcess::closeStdout() {
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  stdoutFd_ = -1;
}

// Also reaps a child that has ended; its status is kept for a later wait.
bool ChildProcess::running() { return !wait(0ms); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    // Asked before the deadline is checked, so a timeout of 0 still notices a child that has
    // ended. Otherwise it asks again about every 2 ms.
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) return status_ = decode(raw);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    struct timespec pause {
      0, 2'000'000
    };
    nanosleep(&pause, nullptr);
  }
}

int ChildProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  // A signal handled in this process can interrupt waitpid before the child has ended, so that
  // case is tried again.
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = decode(raw);
  return *status_;
}

std::optional<std::string> runAndRead(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ChildProcess child({.argv = argv, .out = ChildProcess::Stream::kPipe});
  std::string text;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{child.stdoutFd(), POLLIN, 0};
    // A timeout leaves the loop with partial text, which is returned only if the child still turns
    // out to have exited with 0.
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t length = ::read(child.stdoutFd(), buffer, sizeof buffer);
    if (length <= 0) break;
    text.append(buffer, static_cast<std::size_t>(length));
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The child may close its stdout and run on, so the exit gets what remains of the same deadline.
  // The time left can be negative by now, hence the floor of 0.
  const auto status = child.wait(std::max(left, 0ms));
  // An empty optional also differs from 0, so a timeout is covered along with a failed exit.
  if (status != 0) return std::nullopt;  // the destructor kills one that is still running
  return text;
}

}  // namespace quorvel::test
