// Bad input for the eye-tracking receiver, through the real binary on loopback: datagrams of
// the largest size each family carries, and a crowd of peers that falls silent.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "integration/truedepth/listening_bridge.h"
#include "support/bridge_process.h"
#include "support/sanitized_build.h"
#include "support/udp_test_peer.h"

namespace quorvel::test {
namespace {

using Family = TestPeer::Family;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The largest UDP payloads: 65535 less the IPv4 and UDP headers, and less the UDP header alone
// for IPv6, whose header is outside its payload length.
constexpr std::size_t kMaxIpv4Payload = 65507;
constexpr std::size_t kMaxIpv6Payload = 65527;

class ReceiverBadInputTest : public ListeningBridgeTest {
 protected:
  ReceiverBadInputTest() : ListeningBridgeTest("Loopback") {}
  // Whether a reply to the peer's key still reaches it: only registered peers get one.
  bool stillRegistered(const TestPeer& peer) {
    bridge.send({{"cmd", "td_send"}, {"ep", peer.key()}, {"d", "there?"}});
    return peer.receive(300).has_value();
  }
};

// One datagram from a fresh socket bound to 127.0.0.1:from; false when that port is taken.
bool sendFromPort(uint16_t from, uint16_t to) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(from);
  bool sent = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (sent) {
    const std::string text = "peer " + std::to_string(from);
    address.sin_port = htons(to);
    sent = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(text.size());
  }
  ::close(fd);
  return sent;
}

// A payload of the given size in which any cut, loss or shift shows: numbered 8-byte blocks
// and, at the end, three-byte characters.
std::string largePayload(std::size_t size) {
  std::string text;
  for (std::size_t block = 0; text.size() + 8 + 3 * 8 <= size; ++block) {
    const std::string number = std::to_string(block);
    text += std::string(8 - number.size(), '.') + number;
  }
  while (text.size() + 3 <= size) text += "视";
  text.append(size - text.size(), '!');
  return text;
}

TEST_F(ReceiverBadInputTest, LargestDatagramsOfEitherFamilyArriveWhole) {
  ASSERT_NE(port, 0);
  for (const auto& [family, size] :
       {std::pair{Family::v4, kMaxIpv4Payload}, std::pair{Family::v6, kMaxIpv6Payload}}) {
    SCOPED_TRACE(size);
    TestPeer phone(family);
    const std::string payload = largePayload(size);
    phone.sendTo(port, payload);
    const auto packet = bridge.waitFor("td_pkt");
    ASSERT_TRUE(packet);
    EXPECT_EQ((*packet)["ep"], phone.key());
    EXPECT_EQ((*packet)["d"].get<std::string>().size(), size);
    EXPECT_TRUE((*packet)["d"] == payload);
  }
}

TEST_F(ReceiverBadInputTest, BrokenUtf8InAReplyLeavesAsReplacementCharacters) {
  ASSERT_NE(port, 0);
  TestPeer phone;
  phone.sendTo(port, "hi");
  ASSERT_TRUE(bridge.waitFor("td_pkt"));
  bridge.write("{\"cmd\":\"td_send\",\"ep\":\"" + phone.key() +
               "\",\"d\":\"a\xff"
               "b\xed\xa0\x80"
               "c\"}\n");
  EXPECT_EQ(phone.receive(),
            "a\uFFFD"
            "b\uFFFD\uFFFD\uFFFD"
            "c");
}

TEST_F(ReceiverBadInputTest, TenThousandSilentPeersAreSweptAndMemoryStaysBounded) {
  ASSERT_NE(port, 0);
  constexpr int kPeers = 10000;
  constexpr int kBatch = 100;  // sent, then read back, so the socket's buffer never overflows
  constexpr uint16_t kFirstPort = 20000;
  constexpr long kPeerMemoryLimitKb = 32 * 1024;

  TestPeer witness;
  witness.sendTo(port, "first");
  const auto lastHeard = Clock::now();
  ASSERT_TRUE(bridge.waitFor("td_pkt"));
  const long residentBefore = bridge.statusKb("VmRSS").value_or(0);

  // Each peer a socket on its own loopback port, closed after its one datagram.
  std::set<std::string> keys;
  uint16_t nextPort = kFirstPort;
  for (int sent = 0; sent < kPeers;) {
    int inBatch = 0;
    for (; inBatch < kBatch && nextPort != 0; ++nextPort) {
      if (sendFromPort(nextPort, port)) ++inBatch;
    }
    ASSERT_EQ(inBatch, kBatch) << "ran out of free loopback ports";
    sent += inBatch;
    for (int i = 0; i < inBatch; ++i) {
      const auto packet = bridge.waitFor("td_pkt");
      ASSERT_TRUE(packet) << "after " << keys.size() << " peers";
      keys.insert((*packet)["ep"].get<std::string>());
    }
  }
  EXPECT_EQ(keys.size(), std::size_t{kPeers});
  const long residentWithPeers = bridge.statusKb("VmRSS").value_or(0);
  if (!memoryFiguresDistorted()) {
    EXPECT_LE(residentWithPeers, residentBefore + kPeerMemoryLimitKb);
  }

  // The sweep drops a peer silent for more than 15 s at its next 5 s tick: heard 14 s ago it
  // stays, and by 15 + 5 s (with a margin for a busy machine) it has gone.
  std::this_thread::sleep_until(lastHeard + 14s);
  EXPECT_TRUE(stillRegistered(witness));
  const auto deadline = lastHeard + 23s;
  bool swept = false;
  while (!swept && Clock::now() < deadline) {
    swept = !stillRegistered(witness);
    if (!swept) std::this_thread::sleep_for(500ms);
  }
  EXPECT_TRUE(swept);
  if (!memoryFiguresDistorted()) {
    EXPECT_LE(bridge.statusKb("VmRSS").value_or(0), residentWithPeers + kPeerMemoryLimitKb / 4);
  }

  // Still listening: a newcomer is heard and answered.
  TestPeer newcomer;
  newcomer.sendTo(port, "hello");
  const auto packet = bridge.waitFor("td_pkt");
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, (Json{{"t", "td_pkt"}, {"ep", newcomer.key()}, {"d", "hello"}}));
  EXPECT_TRUE(stillRegistered(newcomer));
}

}  // namespace
}  // namespace quorvel::test
