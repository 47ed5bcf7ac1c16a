// The virtual controller itself: what it reads from flash and what its poses measure.
#include "virtual_joycon/virtual_joycon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "support/manual_loop.h"

namespace quorvel::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Records each input report the pad sends and plays the host's side of the exchange. The callback
// captures this, so a Wire has to stay where it was built: a copy or a move would leave the pad
// writing to the old object.
struct Wire {
  explicit Wire(JoySide side, HidBus bus = HidBus::bluetooth) : pad(loop, side, bus) {
    pad.onInputReport(
        [this](std::span<const uint8_t> r) { inputs.emplace_back(r.begin(), r.end()); });
  }
  void subcommand(uint8_t id, Bytes payload) {
    // The id goes in byte 10 and the payload from byte 11, so a payload may hold at most 38 bytes;
    // the copy doesn't check this.
    Bytes report(49, 0);
    report[0] = 0x01;
    report[10] = id;
    std::copy(payload.begin(), payload.end(), report.begin() + 11);
    pad.receiveOutputReport(report);
    // Running the loop here lets the tests look at inputs right after the call, even for an answer
    // that was posted to it.
    loop.runPending();
  }
  // A USB command (report 0x80); returns the command echoed in the answer, or nothing.
  std::optional<uint8_t> usb(uint8_t command) {
    // An answer is recognised by inputs having grown. Without the count, a silent pad would seem
    // to answer with an older report, and back() on an empty list would be undefined.
    const std::size_t before = inputs.size();
    pad.receiveOutputReport(Bytes{0x80, command});
    loop.runPending();
    if (inputs.size() == before) return std::nullopt;
    EXPECT_EQ(inputs.back()[0], 0x81);
    return inputs.back()[1];
  }
  // One axis of sample s of the last input report: acc 0-2, gyro 3-5.
  int16_t sample(std::size_t s, std::size_t value) const {
    const auto& r = inputs.back();
    // Samples are 12 bytes apart, values two bytes, low byte first. Sample 2, value 5 is at 13 +
    // 24 + 10 = 47, so its high byte is the last of a 49-byte report. The cast restores the sign:
    // F9 FF becomes -7.
    const std::size_t at = 13 + s * 12 + value * 2;
    return static_cast<int16_t>(r[at] | (r[at + 1] << 8));
  }
  // The loop is declared before the pad because the pad's constructor is given it; members are
  // built in this order and destroyed in reverse.
  ManualLoop loop;
  VirtualJoyCon pad;
  std::vector<Bytes> inputs;
};

TEST(VirtualJoyConTest, AnswersFlashReadsAndModes) {
  Wire wire(JoySide::left);
  wire.pad.writeFlash(0x6050, Bytes{0xAA, 0xBB, 0xCC});
  // The address travels low byte first, so 50 60 00 00 is 0x6050, followed by the length 3. The
  // reply repeats these five bytes from byte 15, and the data starts at byte 20.
  wire.subcommand(0x10, {0x50, 0x60, 0x00, 0x00, 0x03});
  ASSERT_EQ(wire.inputs.size(), 1u);
  const Bytes& reply = wire.inputs[0];
  EXPECT_EQ(reply[0], 0x21);
  EXPECT_EQ(reply[14], 0x10);
  EXPECT_EQ(Bytes(reply.begin() + 15, reply.begin() + 23),
            (Bytes{0x50, 0x60, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC}));

  wire.pad.sendReport();
  EXPECT_EQ(wire.inputs.back()[0], 0x3F);
  wire.subcommand(0x03, {0x30});
  wire.pad.sendReport();
  EXPECT_EQ(wire.inputs.back()[0], 0x30);
  EXPECT_EQ(wire.inputs.back().size(), 49u);
}

// The device info laid out as the notes give it: firmware version, controller type (1 left
// Joy-Con, 2 right, 3 Pro Controller), 0x02, the MAC (big endian), 0x01, and 0x01 for the
// colours in flash; its ACK byte 0x82 names that kind of data.
TEST(VirtualJoyConTest, AnswersTheDeviceInfoWithItsControllerType) {
  const std::pair<JoySide, uint8_t> sides[] = {
      {JoySide::left, 0x01}, {JoySide::right, 0x02}, {JoySide::pro, 0x03}};
  for (const auto& [side, type] : sides) {
    SCOPED_TRACE(static_cast<int>(type));
    Wire wire(side);
    wire.subcommand(0x02, {});
    ASSERT_EQ(wire.inputs.size(), 1u);
    const Bytes& reply = wire.inputs[0];
    EXPECT_EQ(reply[0], 0x21);
    EXPECT_EQ(reply[13], 0x82);
    EXPECT_EQ(reply[14], 0x02);
    EXPECT_EQ(reply[17], type);
    EXPECT_EQ(reply[18], 0x02);
    EXPECT_EQ(reply[25], 0x01);
    EXPECT_EQ(reply[26], 0x01);
  }
  // A pad may call itself something else than its product id says.
  Wire licensed(JoySide::pro);
  licensed.pad.setDeviceType(0x06);
  licensed.subcommand(0x02, {});
  ASSERT_EQ(licensed.inputs.size(), 1u);
  EXPECT_EQ(licensed.inputs[0][17], 0x06);
}

TEST(VirtualJoyConTest, OnUsbItWaitsForTheHandshakeAndUsbOnly) {
  Wire wire(JoySide::pro, HidBus::usb);
  wire.subcommand(0x30, {0x0F});
  wire.pad.sendReport();
  EXPECT_TRUE(wire.inputs.empty()) << "nothing answered or reported before the handshake";
  EXPECT_EQ(wire.pad.playerLights(), 0);

  EXPECT_EQ(wire.usb(0x02), 0x02);
  EXPECT_EQ(wire.usb(0x02), std::nullopt) << "a handshake is answered once a session";
  EXPECT_EQ(wire.usb(0x03), 0x03);
  EXPECT_EQ(wire.usb(0x02), 0x02) << "and once more after the speed change";
  wire.subcommand(0x30, {0x0F});
  // The three reports are the answers to 0x02, 0x03 and the second accepted 0x02; the repeated
  // handshake and the subcommand added none.
  EXPECT_EQ(wire.inputs.size(), 3u) << "still no subcommand before USB only";
  EXPECT_EQ(wire.usb(0x04), std::nullopt) << "USB only has no answer";

  wire.subcommand(0x30, {0x0F});
  EXPECT_EQ(wire.pad.playerLights(), 0x0F);
  EXPECT_EQ(wire.inputs.back()[0], 0x21);
  wire.pad.sendReport();
  EXPECT_EQ(wire.inputs.back()[0], 0x3F);
}

TEST(VirtualJoyConTest, SpeedChangeWantsAHandshakeFirstAndBluetoothIgnoresUsbCommands) {
  Wire usb(JoySide::pro, HidBus::usb);
  EXPECT_EQ(usb.usb(0x03), std::nullopt);
  Wire bluetooth(JoySide::pro);
  for (const uint8_t command : {0x02, 0x03, 0x04}) EXPECT_EQ(bluetooth.usb(command), std::nullopt);
  bluetooth.subcommand(0x30, {0x02});
  EXPECT_EQ(bluetooth.pad.playerLights(), 0x02);
}

TEST(VirtualJoyConTest, DropOnceLosesOnlyTheNextMatchingSubcommand) {
  Wire wire(JoySide::left);
  // The bytes are compared with the start of the payload, here the low half of the flash address;
  // without them, as for 0x30 below, the id alone decides.
  wire.pad.dropOnce(0x10, {0x3D, 0x60});
  wire.pad.dropOnce(0x30);
  wire.subcommand(0x10, {0x20, 0x60, 0x00, 0x00, 0x18});  // another address: answered
  EXPECT_EQ(wire.inputs.size(), 1u);
  wire.subcommand(0x10, {0x3D, 0x60, 0x00, 0x00, 0x12});  // lost
  wire.subcommand(0x30, {0x01});                          // lost, and no effect
  EXPECT_EQ(wire.inputs.size(), 1u);
  EXPECT_EQ(wire.pad.playerLights(), 0);
  // Both drops are used up by now, so the same two subcommands are answered and the count goes
  // from 1 to 3.
  wire.subcommand(0x10, {0x3D, 0x60, 0x00, 0x00, 0x12});
  wire.subcommand(0x30, {0x01});
  EXPECT_EQ(wire.inputs.size(), 3u);
  EXPECT_EQ(wire.pad.playerLights(), 0x01);
}

TEST(VirtualJoyConTest, UsbQuirksOfRealPads) {
  {
    SCOPED_TRACE("never answers 0x03, so neither the handshake after it");
    Wire wire(JoySide::pro, HidBus::usb);
    wire.pad.ignoreUsbCommand(0x03);
    EXPECT_EQ(wire.usb(0x02), 0x02);
    EXPECT_EQ(wire.usb(0x03), std::nullopt);
    // The ignored 0x03 didn't open a new handshake, so this one counts as a repeat and stays
    // unanswered. 0x04 still makes the pad ready.
    EXPECT_EQ(wire.usb(0x02), std::nullopt);
    EXPECT_EQ(wire.usb(0x04), std::nullopt);
    EXPECT_TRUE(wire.pad.usbReady());
  }
  {
    SCOPED_TRACE("answers no 0x80 and needs none");
    Wire wire(JoySide::pro, HidBus::usb);
    wire.pad.setNeedsNoUsbHandshake(true);
    for (const uint8_t command : {0x02, 0x03, 0x02, 0x04})
      EXPECT_EQ(wire.usb(command), std::nullopt);
    wire.pad.sendReport();
    ASSERT_EQ(wire.inputs.size(), 1u);
    EXPECT_EQ(wire.inputs[0][0], 0x3F);
  }
  {
    SCOPED_TRACE("leaves USB-only mode once, 1.5 s after 0x04");
    Wire wire(JoySide::pro, HidBus::usb);
    wire.pad.leaveUsbOnlyAfter(1.5);
    wire.usb(0x02);
    wire.usb(0x04);
    wire.loop.advance(1.4);
    EXPECT_TRUE(wire.pad.usbReady());
    // 1.4 + 0.2 = 1.6 s, just past the lapse at 1.5 s.
    wire.loop.advance(0.2);
    EXPECT_FALSE(wire.pad.usbReady());
    const std::size_t before = wire.inputs.size();
    wire.pad.sendReport();
    EXPECT_EQ(wire.inputs.size(), before) << "no report out of USB-only mode";
    // The lapse has been spent, so this second 0x04 holds even after 5 s.
    wire.usb(0x04);
    wire.loop.advance(5);
    EXPECT_TRUE(wire.pad.usbReady());
  }
}

TEST(VirtualJoyConTest, PosesBecomeSensorCounts) {
  Wire wire(JoySide::right);
  wire.subcommand(0x40, {0x01});
  wire.pad.setGyroOffset({7, -7, 0});

  wire.pad.setPose(MotionPose::lyingFlat());
  wire.pad.sendFullReport();
  // 1 g reads as 4096 counts. The pose has no rotation, so the gyroscope values are the offsets
  // alone.
  EXPECT_EQ(wire.sample(0, 2), 4096);
  EXPECT_EQ(wire.sample(0, 3), 7);
  EXPECT_EQ(wire.sample(0, 4), -7);

  // A quarter turn about x in one second: up moves from z to y, and the gyroscope reads the
  // rate on x all along.
  wire.pad.setPose(MotionPose::rotating({1, 0, 0}, 90));
  for (int i = 0; i < 66; ++i) wire.pad.sendFullReport();
  wire.pad.sendFullReport();  // 67 reports of 3 samples: 1.005 s
  // At 90 degrees per second, 1.005 s makes 90.45 degrees, which leaves z near -32 counts; the
  // tolerance of 40 covers that overshoot.
  EXPECT_NEAR(wire.sample(2, 1), 4096, 10);
  EXPECT_NEAR(wire.sample(2, 2), 0, 40);
  EXPECT_NEAR(wire.sample(2, 3), std::lround(90 * VirtualJoyCon::kGyroCountsPerDps) + 7, 1);

  // Zeros once the sensor is off or broken.
  wire.pad.setImuWorking(false);
  wire.pad.sendFullReport();
  for (std::size_t v = 0; v < 6; ++v) EXPECT_EQ(wire.sample(0, v), 0);
}

}  // namespace
}  // namespace quorvel::test
