#include "platform/linux/process/parent_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/linux/process/process.h"

namespace quorvel::platform {
namespace {

enum class Kind { pipe, socket, other };

struct ParentOutput {
  Kind kind = Kind::other;
  int fd = STDOUT_FILENO;  // a pipe's own non-blocking description, else standard output
  // A pipe's, read once: if the parent shrinks it later, a line only goes in parts.
  std::size_t capacity = PIPE_BUF;
};

ParentOutput openParentOutput() {
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0) return {};
  if (S_ISSOCK(status.st_mode)) return {Kind::socket, STDOUT_FILENO};
  if (!S_ISFIFO(status.st_mode)) return {};
  // Opening the pipe anew gives a description whose O_NONBLOCK is ours alone.
  const std::string path = "/proc/self/fd/" + std::to_string(STDOUT_FILENO);
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  return {Kind::pipe, fd, capacity > PIPE_BUF ? static_cast<std::size_t>(capacity) : PIPE_BUF};
}

const ParentOutput& parentOutput() {
  static const ParentOutput output = openParentOutput();
  return output;
}

ssize_t writeWithoutWaiting(const ParentOutput& output, std::string_view bytes) {
  if (output.kind == Kind::socket)
    return ::send(output.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return ::write(output.fd, bytes.data(), bytes.size());
}

}  // namespace

std::optional<std::size_t> writeParentOutput(std::string_view bytes) {
  const auto& output = parentOutput();
  if (output.kind == Kind::other) {
    if (!writeStdout(bytes)) return std::nullopt;
    return bytes.size();
  }
  while (true) {
    const ssize_t count = writeWithoutWaiting(output, bytes);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return std::nullopt;
  }
}

std::size_t parentOutputWholeLimit() {
  const auto& output = parentOutput();
  if (output.kind == Kind::other) return SIZE_MAX;
  // An empty pipe takes a write of up to its capacity whole: every page of it is free.
  int unread = 0;
  if (output.kind == Kind::pipe && ::ioctl(output.fd, FIONREAD, &unread) == 0 && unread == 0) {
    return output.capacity;
  }
  // A pipe takes this much whole or not at all; so does a stream socket, in one buffer.
  return PIPE_BUF;
}

void awaitParentOutputRoom(std::chrono::milliseconds limit) {
  const auto& output = parentOutput();
  if (output.kind == Kind::other) return;
  pollfd ready{output.fd, POLLOUT, 0};
  while (::poll(&ready, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
  }
}

}  // namespace quorvel::platform
