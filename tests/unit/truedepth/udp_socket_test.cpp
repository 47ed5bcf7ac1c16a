// The Linux UDP socket under the receiver, on loopback.
#include "platform/linux/udp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>

#include "unit/truedepth/test_peer.h"

namespace quorvel::test {
namespace {

// A phone's burst that lands while the receiver's loop is busy elsewhere waits in the kernel,
// whole: the system default buffer keeps only a few hundred datagrams of this size.
TEST(UdpSocketTest, ABurstArrivingWhileNobodyReadsIsKeptWhole) {
  constexpr int kBurst = 3000;
  constexpr std::size_t kDatagramBytes = 200;
  long capBytes = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> capBytes;
  if (capBytes < 4 * 1024 * 1024) GTEST_SKIP() << "the system caps receive buffers at " << capBytes;

  platform::UdpNetwork network;
  auto opened = network.open(0);
  auto* socket = std::get_if<std::unique_ptr<DatagramSocket>>(&opened);
  ASSERT_TRUE(socket);
  TestPeer phone;
  const std::string datagram(kDatagramBytes, 'x');
  for (int i = 0; i < kBurst; ++i) phone.sendTo((*socket)->boundPort(), datagram);

  int received = 0;
  while ((*socket)->receive()) ++received;
  EXPECT_EQ(received, kBurst);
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

    pollfd readable{(*socket)->fd(), POLLIN, 0};
    ::poll(&readable, 1, 1000);
    const auto datagram = (*socket)->receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->peer, std::string(address) + ":" + std::to_string(ntohs(from.sin_port)));
  }
}

}  // namespace
}  // namespace quorvel::test
