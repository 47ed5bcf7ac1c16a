#include "platform/linux/process/process.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace quorvel::platform {

std::size_t readStdin(char* buffer, std::size_t capacity) {
  while (true) {
    const ssize_t count = ::read(STDIN_FILENO, buffer, capacity);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return 0;
  }
}

bool writeStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

long processId() { return static_cast<long>(::getpid()); }

void exitNow(int status) { ::_exit(status); }

}  // namespace quorvel::platform
