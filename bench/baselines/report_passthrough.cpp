// Baseline of report-to-event latency: accepts one controller on a SOCK_SEQPACKET socket at
// $QUORVEL_BRIDGE_VHID, as the bridge does, and for every report it reads writes one line
// with the report's button bits to standard output. No decoding beyond that, no threads.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/process/write_all.h"

namespace {

using quorvel::test::writeAll;

constexpr std::size_t kMaxReport = 512;
// Where a full report keeps its three button bytes.
constexpr std::size_t kButtonBytes = 3;

int listenAt(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  if (fd < 0) return -1;
  ::unlink(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main() {
  const char* path = std::getenv("QUORVEL_BRIDGE_VHID");
  if (!path) {
    std::fputs("report_passthrough: QUORVEL_BRIDGE_VHID names no socket\n", stderr);
    return 2;
  }
  const int listener = listenAt(path);
  if (listener < 0) {
    std::perror("report_passthrough: listen");
    return 1;
  }
  const int peer = ::accept(listener, nullptr, nullptr);
  if (peer < 0) return 1;
  std::array<uint8_t, kMaxReport> report{};
  bool described = false;  // the first message describes the device; reports follow
  while (true) {
    const ssize_t length = ::recv(peer, report.data(), report.size(), 0);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;
    if (!described) {
      described = true;
      continue;
    }
    if (static_cast<std::size_t>(length) < kButtonBytes + 3) continue;
    const unsigned buttons =
        report[kButtonBytes] | (report[kButtonBytes + 1] << 8) | (report[kButtonBytes + 2] << 16);
    char line[64];
    const int size = std::snprintf(line, sizeof line, "{\"t\":\"joy\",\"b\":%u}\n", buttons);
    if (!writeAll(STDOUT_FILENO, line, static_cast<std::size_t>(size))) break;
  }
  ::unlink(path);
  return 0;
}
