/*
 * Starts a program through posix_spawn with two pipes as its stdin and stdout, and cuts what it
 * prints into timestamped lines. The constructor keeps the parent's two pipe ends; closing the
 * stdin end tells the child that input is over, and waiting then collects its status. LineReader
 * only borrows a descriptor and never closes it, so the descriptor's owner must outlive the
 * reader.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "write_all.h"

extern char** environ;

namespace quorvel::bench {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;

// Splits at the first '=', so "A=b=c" gives name A and value "b=c"; an entry without '=' is
// dropped.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& added) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view item(*entry);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos) {
      merged[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
    }
  }
  for (const auto& [name, value] : added) merged[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

// The pointers borrow from the strings, which must stay unchanged until the spawn returns. The
// null ends the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the child; a stray write end there would
  // keep its stdin from ever reaching end of input.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> envStrings = mergedEnvironment(env);
  auto argPtrs = pointers(args);
  auto envPtrs = pointers(envStrings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // posix_spawn returns the error number itself, so the message below uses it and not errno.
  const int failed =
      ::posix_spawn(&pid_, argPtrs[0], &actions, nullptr, argPtrs.data(), envPtrs.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  if (failed != 0) {
    closeStdin();
    ::close(stdoutFd_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
  }
}

ChildProcess::~ChildProcess() {
  closeStdin();
  // Once reaped, the pid may belong to another process and must not be signalled.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  ::close(stdoutFd_);
}

bool ChildProcess::write(std::string_view bytes) {
  return writeAll(stdinFd_, bytes.data(), bytes.size());
}

void ChildProcess::closeStdin() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  // Makes a repeated call harmless; the destructor always makes one.
  stdinFd_ = -1;
}

int ChildProcess::wait() {
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // A child ended by SIGKILL (9) gives 137.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

bool LineReader::fill(int timeoutMs) {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  pollfd pfd{fd_, POLLIN, 0};
  if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kReadChunk);
  const ssize_t count = ::read(fd_, buffer_.data() + old, kReadChunk);
  // Lines completed by one read share this stamp; a line split over two reads gets the later one.
  chunkNs_ = monotonicNs();
  buffer_.resize(old + static_cast<std::size_t>(count > 0 ? count : 0));
  return count > 0;
}

bool LineReader::next(std::string& line, int64_t& arrivedNs, int timeoutMs) {
  while (true) {
    const auto newline = buffer_.find('\n', start_);
    if (newline != std::string::npos) {
      line.assign(buffer_, start_, newline - start_);
      start_ = newline + 1;
      arrivedNs = chunkNs_;
      return true;
    }
    if (!fill(timeoutMs)) return false;
  }
}

}  // namespace quorvel::bench
