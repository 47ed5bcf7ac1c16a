// The Linux UDP socket under the receiver, on loopback.
#include "platform/linux/udp_socket.h"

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

}  // namespace
}  // namespace quorvel::test
