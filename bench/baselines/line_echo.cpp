// Baseline of command throughput: the plain way to serve a line protocol. It reads standard
// input into a buffer with read() and answers every complete line with one line (the line
// itself) through its own write(), as soon as the line is seen. Like the bridge, it holds no
// reply back waiting for more input.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/process/write_all.h"

namespace {

using quorvel::test::writeAll;

// The bridge's command reader reads in chunks of this size too.
constexpr std::size_t kReadBuffer = 64 * 1024;

}  // namespace

int main() {
  std::vector<char> buffer(kReadBuffer);
  std::string partial;  // the start of a line that a read cut off
  while (true) {
    const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    const char* at = buffer.data();
    const char* end = at + count;
    while (const char* newline = static_cast<const char*>(std::memchr(at, '\n', end - at))) {
      const std::size_t length = static_cast<std::size_t>(newline - at) + 1;  // with its LF
      if (partial.empty()) {
        if (!writeAll(STDOUT_FILENO, at, length)) return 1;
      } else {
        partial.append(at, length);
        if (!writeAll(STDOUT_FILENO, partial.data(), partial.size())) return 1;
        partial.clear();
      }
      at = newline + 1;
    }
    partial.append(at, end);
  }
  return 0;
}
