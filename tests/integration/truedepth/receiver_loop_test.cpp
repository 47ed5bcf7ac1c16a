// The receiver on its production loop and thread, with a phone stand-in on loopback.
#include <gtest/gtest.h>

#include <future>

#include "loop/asio_loop.h"
#include "platform/linux/network/udp_socket.h"
#include "support/process/child_process.h"
#include "support/recording_sink.h"
#include "support/udp_test_peer.h"
#include "truedepth/truedepth_receiver.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

class SilentAdvertiser final : public ServiceAdvertiser {
 public:
  void publish(const std::string&, const std::string&, uint16_t, Handlers) override {}
  void withdraw() override {}
};

// More datagrams than one wake-up handles pile up while the loop is busy elsewhere; all of
// them reach the parent without waiting for the phone to send again.
TEST(ReceiverLoopTest, BacklogQueuedWhileTheLoopWasBusyIsDeliveredInFull) {
  constexpr int kBacklog = 100;  // well inside the socket's receive buffer
  AsioLoop loop;
  RecordingSink events;
  platform::UdpNetwork network;
  SilentAdvertiser advertiser;
  TrueDepthReceiver receiver(loop, events, network, advertiser, [] { return std::string("x"); });
  loop.runInThread("quorvel.td");
  receiver.start(0, "Backlog");
  ASSERT_TRUE(waitUntil([&] { return !events.ofType("td_listen").empty(); }, 5s));
  const uint16_t port = events.ofType("td_listen")[0].value("port", uint16_t{0});

  std::promise<void> release;
  std::promise<void> blocked;
  loop.post([&] {
    blocked.set_value();
    release.get_future().wait();
  });
  blocked.get_future().wait();
  TestPeer phone;
  for (int i = 0; i < kBacklog; ++i) phone.sendTo(port, "sample " + std::to_string(i));
  release.set_value();

  EXPECT_TRUE(waitUntil(
      [&] { return events.ofType("td_pkt").size() == static_cast<std::size_t>(kBacklog); }, 3s))
      << events.ofType("td_pkt").size() << " of " << kBacklog << " delivered";
  EXPECT_EQ(events.ofType("td_pkt").back()["d"], "sample " + std::to_string(kBacklog - 1));
  // Stopped and reported before the loop ends, so no receiver task races the destructors.
  receiver.stop();
  EXPECT_TRUE(waitUntil([&] { return events.ofType("td_listen").size() == 2; }, 5s));
  loop.stop();
}

}  // namespace
}  // namespace quorvel::test
