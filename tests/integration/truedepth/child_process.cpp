/*
 * Starts programs with fork and exec, follows their end with waitpid, and can capture one
 * program's standard output under a deadline. Argument and environment arrays are built in the
 * parent, then the child sets up its standard streams and execs. A ChildProcess caches the decoded
 * status once its child is reaped, and later waits and the destructor depend on that cache;
 * runAndRead reaps its own child before returning.
 */
#include "integration/truedepth/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

// argv and envp point into strings, so strings must stay unchanged and outlive them; a copy of
// this struct would still point into the original.
struct Exec {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Built before fork: the child only dups and execs.
Exec prepare(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string item(*entry);
    const auto eq = item.find('=');
    if (eq != std::string::npos) merged[item.substr(0, eq)] = item.substr(eq + 1);
  }
  // Applied after the inherited variables, so a name in both takes the caller's value.
  for (const auto& [name, value] : env) merged[name] = value;
  Exec exec;
  exec.strings = argv;
  for (const auto& [name, value] : merged) exec.strings.push_back(name + "=" + value);
  // Pointers are taken only now that strings has its final size, because a later push_back could
  // reallocate and leave them dangling. With two arguments, indices 0 and 1 go to argv and the
  // rest to envp.
  for (std::size_t i = 0; i < exec.strings.size(); ++i) {
    (i < argv.size() ? exec.argv : exec.envp).push_back(exec.strings[i].data());
  }
  exec.argv.push_back(nullptr);
  exec.envp.push_back(nullptr);
  return exec;
}

[[noreturn]] void execChild(Exec& exec, int keepFd, int outFd) {
  // Clears close-on-exec, so the program inherits this descriptor under the same number.
  if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
  const int devNull = ::open("/dev/null", O_RDWR);
  ::dup2(devNull, STDIN_FILENO);
  ::dup2(outFd >= 0 ? outFd : devNull, STDOUT_FILENO);
  ::dup2(devNull, STDERR_FILENO);
  ::execvpe(exec.argv[0], exec.argv.data(), exec.envp.data());
  ::_exit(127);
}

bool reaped(int pid, int& raw) { return ::waitpid(pid, &raw, WNOHANG) == pid; }

// A death by signal follows the shell's convention: SIGKILL (9) gives 137.
int decode(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, int keepFd) {
  auto exec = prepare(argv, env);
  pid_ = ::fork();
  if (pid_ == 0) execChild(exec, keepFd, -1);
}

ChildProcess::~ChildProcess() {
  // A reaped pid may already belong to another process, and kill with -1 would signal every
  // process it may.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  if (!wait(1s)) {
    ::kill(pid_, SIGKILL);
    wait(5s);
  }
}

bool ChildProcess::running() { return pid_ > 0 && !wait(0ms); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  // The predicate runs before the deadline is checked, so running() with its zero timeout still
  // polls once.
  waitUntil(
      [&] {
        int raw = 0;
        if (reaped(pid_, raw)) status_ = decode(raw);
        return status_.has_value();
      },
      timeout);
  return status_;
}

std::optional<std::string> runAndRead(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds timeout) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  auto exec = prepare(argv, {});
  const int pid = ::fork();
  if (pid == 0) execChild(exec, -1, out[1]);
  ::close(out[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t length = ::read(out[0], buffer, sizeof buffer);
    if (length <= 0) break;
    text.append(buffer, static_cast<std::size_t>(length));
  }
  ::close(out[0]);
  int raw = 0;
  // Shares the read loop's deadline, so a child that closes its output but lingers is killed too.
  if (!waitUntil([&] { return reaped(pid, raw); },
                 std::chrono::duration_cast<std::chrono::milliseconds>(
                     deadline - std::chrono::steady_clock::now()))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
    return std::nullopt;
  }
  if (decode(raw) != 0) return std::nullopt;
  return text;
}

}  // namespace quorvel::test
