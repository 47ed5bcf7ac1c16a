#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::test {

// A phone stand-in on loopback: a plain UDP socket of its own address family.
class TestPeer {
 public:
  enum class Family { v4, v6 };

  explicit TestPeer(Family family = Family::v4)
      : TestPeer(family == Family::v4 ? std::optional<sockaddr_in6>() : loopback6(0)) {}
  // An IPv6 peer bound to `local` (say a link-local address with its interface as scope), or
  // an IPv4 one on loopback.
  explicit TestPeer(const std::optional<sockaddr_in6>& local)
      : family_(local ? Family::v6 : Family::v4) {
    fd_ = ::socket(local ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (local) {
      ::bind(fd_, reinterpret_cast<const sockaddr*>(&*local), sizeof *local);
    } else {
      sockaddr_in loopback{};
      loopback.sin_family = AF_INET;
      loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
    }
  }
  ~TestPeer() { ::close(fd_); }
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  // Asks the kernel, since the number was chosen at bind time, and returns it in host byte order.
  uint16_t port() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return family_ == Family::v4 ? ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port)
                                 : ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
  }
  // The key the bridge gives this peer.
  std::string key() const {
    return (family_ == Family::v4 ? "127.0.0.1:" : "[::1]:") + std::to_string(port());
  }

  void sendTo(uint16_t port, const std::string& bytes) const {
    if (family_ == Family::v4) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(port);
      ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
      sendTo(loopback6(port), bytes);
    }
  }
  void sendTo(const sockaddr_in6& to, const std::string& bytes) const {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // The next datagram that arrives within the timeout, or nothing.
  std::optional<std::string> receive(int timeoutMs = 1000) const {
    pollfd pfd{fd_, POLLIN, 0};
    // Zero means the time ran out and a negative result an error; both come back as nothing.
    if (::poll(&pfd, 1, timeoutMs) <= 0) return std::nullopt;
    // Larger than any UDP payload over IPv4 or IPv6 without jumbograms, so a datagram is not cut
    // short. An empty datagram yields an empty string, not nullopt.
    char buffer[65536];
    const ssize_t length = ::recv(fd_, buffer, sizeof buffer, 0);
    if (length < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
  }

 private:
  static sockaddr_in6 loopback6(uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    return address;
  }

  Family family_;
  int fd_ = -1;
};

}  // namespace quorvel::test
