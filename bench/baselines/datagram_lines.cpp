// Baseline of datagram forwarding: one dual-stack UDP socket, like the bridge's receiver, with
// the same receive buffer; it announces its port in a line like the bridge's "td_listen" and
// then writes every datagram it receives, followed by a LF, to standard output with one write.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "support/process/write_all.h"

namespace {

using quorvel::test::writeAll;

constexpr std::size_t kMaxDatagram = 65536;
// The receive buffer the bridge asks for, so both lose or keep the same in the kernel.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

int openSocket() {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const int off = 0;
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_addr = in6addr_any;
  if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) !=
          0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main() {
  const int fd = openSocket();
  if (fd < 0) {
    std::perror("datagram_lines: socket");
    return 1;
  }
  sockaddr_in6 local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  char announce[64];
  const int size =
      std::snprintf(announce, sizeof announce, "{\"t\":\"td_listen\",\"ok\":true,\"port\":%u}\n",
                    static_cast<unsigned>(ntohs(local.sin6_port)));
  writeAll(STDOUT_FILENO, announce, static_cast<std::size_t>(size));

  std::vector<char> buffer(kMaxDatagram + 1);  // room for the LF after the largest datagram
  while (true) {
    const ssize_t count = ::recv(fd, buffer.data(), kMaxDatagram, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    buffer[static_cast<std::size_t>(count)] = '\n';
    if (!writeAll(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(count) + 1)) return 0;
  }
}
