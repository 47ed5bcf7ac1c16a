// The USB handshake of a controller on a cable: its order, its replies, its leniency towards
// pads that answer only part of it, "USB only" again after a silence, and nothing of it over
// Bluetooth.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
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
  rig.pad.setButtons(0x08);
  rig.pad.startStreaming();  // it sends nothing until the handshake is done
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
  EXPECT_EQ(ids, (Bytes{0x02, 0x03, 0x10, 0x10, 0x10, 0x10, 0x30, 0x48, 0x40, 0x10, 0x10, 0x38}));
  EXPECT_NEAR(rig.pad.subcommands()[0].at - ManualLoop::kStartTime, 0.1, 1e-9);
  EXPECT_EQ(timesOf(reports, 0x80).size(), 4u) << "a streaming pad is never sent 0x04 again";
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

// The USB commands the controller received, in order, with their times.
std::vector<std::pair<double, uint8_t>> usbCommands(const DeviceRig& rig) {
  std::vector<std::pair<double, uint8_t>> out;
  for (const auto& r : sent(rig)) {
    if (r.bytes.size() >= 2 && r.bytes[0] == 0x80) out.emplace_back(r.at, r.bytes[1]);
  }
  return out;
}

TEST(DeviceUsbTest, PadsThatAnswerPartOfTheHandshakeAreBroughtUp) {
  using Commands = std::vector<std::pair<double, uint8_t>>;
  const struct {
    const char* what;
    std::function<void(VirtualJoyCon&)> quirk;
    Commands handshake;  // every USB command, up to 3 s
    double sequenceAt;   // the first subcommand
  } cases[] = {
      {"never answers 0x03: neither it nor the second handshake is waited for twice",
       [](VirtualJoyCon& pad) { pad.ignoreUsbCommand(0x03); },
       {{0.0, 0x02}, {0.0, 0x03}, {1.0, 0x02}, {2.0, 0x04}},
       2.1},
      {"never answers the second handshake (a right Joy-Con in the charging grip)",
       [](VirtualJoyCon& pad) { pad.ignoreUsbCommand(0x02, 1); },
       {{0.0, 0x02}, {0.0, 0x03}, {0.0, 0x02}, {1.0, 0x04}},
       1.1},
      {"answers no USB command and needs none: driven as over Bluetooth, no 0x04",
       [](VirtualJoyCon& pad) { pad.setNeedsNoUsbHandshake(true); },
       {{0.0, 0x02}, {1.0, 0x02}},
       2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRig rig(JoySide::pro, HidBus::usb);
    c.quirk(rig.pad);
    rig.pad.setButtons(0x08);
    rig.pad.startStreaming();
    rig.device->start();
    rig.loop.advance(3.0);
    EXPECT_EQ(usbCommands(rig), c.handshake);
    ASSERT_FALSE(rig.pad.subcommands().empty());
    EXPECT_NEAR(rig.pad.subcommands()[0].at - ManualLoop::kStartTime, c.sequenceAt, 1e-9);
    rig.loop.advance(10.0);
    EXPECT_EQ(usbCommands(rig), c.handshake) << "once per device, never repeated";
    EXPECT_EQ(rig.pad.subcommands(0x03).size(), 1u) << "up and reporting: no watchdog round";
    EXPECT_TRUE(rig.events("log").empty());
  }
}

TEST(DeviceUsbTest, PadThatNeverComesUpIsNamedOnceAndStillTried) {
  DeviceRig rig(JoySide::right, HidBus::usb);
  rig.pad.setResponsive(false);
  rig.device->start();
  rig.device->play(std::vector<RumbleFrame>(5, encodeRumble(160, 320, 0.5)), 1, false);
  rig.loop.advance(5.9);
  EXPECT_TRUE(timesOf(sent(rig), 0x10).empty()) << "a rumble asked for before it was up is refused";
  // Given up on the handshake at 2 s, start-up as over Bluetooth; the watchdog at 3 s finds
  // 3 s of silence: not yet.
  EXPECT_TRUE(rig.events("log").empty());
  rig.loop.advance(0.2);  // the round at 6 s: a whole round after the handshake ended
  const auto logs = rig.events("log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["msg"], "Joy-Con 连接后一直没有发来输入报告，无法使用。请拔下后重新连接手柄");
  rig.loop.advance(7.0);
  EXPECT_EQ(rig.events("log").size(), 1u) << "said once";
  EXPECT_EQ(usbCommands(rig).size(), 2u) << "the handshake is not repeated";
  EXPECT_EQ(rig.pad.subcommands(0x02).size(), 4u) << "the start-up is: at 2, 6, 9 and 12 s";
}

TEST(DeviceUsbTest, APadSilentAfterItsHandshakeIsSentUsbOnlyWithEveryRound) {
  DeviceRig rig(JoySide::pro, HidBus::usb);
  rig.pad.startStreaming();
  rig.device->start();
  rig.loop.advance(1.0);
  rig.pad.stopStreaming();
  rig.pad.setResponsive(false);
  const std::size_t before = usbCommands(rig).size();
  const std::size_t roundsBefore = rig.pad.subcommands(0x02).size();
  rig.loop.advance(9.1);  // silent from 1 s: the rounds at 6 and 9 s (at 3 s not yet 3 s)
  const auto commands = usbCommands(rig);
  std::vector<std::pair<double, uint8_t>> usbOnly(commands.begin() + before, commands.end());
  std::erase_if(usbOnly, [](const auto& c) { return c.second != 0x04; });
  // The silence check's one "USB only" at 1.1 s, then one with each round's device info.
  ASSERT_EQ(usbOnly.size(), 3u);
  EXPECT_NEAR(usbOnly[1].first, 6.0, 1e-9);
  EXPECT_NEAR(usbOnly[2].first, 9.0, 1e-9);
  EXPECT_EQ(rig.pad.subcommands(0x02).size() - roundsBefore, 2u);
}

TEST(DeviceUsbTest, PadThatLeavesUsbOnlyModeIsSentItAgainAfterATenthOfASecond) {
  DeviceRig rig(JoySide::pro, HidBus::usb);
  rig.pad.leaveUsbOnlyAfter(1.5);  // 1.5 s after the 0x04 at 0 s
  rig.pad.startStreaming();
  rig.device->start();
  rig.loop.advance(1.49);
  const std::size_t before = usbCommands(rig).size();
  rig.loop.advance(0.5);
  const auto commands = usbCommands(rig);
  ASSERT_EQ(commands.size(), before + 1);
  EXPECT_EQ(commands.back().second, 0x04);
  // Its last report at about 1.5 s; the check every 0.1 s finds 0.1 s of silence by 1.7 s.
  EXPECT_GE(commands.back().first, 1.6 - 1e-9);
  EXPECT_LE(commands.back().first, 1.7 + 1e-9);
  rig.pad.setButtons(0x08);
  rig.loop.advance(0.1);
  EXPECT_EQ(rig.events("joy").back()["b"], 0x08) << "reporting again";
  rig.loop.advance(5.0);
  EXPECT_EQ(usbCommands(rig).size(), before + 1);
  EXPECT_EQ(rig.pad.subcommands(0x03).size(), 1u) << "no full restart was needed";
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
