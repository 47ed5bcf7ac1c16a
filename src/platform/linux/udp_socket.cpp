#include "platform/linux/udp_socket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::platform {
namespace {

// Larger than any UDP payload, so no datagram is ever cut short.
constexpr std::size_t kMaxDatagram = 65536;

std::string errorText(int error) { return std::strerror(error); }

std::string scopeText(uint32_t scope) {
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(scope, name)) return name;
  return std::to_string(scope);
}

std::string peerText(const sockaddr_in6& address) {
  const uint16_t port = ntohs(address.sin6_port);
  char text[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
    inet_ntop(AF_INET, &address.sin6_addr.s6_addr[12], text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
  }
  inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
  std::string key = "[";
  key += text;
  if (address.sin6_scope_id != 0) key.append("%").append(scopeText(address.sin6_scope_id));
  return key.append("]:").append(std::to_string(port));
}

std::optional<uint16_t> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The inverse of peerText; IPv4 peers become IPv4-mapped addresses of the dual-stack socket.
std::optional<sockaddr_in6> parsePeer(const std::string& peer) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  const auto colon = peer.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto port = parsePort(std::string_view(peer).substr(colon + 1));
  if (!port) return std::nullopt;
  address.sin6_port = htons(*port);
  std::string host = peer.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (const auto percent = host.find('%'); percent != std::string::npos) {
      const std::string scope = host.substr(percent + 1);
      host.resize(percent);
      address.sin6_scope_id = if_nametoindex(scope.c_str());
      if (address.sin6_scope_id == 0) return std::nullopt;
    }
    if (inet_pton(AF_INET6, host.c_str(), &address.sin6_addr) != 1) return std::nullopt;
    return address;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) != 1) return std::nullopt;
  address.sin6_addr.s6_addr[10] = 0xff;
  address.sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&address.sin6_addr.s6_addr[12], &v4, sizeof v4);
  return address;
}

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
