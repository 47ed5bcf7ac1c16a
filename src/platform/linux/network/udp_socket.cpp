#include "platform/linux/network/udp_socket.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "platform/linux/network/peer_address.h"

namespace quorvel::platform {
namespace {

// Larger than any UDP payload, so no datagram is ever cut short.
constexpr std::size_t kMaxDatagramBytes = 65536;
// Datagrams taken from the kernel per system call: the receiver's per-wake-up limit, so that
// one call serves a whole wake-up in a flood.
constexpr std::size_t kBatchDatagrams = 64;
// The kernel's queue for datagrams that arrive while the receiver's loop is busy. The system
// default holds a few hundred small datagrams, a few milliseconds of a phone's burst; this
// holds thousands. The kernel caps the request at net.core.rmem_max without failing.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

std::string errorText(int error) { return std::strerror(error); }

class UdpSocket final : public DatagramSocket {
 public:
  UdpSocket(int fd, uint16_t port, bool ipv4Only)
      : fd_(fd),
        port_(port),
        ipv4Only_(ipv4Only),
        // Not zeroed: only the pages the kernel writes become resident, a page per slot for
        // small datagrams.
        buffers_(std::make_unique_for_overwrite<char[]>(kBatchDatagrams * kMaxDatagramBytes)) {
    for (std::size_t slot = 0; slot < kBatchDatagrams; ++slot) {
      slices_[slot] = {buffers_.get() + slot * kMaxDatagramBytes, kMaxDatagramBytes};
      messages_[slot].msg_hdr.msg_iov = &slices_[slot];
      messages_[slot].msg_hdr.msg_iovlen = 1;
      messages_[slot].msg_hdr.msg_name = &senders_[slot];
    }
  }
  ~UdpSocket() override { ::close(fd_); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int fd() const override { return fd_; }
  uint16_t boundPort() const override { return port_; }

  std::optional<Datagram> receive() override {
    while (next_ < received_ || refill()) {
      const std::size_t slot = next_++;
      const sockaddr_in6* sender = &senders_[slot];
      sockaddr_in6 mapped;
      if (sender->sin6_family == AF_INET) {
        mapped = mappedIpv4(reinterpret_cast<const sockaddr_in&>(senders_[slot]));
        sender = &mapped;
      } else if (sender->sin6_family != AF_INET6) {
        continue;
      }
      return Datagram{
          peerText(*sender),
          std::string(static_cast<const char*>(slices_[slot].iov_base), messages_[slot].msg_len)};
    }
    return std::nullopt;
  }

  // The kernel's own count of what it dropped for this socket, mostly for a full buffer.
  uint64_t dropped() const override {
    std::array<uint32_t, SK_MEMINFO_VARS> memory{};
    socklen_t length = sizeof memory;
    if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, memory.data(), &length) != 0 ||
        length <= SK_MEMINFO_DROPS * sizeof(uint32_t)) {
      return 0;
    }
    return memory[SK_MEMINFO_DROPS];
  }

  void send(const std::string& peer, const std::string& bytes) override {
    const auto to = parsePeer(peer);
    if (!to) return;
    if (!ipv4Only_) {
      sendTo(reinterpret_cast<const sockaddr*>(&*to), sizeof *to, bytes);
    } else if (const auto v4 = unmappedIpv4(*to)) {
      sendTo(reinterpret_cast<const sockaddr*>(&*v4), sizeof *v4, bytes);
    }
  }

 private:
  void sendTo(const sockaddr* to, socklen_t length, const std::string& bytes) {
    ::sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT, to, length);
  }

  // Takes what the kernel has queued, up to a batch, without waiting; false when it had none.
  bool refill() {
    for (auto& message : messages_) message.msg_hdr.msg_namelen = sizeof(sockaddr_in6);
    int count;
    do {
      count = ::recvmmsg(fd_, messages_.data(), kBatchDatagrams, MSG_DONTWAIT, nullptr);
    } while (count < 0 && errno == EINTR);
    next_ = 0;
    received_ = count > 0 ? static_cast<std::size_t>(count) : 0;
    return received_ > 0;
  }

  int fd_;
  uint16_t port_;
  bool ipv4Only_;  // an IPv4 socket: IPv6 peers cannot be reached
  std::unique_ptr<char[]> buffers_;
  std::array<iovec, kBatchDatagrams> slices_{};
  std::array<sockaddr_in6, kBatchDatagrams> senders_{};
  std::array<mmsghdr, kBatchDatagrams> messages_{};
  std::size_t next_ = 0;      // the next slot receive() hands out
  std::size_t received_ = 0;  // slots the last refill filled
};

// Binds fd to the port on every address of its family; the bound port, or the bind's errno.
std::variant<uint16_t, int> bindAnywhere(int fd, int family, uint16_t port) {
  sockaddr_in6 local6{};
  sockaddr_in local4{};
  sockaddr* local;
  socklen_t length;
  if (family == AF_INET6) {
    local6.sin6_family = AF_INET6;
    local6.sin6_addr = in6addr_any;
    local6.sin6_port = htons(port);
    local = reinterpret_cast<sockaddr*>(&local6);
    length = sizeof local6;
  } else {
    local4.sin_family = AF_INET;
    local4.sin_addr.s_addr = htonl(INADDR_ANY);
    local4.sin_port = htons(port);
    local = reinterpret_cast<sockaddr*>(&local4);
    length = sizeof local4;
  }
  if (::bind(fd, local, length) != 0 || ::getsockname(fd, local, &length) != 0) return errno;
  return ntohs(family == AF_INET6 ? local6.sin6_port : local4.sin_port);
}

}  // namespace

UdpNetwork::UdpNetwork(SocketMaker makeSocket) : makeSocket_(makeSocket ? makeSocket : ::socket) {}

DatagramNetwork::OpenResult UdpNetwork::open(uint16_t port) {
  constexpr int kType = SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC;
  int family = AF_INET6;
  int fd = makeSocket_(family, kType, 0);
  if (fd < 0 && errno == EAFNOSUPPORT) {
    // A kernel booted without IPv6: IPv4 phones are all there is to hear.
    family = AF_INET;
    fd = makeSocket_(family, kType, 0);
  }
  if (fd < 0) return CreateFailed{errorText(errno)};
  // No SO_REUSEADDR or SO_REUSEPORT: with either, a later socket of any process could bind the
  // same port and take the phone's datagrams. UDP has no TIME_WAIT, so our own restart still
  // rebinds at once.
  const int off = 0;
  if (family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    const int error = errno;
    ::close(fd);
    return CreateFailed{errorText(error)};
  }
  // Best effort: a smaller buffer than asked for still works, it only drops sooner.
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  const auto bound = bindAnywhere(fd, family, port);
  if (const int* error = std::get_if<int>(&bound)) {
    ::close(fd);
    return BindFailed{errorText(*error)};
  }
  return std::make_unique<UdpSocket>(fd, std::get<uint16_t>(bound), family == AF_INET);
}

}  // namespace quorvel::platform
