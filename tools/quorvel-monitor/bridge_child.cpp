/*
 * Runs the bridge as a child process and exchanges text lines with it over two pipes. start
 * creates the pipes and spawns the program; the object then owns the process and the parent's two
 * pipe ends. Writing blocks, while reading takes what has arrived and keeps an unfinished line for
 * the next call. The child is reaped in waitForExit, which the destructor calls if nobody else
 * has.
 */
#include "bridge_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace quorvel::monitor {
namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
constexpr auto kExitPoll = std::chrono::milliseconds(10);

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<BridgeChild> BridgeChild::start(const std::string& program, std::string& whyNot) {
  if (::access(program.c_str(), X_OK) != 0) {
    whyNot = program + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // In each pair, element 0 is read from and element 1 written to. Close-on-exec keeps the
  // originals out of the child, which gets only the dup2 copies; if it inherited the write end of
  // its own input, it would never see that input end.
  int toChild[2];
  int fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) {
    whyNot = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    whyNot = std::string("pipe: ") + std::strerror(errno);
    ::close(toChild[0]);
    ::close(toChild[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The bridge keeps its own terminal signals out of the monitor's way: Ctrl+C reaches the
  // monitor only (the terminal is raw anyway), and the monitor ends the bridge with "quit".
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (failed != 0) {
    // posix_spawn returns the error number instead of setting errno, so the text comes from its
    // result.
    whyNot = program + ": " + std::strerror(failed);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return std::nullopt;
  }
  ::fcntl(fromChild[0], F_SETFL, ::fcntl(fromChild[0], F_GETFL) | O_NONBLOCK);
  return BridgeChild(pid, toChild[1], fromChild[0]);
}

BridgeChild::BridgeChild(BridgeChild&& other) noexcept
    : pid_(other.pid_),
      input_(other.input_),
      output_(other.output_),
      partial_(std::move(other.partial_)) {
  // Leaves the source with nothing to close or wait for, so its destructor cannot end the child
  // that now belongs to this object.
  other.pid_ = -1;
  other.input_ = other.output_ = -1;
}

// With a limit of zero, a child that has not exited by the first check is killed at once. For an
// orderly end, call waitForExit with a longer limit beforehand.
BridgeChild::~BridgeChild() {
  closeIfOpen(input_);
  closeIfOpen(output_);
  if (pid_ > 0) waitForExit(std::chrono::milliseconds(0));
}

bool BridgeChild::writeLine(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  std::size_t done = 0;
  // A pipe may take only part of the bytes, so the rest is offered again from where the last write
  // stopped.
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A closed pipe shows up here as an error only while SIGPIPE is ignored, which catchEndSignals
    // arranges; otherwise the signal would end the monitor.
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

std::vector<std::string> BridgeChild::readLines(bool& ended) {
  std::vector<std::string> lines;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;  // EAGAIN: all there is for now
    if (got == 0) {
      ended = true;
      break;
    }
    partial_.append(buffer, static_cast<std::size_t>(got));
  }
  std::size_t start = 0;
  // Cuts out the finished lines and leaves the rest: "ab\ncd" yields "ab", and "cd" stays in
  // partial_ until its line feed arrives.
  for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
    lines.emplace_back(partial_, start, end - start);
  partial_.erase(0, start);
  return lines;
}

int BridgeChild::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // Asked before the deadline is looked at, so even a zero limit collects the real status of a
    // child that has already exited.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kExitPoll);
  }
  // The process id may be reused once the child is reaped; clearing it stops the destructor from
  // waiting or killing again.
  pid_ = -1;
  return status;
}

// Takes the raw status from waitpid, not an exit code; the macros extract the code or the signal
// number.
std::string describeExit(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus))
    return "was ended by signal " + std::to_string(WTERMSIG(waitStatus)) + " (" +
           ::strsignal(WTERMSIG(waitStatus)) + ")";
  return "ended";
}

bool exitedCleanly(int waitStatus) { return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0; }

}  // namespace quorvel::monitor
