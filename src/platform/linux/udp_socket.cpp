#include "platform/linux/udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/linux/peer_address.h"

namespace quorvel::platform {
namespace {

// Larger than any UDP payload, so no datagram is ever cut short.
constexpr std::size_t kMaxDatagram = 65536;
// The kernel's queue for datagrams that arrive while the receiver's loop is busy. The system
// default holds a few hundred small datagrams, a few milliseconds of a phone's burst; this
// holds thousands. The kernel caps the request at net.core.rmem_max without failing.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

std::string errorText(int error) { return std::strerror(error); }

class UdpSocket final : public DatagramSocket {
 public:
  UdpSocket(int fd, uint16_t port) : fd_(fd), port_(port), buffer_(kMaxDatagram) {}
  ~UdpSocket() override { ::close(fd_); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int fd() const override { return fd_; }
  uint16_t boundPort() const override { return port_; }

  std::optional<Datagram> receive() override {
    sockaddr_in6 from{};
    socklen_t fromLength = sizeof from;
    ssize_t length;
    do {
      length = ::recvfrom(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                          reinterpret_cast<sockaddr*>(&from), &fromLength);
    } while (length < 0 && errno == EINTR);
    if (length < 0 || from.sin6_family != AF_INET6) return std::nullopt;
    return Datagram{peerText(from), std::string(buffer_.data(), static_cast<std::size_t>(length))};
  }

  void send(const std::string& peer, const std::string& bytes) override {
    const auto to = parsePeer(peer);
    if (!to) return;
    ::sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&*to),
             sizeof *to);
  }

 private:
  int fd_;
  uint16_t port_;
  std::vector<char> buffer_;
};

}  // namespace

DatagramNetwork::OpenResult UdpNetwork::open(uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return CreateFailed{errorText(errno)};
  const int off = 0;
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    const int error = errno;
    ::close(fd);
    return CreateFailed{errorText(error)};
  }
  // Best effort: a smaller buffer than asked for still works, it only drops sooner.
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_addr = in6addr_any;
  local.sin6_port = htons(port);
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    const int error = errno;
    ::close(fd);
    return BindFailed{errorText(error)};
  }
  return std::make_unique<UdpSocket>(fd, ntohs(local.sin6_port));
}

}  // namespace quorvel::platform
