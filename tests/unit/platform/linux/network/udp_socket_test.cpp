// The Linux UDP socket under the receiver, on loopback.
#include "platform/linux/network/udp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>

#include "support/udp_test_peer.h"

namespace quorvel::test {
namespace {

// The next datagram, waited for up to a second on loopback.
std::optional<DatagramSocket::Datagram> receiveWithinASecond(DatagramSocket& socket) {
  pollfd readable{socket.fd(), POLLIN, 0};
  ::poll(&readable, 1, 1000);
  return socket.receive();
}

// A phone's burst that lands while the receiver's loop is busy elsewhere waits in the kernel,
// whole. The socket asks for a 4 MiB receive buffer; the kernel grants the smaller of that and
// net.core.rmem_max, and reports twice what it granted (the other half is its bookkeeping).
// The burst is as large as the granted buffer holds with room to spare, on any kernel.
TEST(UdpSocketTest, AskingForFourMebibytesKeepsABurstArrivingWhileNobodyReads) {
  constexpr long kAskedBytes = 4 * 1024 * 1024;
  constexpr long kBytesPerDatagram = 2048;  // a 200-byte datagram costs about half of this
  constexpr int kMaxBurst = 3000;
  constexpr std::size_t kDatagramBytes = 200;
  long capBytes = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> capBytes;
  ASSERT_GT(capBytes, 0);

  platform::UdpNetwork network;
  auto opened = network.open(0);
  auto* socket = std::get_if<std::unique_ptr<DatagramSocket>>(&opened);
  ASSERT_TRUE(socket);
  int granted = 0;
  socklen_t length = sizeof granted;
  ASSERT_EQ(::getsockopt((*socket)->fd(), SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
  EXPECT_EQ(granted, 2 * std::min(kAskedBytes, capBytes));

  const int burst = static_cast<int>(std::min<long>(kMaxBurst, granted / kBytesPerDatagram));
  TestPeer phone;
  const std::string datagram(kDatagramBytes, 'x');
  for (int i = 0; i < burst; ++i) phone.sendTo((*socket)->boundPort(), datagram);
  int received = 0;
  while ((*socket)->receive()) ++received;
  EXPECT_EQ(received, burst);
}

// Datagrams taken from the kernel a batch at a time still come out one by one, in arrival
// order, each with its own sender and its whole length, the largest UDP payload included.
TEST(UdpSocketTest, BatchedDatagramsKeepTheirOrderSenderAndLength) {
  constexpr int kCount = 150;  // a little over two batches
  constexpr int kLargestAt = 70;
  constexpr std::size_t kLargestPayload = 65507;
  platform::UdpNetwork network;
  auto opened = network.open(0);
  auto* socket = std::get_if<std::unique_ptr<DatagramSocket>>(&opened);
  ASSERT_TRUE(socket);
  TestPeer phone4(TestPeer::Family::v4), phone6(TestPeer::Family::v6);
  const auto bytesOf = [&](int i) {
    const std::size_t size = i == kLargestAt ? kLargestPayload : 1 + (i * 97) % 1500;
    return std::string(size, static_cast<char>('a' + i % 26));
  };
  for (int i = 0; i < kCount; ++i)
    (i % 2 ? phone6 : phone4).sendTo((*socket)->boundPort(), bytesOf(i));

  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    const auto datagram = (*socket)->receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->peer, (i % 2 ? phone6 : phone4).key());
    EXPECT_EQ(datagram->bytes, bytesOf(i));
  }
  EXPECT_FALSE((*socket)->receive());
}

// IPv4 senders are named by their dotted quad and port, every octet in decimal without
// padding; loopback answers on all of 127.0.0.0/8, so any octets can be tried.
TEST(UdpSocketTest, AnIpv4SenderIsNamedByItsDottedQuadAndPort) {
  platform::UdpNetwork network;
  auto opened = network.open(0);
  auto* socket = std::get_if<std::unique_ptr<DatagramSocket>>(&opened);
  ASSERT_TRUE(socket);
  for (const char* address : {"127.0.0.1", "127.1.200.255", "127.10.0.99"}) {
    SCOPED_TRACE(address);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &from.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    socklen_t length = sizeof from;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &length);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((*socket)->boundPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);

    const auto datagram = receiveWithinASecond(**socket);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->peer, std::string(address) + ":" + std::to_string(ntohs(from.sin_port)));
  }
}

// In a forked child that has become "nobody": binds a socket of the family to the port with
// both reuse options set, as a process that wants a port at any price would. The child's
// status is the bind's errno (0 when it succeeded).
int bindAsAnotherUser(int family, uint16_t port) {
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(255);
    const int fd = ::socket(family, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_storage local{};
    socklen_t length;
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(local);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(port);
      v4.sin_addr.s_addr = htonl(INADDR_ANY);
      length = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(local);
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(port);
      v6.sin6_addr = in6addr_any;
      length = sizeof v6;
    }
    ::_exit(::bind(fd, reinterpret_cast<sockaddr*>(&local), length) == 0 ? 0 : errno);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whoever binds the port later, of this process or of another user, gets EADDRINUSE, so no
// one else can read the phone's data; closing our own socket frees the port at once.
TEST(UdpSocketTest, ThePortIsOursAloneUntilWeCloseIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  platform::UdpNetwork network;
  auto opened = network.open(0);
  auto* socket = std::get_if<std::unique_ptr<DatagramSocket>>(&opened);
  ASSERT_TRUE(socket);
  const uint16_t port = (*socket)->boundPort();

  const auto second = network.open(port);
  const auto* refused = std::get_if<DatagramNetwork::BindFailed>(&second);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, "Address already in use");
  EXPECT_EQ(bindAsAnotherUser(AF_INET, port), EADDRINUSE);
  EXPECT_EQ(bindAsAnotherUser(AF_INET6, port), EADDRINUSE);

  TestPeer phone;
  phone.sendTo(port, "still ours");
  const auto datagram = receiveWithinASecond(**socket);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->bytes, "still ours");

  socket->reset();
  const auto reopened = network.open(port);
  const auto* again = std::get_if<std::unique_ptr<DatagramSocket>>(&reopened);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->boundPort(), port);
}

// socket(2) as on a kernel booted without IPv6.
int withoutIpv6(int family, int type, int protocol) {
  if (family == AF_INET6) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  return ::socket(family, type, protocol);
}

// Without IPv6 the receiver still listens, on IPv4: peers keep their dotted-quad names,
// replies reach them, the port stays ours alone, and an IPv6 name is ignored.
TEST(UdpSocketTest, AKernelWithoutIpv6GetsAnIpv4Socket) {
  platform::UdpNetwork network(withoutIpv6);
  auto opened = network.open(0);
  auto* socket = std::get_if<std::unique_ptr<DatagramSocket>>(&opened);
  ASSERT_TRUE(socket) << (std::holds_alternative<DatagramNetwork::CreateFailed>(opened)
                              ? std::get<DatagramNetwork::CreateFailed>(opened).error
                              : "bind failed");
  const uint16_t port = (*socket)->boundPort();
  ASSERT_NE(port, 0);

  TestPeer phone;
  phone.sendTo(port, "gaze");
  const auto datagram = receiveWithinASecond(**socket);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->peer, phone.key());
  EXPECT_EQ(datagram->bytes, "gaze");
  (*socket)->send("[::1]:" + std::to_string(phone.port()), "nowhere");
  (*socket)->send(datagram->peer, "reply");
  EXPECT_EQ(phone.receive(), "reply");

  EXPECT_TRUE(std::holds_alternative<DatagramNetwork::BindFailed>(network.open(port)));
}

}  // namespace
}  // namespace quorvel::test
