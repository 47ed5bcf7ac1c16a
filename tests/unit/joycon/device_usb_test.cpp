// The USB handshake of a controller on a cable: its order, its replies, its timeout and retry,
// and nothing of it over Bluetooth.
#include <gtest/gtest.h>

#include <vector>

#include "device_rig.h"

namespace quorvel::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Sent {
  double at;
  Bytes bytes;
};

// Every report the controller received, with its time since the rig's loop began.
std::vector<Sent> sent(const DeviceRig& rig) {
  std::vector<Sent> all;
  for (const auto& r : rig.received()) all.push_back({r.at - ManualLoop::kStartTime, r.bytes});
  return all;
}

std::vector<double> timesOf(const std::vector<Sent>& reports, uint8_t reportId) {
  std::vector<double> times;
  for (const auto& r : reports) {
    if (!r.bytes.empty() && r.bytes[0] == reportId) times.push_back(r.at);
  }
  return times;
}

TEST(DeviceUsbTest, HandshakeThenUsbOnlyThenTheStartUpSequenceAndReports) {
  DeviceRig rig(JoySide::pro, HidBus::usb);
  rig.device->start();
  rig.loop.advance(1.0);

  const auto reports = sent(rig);
  ASSERT_GE(reports.size(), 13u);
  const std::vector<Bytes> handshake{{0x80, 0x02}, {0x80, 0x03}, {0x80, 0x02}, {0x80, 0x04}};
  for (std::size_t i = 0; i < handshake.size(); ++i) {
    EXPECT_EQ(reports[i].bytes, handshake[i]) << i;
    EXPECT_DOUBLE_EQ(reports[i].at, 0.0) << "each step goes out as the last is answered";
  }
  // "USB only" has no answer: the start-up sequence follows 100 ms later, as over Bluetooth.
  Bytes ids;
  for (const auto& s : rig.pad.subcommands()) ids.push_back(s.subcommand());
  EXPECT_EQ(ids, (Bytes{0x03, 0x10, 0x10, 0x30, 0x48, 0x40, 0x10, 0x10, 0x38}));
  EXPECT_NEAR(rig.pad.subcommands()[0].at - ManualLoop::kStartTime, 0.1, 1e-9);
  EXPECT_EQ(timesOf(reports, 0x80).size(), 4u);
  rig.pad.setButtons(0x08);
  rig.pad.startStreaming();
  rig.loop.advance(0.1);
  const auto joy = rig.events("joy");
  ASSERT_FALSE(joy.empty());
  EXPECT_EQ(joy.back()["b"], 0x08);
}

TEST(DeviceUsbTest, BluetoothNeverGetsAUsbCommand) {
  DeviceRig rig(JoySide::pro);
  rig.pad.startStreaming();
  rig.device->start();
  rig.loop.advance(10.0);
  EXPECT_TRUE(timesOf(sent(rig), 0x80).empty());
  EXPECT_EQ(rig.pad.subcommands()[0].at - ManualLoop::kStartTime, 0.0);
}

TEST(DeviceUsbTest, UnansweredHandshakeIsRetriedOnceThenStartedAgainByTheWatchdog) {
  DeviceRig rig(JoySide::right, HidBus::usb);
  rig.pad.setResponsive(false);
  rig.device->start();
  rig.device->play(std::vector<RumbleFrame>(5, encodeRumble(160, 320, 0.5)), 1, false);
  rig.loop.advance(7.5);
  // A second for the answer, one retry; given up at 2 s; the watchdog starts over at 3 s and
  // 6 s.
  const auto reports = sent(rig);
  EXPECT_EQ(timesOf(reports, 0x80), (std::vector<double>{0.0, 1.0, 3.0, 4.0, 6.0, 7.0}));
  for (const auto& r : reports) EXPECT_EQ(r.bytes, (Bytes{0x80, 0x02})) << "at " << r.at;

  // Answered from now on: the next start at 9 s goes through, and so does the rest.
  rig.pad.setResponsive(true);
  rig.loop.advance(2.0);
  const auto later = sent(rig);
  ASSERT_GT(later.size(), reports.size() + 4);
  EXPECT_EQ(later[reports.size()].bytes, (Bytes{0x80, 0x02}));
  EXPECT_DOUBLE_EQ(later[reports.size()].at, 9.0);
  ASSERT_FALSE(rig.pad.subcommands().empty());
  EXPECT_NEAR(rig.pad.subcommands()[0].at - ManualLoop::kStartTime, 9.1, 1e-9);
  EXPECT_TRUE(timesOf(later, 0x10).empty()) << "a rumble asked for before it was ready is refused";
}

TEST(DeviceUsbTest, ShutdownBeforeTheHandshakeSendsNothing) {
  DeviceRig rig(JoySide::pro, HidBus::usb);
  rig.pad.setResponsive(false);
  rig.device->start();
  rig.loop.advance(0.5);
  rig.pad.clearReceived();
  rig.device->shutdown();
  rig.loop.advance(2.0);  // up to the watchdog, which would start the handshake again
  EXPECT_TRUE(rig.received().empty());
}

}  // namespace
}  // namespace quorvel::test
