#include "platform/linux/process/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

namespace quorvel::platform {
namespace {

// A parent may hand us its end of a pipe with O_NONBLOCK set (the file description is shared,
// so we must not clear it): EAGAIN then means "not yet", and we wait for the descriptor.
// False when the wait itself fails.
bool awaitReady(int fd, short events) {
  pollfd ready{fd, events, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Blocks at least this large come from their own mapping and go back to the system when freed.
constexpr int kMmapThresholdBytes = 256 * 1024;
// Free memory at the top of the heap beyond this goes back to the system at once.
constexpr int kTrimThresholdBytes = 1024 * 1024;

std::mutex exitMutex;
std::vector<std::function<void()>> exitCleanups;

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      if (wouldBlock(errno) && awaitReady(fd, POLLOUT)) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace

void openMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd itself: the lower ones are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void pinMallocThresholds() {
  ::mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

void returnFreeMemory() { ::malloc_trim(0); }

std::size_t readStdin(char* buffer, std::size_t capacity) {
  while (true) {
    const ssize_t count = ::read(STDIN_FILENO, buffer, capacity);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    if (!wouldBlock(errno) || !awaitReady(STDIN_FILENO, POLLIN)) return 0;
  }
}

bool writeStdout(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }

bool writeStderr(std::string_view bytes) { return writeAll(STDERR_FILENO, bytes); }

void atExitNow(std::function<void()> cleanup) {
  std::lock_guard lock(exitMutex);
  exitCleanups.push_back(std::move(cleanup));
}

bool writeStdoutIfReady(std::string_view bytes) {
  // A pipe with a free slot takes a write this small whole, without blocking.
  if (bytes.size() > PIPE_BUF) return false;
  pollfd ready{STDOUT_FILENO, POLLOUT, 0};
  if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return false;
  writeStdout(bytes);
  return true;
}

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

long processId() { return static_cast<long>(::getpid()); }

std::optional<std::string> executablePath() {
  char buffer[4096];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

void exitNow(int status) {
  {
    std::lock_guard lock(exitMutex);
    for (const auto& cleanup : exitCleanups) cleanup();
  }
  ::_exit(status);
}

}  // namespace quorvel::platform
