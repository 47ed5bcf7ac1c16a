#include "support/bridge_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::chrono::milliseconds scaledTimeout(std::chrono::milliseconds timeout) {
  static const double factor = [] {
    const char* text = std::getenv("QUORVEL_TEST_TIME_SCALE");
    const double value = text ? std::atof(text) : 1.0;
    return value > 1.0 ? value : 1.0;
  }();
  const double stretched = static_cast<double>(timeout.count()) * factor;
  return std::chrono::milliseconds(static_cast<int64_t>(stretched));
}

BridgeProcess::BridgeProcess(Options options) {
  // A child that ended early must fail the test through write(), not kill the test binary.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string item(*entry);
    const auto eq = item.find('=');
    if (eq != std::string::npos) env[item.substr(0, eq)] = item.substr(eq + 1);
  }
  for (const auto& name : options.unsetEnv) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;

  std::vector<std::string> argvStrings = options.prefix;
  argvStrings.push_back(options.program);
  argvStrings.insert(argvStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> argvPtrs, envPtrs;
  for (auto& s : argvStrings) argvPtrs.push_back(s.data());
  argvPtrs.push_back(nullptr);
  for (auto& s : envStrings) envPtrs.push_back(s.data());
  envPtrs.push_back(nullptr);

  if (options.quietStderr) {
    stderrFd_ = ::memfd_create("child-stderr", MFD_CLOEXEC);
    if (stderrFd_ < 0) throw std::runtime_error("memfd_create failed");
  }

  if (options.nonBlockingPipes) {
    ::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
  }

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    if (stderrFd_ >= 0) ::dup2(stderrFd_, STDERR_FILENO);
    if (options.fileLimit) {
      const rlimit limit{*options.fileLimit, *options.fileLimit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execvpe(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  if (options.closedStdin) closeStdin();
}

BridgeProcess::~BridgeProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
  }
  checkStderr();
  if (stdinFd_ >= 0) ::close(stdinFd_);
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

void BridgeProcess::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(stdinFd_, bytes.data() + done, bytes.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "write to the child's stdin failed: " << std::strerror(errno);
      return;
    }
    done += static_cast<std::size_t>(count);
  }
}

void BridgeProcess::closeStdin() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
}

void BridgeProcess::closeStdout() {
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  stdoutFd_ = -1;
  stdoutEof_ = true;
}

bool BridgeProcess::fill(Clock::time_point deadline) {
  if (stdoutEof_) return false;
  pollfd pfd{stdoutFd_, POLLIN, 0};
  const int ready = ::poll(&pfd, 1, remainingMs(deadline));
  if (ready <= 0) return false;
  char chunk[65536];
  const ssize_t count = ::read(stdoutFd_, chunk, sizeof chunk);
  if (count <= 0) {
    stdoutEof_ = true;
    return false;
  }
  buffered_.append(chunk, static_cast<std::size_t>(count));
  return true;
}

std::optional<std::string> BridgeProcess::readLine(std::chrono::milliseconds timeout) {
  return readLineBefore(Clock::now() + scaledTimeout(timeout));
}

std::optional<std::string> BridgeProcess::readLineBefore(Clock::time_point deadline) {
  while (true) {
    const auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<nlohmann::json> BridgeProcess::readEvent(std::chrono::milliseconds timeout) {
  return readEventBefore(Clock::now() + scaledTimeout(timeout));
}

std::optional<nlohmann::json> BridgeProcess::readEventBefore(Clock::time_point deadline) {
  auto line = readLineBefore(deadline);
  if (!line) return std::nullopt;
  auto value = nlohmann::json::parse(*line, nullptr, false);
  if (value.is_discarded()) {
    ADD_FAILURE() << "not a JSON line: " << *line;
    return std::nullopt;
  }
  return value;
}

std::optional<nlohmann::json> BridgeProcess::waitFor(const std::string& type,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + scaledTimeout(timeout);
  while (auto event = readEventBefore(deadline)) {
    if (event->value("t", "") == type) return event;
    skipped_.push_back(*event);
  }
  return std::nullopt;
}

std::vector<std::string> BridgeProcess::readAll(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + scaledTimeout(timeout);
  std::vector<std::string> lines;
  while (auto line = readLineBefore(deadline)) {
    lines.push_back(*line);
  }
  return lines;
}

std::optional<long> BridgeProcess::statusKb(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

std::optional<int> BridgeProcess::waitExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = Clock::now() + scaledTimeout(timeout);
  while (true) {
    int raw = 0;
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      checkStderr();
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    ::usleep(2000);
  }
}

// Sanitizers end every report with a "SUMMARY: ...Sanitizer" line; UBSan's one-line reports
// say "runtime error:".
void BridgeProcess::checkStderr() {
  if (stderrFd_ < 0) return;
  std::string text;
  char chunk[65536];
  off_t offset = 0;
  ssize_t count;
  while ((count = ::pread(stderrFd_, chunk, sizeof chunk, offset)) > 0) {
    text.append(chunk, static_cast<std::size_t>(count));
    offset += count;
  }
  ::close(stderrFd_);
  stderrFd_ = -1;
  if (text.find("Sanitizer") != std::string::npos ||
      text.find("runtime error:") != std::string::npos) {
    ADD_FAILURE() << "the child (pid " << pid_ << ") reported a fault on its stderr:\n" << text;
  }
}

}  // namespace quorvel::test
