#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quorvel::test {

// Writes every byte with plain write() calls, resuming after interruptions and short writes;
// false once the reader has gone.
inline bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(fd, data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace quorvel::test
