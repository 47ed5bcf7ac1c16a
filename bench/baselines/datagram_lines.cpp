// Baseline of datagram forwarding, the best plain program for the job: one dual-stack UDP
// socket, like the bridge's receiver, with the same receive buffer; it announces its port in a
// line like the bridge's "td_listen", then batches as the bridge does: each wake-up takes up to
// 64 datagrams with one recvmmsg and writes them, each followed by a LF and without any
// escaping, to standard output with one write.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/process/write_all.h"

namespace {

using quorvel::test::writeAll;

constexpr std::size_t kMaxDatagram = 65536;
constexpr std::size_t kBatch = 64;  // the bridge's datagrams per system call and per wake-up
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

  std::vector<char> buffers(kBatch * kMaxDatagram);
  std::array<iovec, kBatch> slices{};
  std::array<mmsghdr, kBatch> messages{};
  for (std::size_t i = 0; i < kBatch; ++i) {
    slices[i] = {buffers.data() + i * kMaxDatagram, kMaxDatagram};
    messages[i].msg_hdr.msg_iov = &slices[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  std::string lines;
  while (true) {
    // Waits for the first datagram, then takes what else is queued, up to a batch.
    const int count = ::recvmmsg(fd, messages.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (count < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    lines.clear();
    for (int i = 0; i < count; ++i) {
      lines.append(static_cast<const char*>(slices[i].iov_base), messages[i].msg_len);
      lines += '\n';
    }
    if (!writeAll(STDOUT_FILENO, lines.data(), lines.size())) return 0;
  }
}
