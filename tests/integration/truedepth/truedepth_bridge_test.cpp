// The real bridge over loopback: listening, packets, replies, fallback, stop and restart.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "integration/truedepth/network_namespaces.h"
#include "platform/linux/network/host_names.h"
#include "support/bridge_process.h"
#include "support/udp_test_peer.h"

namespace quorvel::test {
namespace {

using Family = TestPeer::Family;
using nlohmann::json;

// No Avahi daemon is reachable from here: the receiver must listen without advertising.
BridgeProcess::Options withoutAdvertising() {
  BridgeProcess::Options options;
  options.env = {{"QUORVEL_BRIDGE_NO_JOY", "1"},
                 {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  return options;
}

// Whether something else holds UDP port 47650 as the bridge's dual-stack socket would find it:
// the port lies in the ephemeral range, so any socket of a test running alongside may have it.
bool defaultPortHeldElsewhere() {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int dualStack = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(47650);
  const bool held = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 &&
                    errno == EADDRINUSE;
  ::close(fd);
  return held;
}

class BridgeReceiverTest : public testing::Test {
 protected:
  BridgeReceiverTest() : bridge(withoutAdvertising()) { EXPECT_TRUE(bridge.waitFor("ready")); }

  uint16_t startAnywhere(const std::string& name = "Loopback") {
    bridge.send({{"cmd", "td_start"}, {"port", 0}, {"name", name}});
    auto listen = bridge.waitFor("td_listen");
    EXPECT_TRUE(listen && (*listen)["ok"] == true) << (listen ? listen->dump() : "none");
    return listen ? (*listen)["port"].get<uint16_t>() : 0;
  }
  // Everything written after the commands sent so far and before the pong of a ping.
  std::vector<json> eventsUntilPong() {
    bridge.send({{"cmd", "ping"}});
    std::vector<json> seen;
    while (auto event = bridge.readEvent()) {
      if ((*event)["t"] == "pong") return seen;
      seen.push_back(*event);
    }
    ADD_FAILURE() << "no pong";
    return seen;
  }
  std::optional<json> nextPacket() { return bridge.waitFor("td_pkt"); }

  BridgeProcess bridge;
};

TEST_F(BridgeReceiverTest, WithoutPortListensOnTheDefaultPortAndSaysWhyItIsNotAdvertised) {
  bridge.send({{"cmd", "td_start"}, {"name", "Desk"}});
  const auto listen = bridge.waitFor("td_listen");
  ASSERT_TRUE(listen);
  if ((*listen)["port"] != 47650 && defaultPortHeldElsewhere()) {
    GTEST_SKIP() << "another process holds UDP port 47650; the fallback is tested on its own";
  }
  EXPECT_EQ(*listen, (json{{"t", "td_listen"}, {"ok", true}, {"port", 47650}, {"name", "Desk"}}));
  const auto log = bridge.waitFor("log");
  ASSERT_TRUE(log);
  EXPECT_TRUE((*log)["msg"].get<std::string>().starts_with("原深感：无法广播服务（"))
      << log->dump();

  TestPeer phone;
  phone.sendTo(47650, "on the default port");
  const auto packet = nextPacket();
  ASSERT_TRUE(packet);
  EXPECT_EQ((*packet)["d"], "on the default port");
}

// An empty name is the computer's; any other is reported whole, a NUL in it or first.
TEST_F(BridgeReceiverTest, NameDefaultsToTheComputerNameAndIsOtherwiseReportedWhole) {
  const std::pair<std::string, std::string> cases[] = {
      {"", computerName(platform::readHostNames())},
      {std::string("\0abc", 4), std::string("\0abc", 4)},
      {std::string("ab\0c", 4), std::string("ab\0c", 4)}};
  for (const auto& [asked, reported] : cases) {
    bridge.send({{"cmd", "td_start"}, {"port", 0}, {"name", asked}});
    const auto listen = bridge.waitFor("td_listen");
    ASSERT_TRUE(listen);
    EXPECT_EQ((*listen)["name"], reported) << json(asked).dump();
  }
}

class BridgeFamilyTest : public BridgeReceiverTest, public testing::WithParamInterface<Family> {};

TEST_P(BridgeFamilyTest, PacketsKeepTheirTextAndRepliesGoBackToTheSender) {
  const uint16_t port = startAnywhere();
  ASSERT_NE(port, 0);
  TestPeer phone(GetParam()), tablet(GetParam());
  const std::string gaze = R"({"x":0.125,"y":-0.5,"blink":false})";
  phone.sendTo(port, gaze);
  auto packet = nextPacket();
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, (json{{"t", "td_pkt"}, {"ep", phone.key()}, {"d", gaze}}));
  ASSERT_TRUE((*packet)["d"].is_string());

  tablet.sendTo(port, "平板");
  packet = nextPacket();
  ASSERT_TRUE(packet);
  EXPECT_EQ((*packet)["ep"], tablet.key());
  EXPECT_EQ((*packet)["d"], "平板");

  phone.sendTo(port, "");
  phone.sendTo(port, std::string("\xc0\xaf", 2));  // overlong "/"
  phone.sendTo(port, "marker");
  packet = nextPacket();
  ASSERT_TRUE(packet);
  EXPECT_EQ((*packet)["d"], "marker");  // nothing came of the two before it

  bridge.send({{"cmd", "td_send"}, {"ep", phone.key()}, {"d", "校准完成 ✓ \"ok\""}});
  bridge.send({{"cmd", "td_send"}, {"ep", tablet.key()}, {"d", ""}});
  EXPECT_EQ(phone.receive(), "校准完成 ✓ \"ok\"");
  EXPECT_EQ(tablet.receive(), "");

  // A key that never sent anything gets no datagram and writes no line. The stop runs on the
  // receiver's loop after the send, so anything the send wrote would come before its report.
  TestPeer stranger(GetParam());
  bridge.send({{"cmd", "td_send"}, {"ep", stranger.key()}, {"d", "not for you"}});
  bridge.send({{"cmd", "td_stop"}});
  EXPECT_EQ(bridge.readEvent(), (json{{"t", "td_listen"}, {"ok", false}, {"stopped", true}}));
  EXPECT_EQ(stranger.receive(200), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Loopback, BridgeFamilyTest, testing::Values(Family::v4, Family::v6),
                         [](const auto& test) {
                           return test.param == Family::v4 ? "IPv4" : "IPv6";
                         });

// A link-local address on the named interface of the namespace this thread is in.
sockaddr_in6 linkLocal(const char* address, const char* interface, uint16_t port) {
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, address, &at.sin6_addr);
  at.sin6_scope_id = ::if_nametoindex(interface);
  at.sin6_port = htons(port);
  return at;
}

// A phone on a link-local address is answered on the interface it was heard on. The bridge's
// namespace has two links to the phone's, both on the link-local prefix; the phone's socket is
// bound to one of them and hears only what comes over it.
TEST(BridgeLinkLocalTest, RepliesToALinkLocalPhoneGoOutOnItsInterface) {
  NetworkNamespaces net("ll", 2);
  if (net.cannotMakeNamespaces()) GTEST_SKIP() << net.failure();
  ASSERT_TRUE(net.link(0, "qll0", 1, "qll1") && net.link(0, "qll2", 1, "qll3") &&
              net.ip(0, {"addr", "add", "fe80::a/64", "dev", "qll2", "nodad"}) &&
              net.ip(0, {"addr", "add", "fe80::c/64", "dev", "qll0", "nodad"}) &&
              net.ip(1, {"addr", "add", "fe80::b/64", "dev", "qll3", "nodad"}) &&
              net.ip(1, {"addr", "add", "fe80::d/64", "dev", "qll1", "nodad"}))
      << net.failure();
  auto options = withoutAdvertising();
  options.prefix = NetworkNamespaces::inside(net.name(0), {});
  BridgeProcess bridge(options);
  ASSERT_TRUE(bridge.waitFor("ready"));
  bridge.send({{"cmd", "td_start"}, {"port", 0}});
  const auto listen = bridge.waitFor("td_listen");
  ASSERT_TRUE(listen && (*listen)["ok"] == true);
  const uint16_t port = (*listen)["port"];

  // The phone, fe80::b on qll3, calls the bridge's fe80::a over qll3's link (qll2 its end).
  std::unique_ptr<TestPeer> phone;
  ASSERT_TRUE(net.within(1, [&] {
    phone = std::make_unique<TestPeer>(linkLocal("fe80::b", "qll3", 0));
    phone->sendTo(linkLocal("fe80::a", "qll3", port), "over the second link");
  }));
  const auto packet = bridge.waitFor("td_pkt");
  ASSERT_TRUE(packet);
  const std::string key = "[fe80::b%qll2]:" + std::to_string(phone->port());
  EXPECT_EQ(*packet, (json{{"t", "td_pkt"}, {"ep", key}, {"d", "over the second link"}}));

  bridge.send({{"cmd", "td_send"}, {"ep", key}, {"d", "back the same way"}});
  EXPECT_EQ(phone->receive(), "back the same way");
}

TEST_F(BridgeReceiverTest, TakenPortLogsAndFallsBackToAnyPort) {
  TestPeer holder;  // a socket without address reuse holds the port
  bridge.send({{"cmd", "td_start"}, {"port", holder.port()}, {"name", "Desk"}});
  const auto log = bridge.waitFor("log");
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)["msg"], "原深感：端口 " + std::to_string(holder.port()) +
                               " 开不了（Address already in use），换随机端口");
  const auto listen = bridge.waitFor("td_listen");
  ASSERT_TRUE(listen);
  EXPECT_EQ((*listen)["ok"], true);
  EXPECT_EQ((*listen)["name"], "Desk");
  const uint16_t port = (*listen)["port"];
  EXPECT_NE(port, holder.port());

  TestPeer phone;
  phone.sendTo(port, "via fallback");
  const auto packet = nextPacket();
  ASSERT_TRUE(packet);
  EXPECT_EQ((*packet)["d"], "via fallback");
}

// A second bridge asking for the first one's port falls back instead of sharing it, and the
// first keeps hearing every datagram; restarting the first on its own port rebinds at once.
TEST_F(BridgeReceiverTest, ASecondBridgeCannotTakeThePort) {
  const uint16_t port = startAnywhere("First");
  ASSERT_NE(port, 0);
  BridgeProcess other(withoutAdvertising());
  ASSERT_TRUE(other.waitFor("ready"));
  other.send({{"cmd", "td_start"}, {"port", port}, {"name", "Second"}});
  const auto log = other.waitFor("log");
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)["msg"], "原深感：端口 " + std::to_string(port) +
                               " 开不了（Address already in use），换随机端口");
  const auto listen = other.waitFor("td_listen");
  ASSERT_TRUE(listen);
  EXPECT_EQ((*listen)["ok"], true);
  EXPECT_NE((*listen)["port"], port);

  constexpr int kDatagrams = 20;
  TestPeer phone;
  for (int i = 0; i < kDatagrams; ++i) phone.sendTo(port, "gaze " + std::to_string(i));
  for (int i = 0; i < kDatagrams; ++i) {
    const auto packet = nextPacket();
    ASSERT_TRUE(packet) << "datagram " << i << " went elsewhere";
    EXPECT_EQ((*packet)["d"], "gaze " + std::to_string(i));
  }

  bridge.send({{"cmd", "td_start"}, {"port", port}, {"name", "First"}});
  const auto again = bridge.waitFor("td_listen");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (json{{"t", "td_listen"}, {"ok", true}, {"port", port}, {"name", "First"}}));
  for (const auto& event : eventsUntilPong())
    EXPECT_FALSE(event.value("msg", "").starts_with("原深感：端口")) << event.dump();
}

// Out of descriptors, at whatever point of start-up or of "td_start" they run out, the bridge
// answers every command and says why it cannot listen; nothing ends the process.
TEST(BridgeOutOfDescriptors, AnswersEveryCommandAndReportsTheListenFailure) {
#if defined(__SANITIZE_ADDRESS__)
  // That build also checks vptrs, and the check opens a pipe to probe memory: in a starved
  // process it fails and reports a fault that is not there.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  bool sawFailure = false;
  for (unsigned limit = 4; limit <= 16; ++limit) {
    SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
    auto options = withoutAdvertising();
    options.fileLimit = limit;
    BridgeProcess bridge(options);
    const auto ready = bridge.readEvent();
    // Below what the dynamic loader needs the program never starts (status 127): not ours.
    if (!ready && bridge.waitExit() == 127) continue;
    ASSERT_TRUE(ready && (*ready)["t"] == "ready");
    for (int round = 1; round <= 2; ++round) {
      bridge.send({{"cmd", "td_start"}, {"port", 0}, {"name", "Desk"}});
      const auto listen = bridge.waitFor("td_listen");
      ASSERT_TRUE(listen) << "round " << round;
      if ((*listen)["ok"] == false) {
        sawFailure = true;
        EXPECT_EQ((*listen)["error"], "开监听失败：Too many open files");
      }
      bridge.send({{"cmd", "display_mm"}, {"id", round}});
      bridge.send({{"cmd", "ping"}, {"id", round}});
      EXPECT_TRUE(bridge.waitFor("display_mm"));
      EXPECT_EQ(bridge.waitFor("pong"), (json{{"t", "pong"}, {"id", round}}));
    }
    bridge.closeStdin();
    EXPECT_EQ(bridge.waitExit(), 0);
  }
  EXPECT_TRUE(sawFailure) << "no limit was low enough to make listening fail";
}

TEST_F(BridgeReceiverTest, StopAndRestartDropPeers) {
  bridge.send({{"cmd", "td_stop"}});  // while idle
  EXPECT_EQ(bridge.waitFor("td_listen"),
            (json{{"t", "td_listen"}, {"ok", false}, {"stopped", true}}));

  const uint16_t first = startAnywhere("First");
  TestPeer phone;
  phone.sendTo(first, "hello");
  ASSERT_TRUE(nextPacket());

  // A second start: no "stopped" first, the new listener reports, the old peer is gone.
  bridge.send({{"cmd", "td_start"}, {"port", 0}, {"name", "Second"}});
  const auto listen = bridge.waitFor("td_listen");
  ASSERT_TRUE(listen);
  EXPECT_EQ((*listen)["ok"], true);
  EXPECT_EQ((*listen)["name"], "Second");
  const uint16_t second = (*listen)["port"];
  bridge.send({{"cmd", "td_send"}, {"ep", phone.key()}, {"d", "to the old peer"}});
  EXPECT_EQ(phone.receive(200), std::nullopt);
  // The new listener hears the phone, which becomes a peer again.
  phone.sendTo(second, "to the new listener");
  const auto packet = nextPacket();
  ASSERT_TRUE(packet) << "the restarted listener hears nothing";
  EXPECT_EQ(*packet, (json{{"t", "td_pkt"}, {"ep", phone.key()}, {"d", "to the new listener"}}));

  bridge.send({{"cmd", "td_stop"}});
  EXPECT_EQ(bridge.waitFor("td_listen"),
            (json{{"t", "td_listen"}, {"ok", false}, {"stopped", true}}));
  phone.sendTo(second, "after stop");
  bridge.send({{"cmd", "td_send"}, {"ep", phone.key()}, {"d", "x"}});
  EXPECT_EQ(phone.receive(200), std::nullopt);
  for (const auto& event : eventsUntilPong()) EXPECT_NE(event["t"], "td_pkt") << event.dump();
}

}  // namespace
}  // namespace quorvel::test
