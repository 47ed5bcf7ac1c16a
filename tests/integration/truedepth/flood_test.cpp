// The real bridge under a flood of datagrams on loopback at a parent that reads slowly: memory
// stays bounded, the loss is reported, command answers are never lost, and quit still quits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "integration/truedepth/listening_bridge.h"
#include "support/bridge_process.h"
#include "support/sanitized_build.h"
#include "support/udp_test_peer.h"

namespace quorvel::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// U+0001 is written as a six-byte escape: each line is six times its datagram.
const std::string kEscapeHeavy(1200, '\x01');
constexpr auto kFloodLength = 1500ms;
constexpr long kGrowthLimitKb = 64 * 1024;
constexpr long kDrainedSlackKb = 4 * 1024;
constexpr const char* kLossPrefix = "原深感：事件输出跟不上，丢了 ";

// Sends from one loopback socket as fast as it can until told to stop or kFloodLength has
// passed; counts what it sent.
class Flood {
 public:
  explicit Flood(uint16_t port)
      : thread_([this, port] {
          TestPeer phone;
          const auto end = Clock::now() + kFloodLength;
          while (!stop_ && Clock::now() < end) {
            phone.sendTo(port, kEscapeHeavy);
            ++sent_;
          }
          done_ = true;
        }) {}
  ~Flood() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  long sent() const { return sent_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<long> sent_{0};
  std::thread thread_;
};

class FloodTest : public ListeningBridgeTest {
 protected:
  FloodTest() : ListeningBridgeTest("Flood") {}
};

// A parent that parses each line and pauses 1 ms: the bridge holds a few MB of datagrams and no
// more, every pong comes, in order, and once the backlog is gone a notice says how many were
// lost (one per time the bridge fell behind: a loaded machine may also starve the sender for a
// moment, so the socket runs dry mid-flood); with the datagrams that came, that is all that were
// sent. Drained, the memory is given back.
TEST_F(FloodTest, MemoryStaysBoundedThePongsAllComeAndTheNoticesCountTheLoss) {
  const long before = bridge.statusKb("VmRSS").value_or(0);
  long peak = before;
  long packets = 0;
  std::vector<long> losses;
  int nextPong = 0;
  const auto take = [&](const json& event) {
    if (event["t"] == "td_pkt") {
      ++packets;
    } else if (event["t"] == "pong") {
      EXPECT_EQ(event["id"], nextPong);
      ++nextPong;
    } else if (event["t"] == "log") {
      const std::string message = event["msg"];
      // The other notice says there is no DNS-SD daemon here.
      if (message.starts_with(kLossPrefix)) {
        losses.push_back(std::stol(message.substr(std::string(kLossPrefix).size())));
      }
    }
  };
  constexpr int kPings = 20;
  int pings = 0;
  Flood flood(port);
  while (!flood.done()) {
    if (pings < kPings) bridge.send({{"cmd", "ping"}, {"id", pings++}});
    for (int i = 0; i < 20; ++i) {
      const auto event = bridge.readEvent(1s);
      if (!event) break;
      take(*event);
      std::this_thread::sleep_for(1ms);
    }
    peak = std::max(peak, bridge.statusKb("VmRSS").value_or(0));
  }
  flood.finish();
  // The notice comes once the bridge has read its socket dry, after the backlog.
  while (losses.empty()) {
    const auto event = bridge.readEvent(5s);
    ASSERT_TRUE(event) << "no loss notice";
    take(*event);
  }
  while (pings < kPings) bridge.send({{"cmd", "ping"}, {"id", pings++}});
  bridge.send({{"cmd", "ping"}, {"id", kPings}});
  while (nextPong <= kPings) {
    const auto event = bridge.readEvent(5s);
    ASSERT_TRUE(event) << "pong " << nextPong << " missing";
    take(*event);
  }
  // The pongs overtake the datagram lines still queued: those come after them.
  while (const auto event = bridge.readEvent(500ms)) take(*event);
  if (!memoryFiguresDistorted()) {
    EXPECT_LT(peak - before, kGrowthLimitKb) << "before " << before;
    // Drained, the writer has given its batches back: what stays is the socket's own buffers.
    EXPECT_LT(bridge.statusKb("VmRSS").value_or(0) - before, kDrainedSlackKb);
  }
  ASSERT_FALSE(losses.empty());
  long lost = 0;
  for (const long loss : losses) {
    EXPECT_GT(loss, 0);
    lost += loss;
  }
  EXPECT_EQ(packets + lost, flood.sent());  // loopback loses nothing on its own
}

// "quit" during a flood at a slow parent: the exit does not wait for the flood, nor for more
// than its one second of flushing.
TEST_F(FloodTest, QuitDuringAFloodAtASlowParentExitsAtOnce) {
  Flood flood(port);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(bridge.readLine(1s));
    std::this_thread::sleep_for(1ms);
  }
  bridge.send({{"cmd", "quit"}});
  const auto quitAt = Clock::now();
  while (bridge.readLine(100ms) && Clock::now() - quitAt < 3s) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(bridge.waitExit(1s), 0);
  EXPECT_LT(Clock::now() - quitAt, scaledTimeout(2s));
}

}  // namespace
}  // namespace quorvel::test
