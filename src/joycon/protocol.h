#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Wire types of the controller: report ids, subcommand ids, flash addresses and the timings the
// bridge keeps. Each number is named here once. Lengths and offsets are in bytes; the ids,
// layouts and flash addresses are those of the public Joy-Con reverse-engineering notes.
namespace quorvel::joycon {

// USB identifiers: Nintendo's vendor id and the three controllers this bridge drives.
inline constexpr uint16_t kNintendoVendorId = 0x057E;
inline constexpr uint16_t kLeftJoyConProduct = 0x2006;
inline constexpr uint16_t kRightJoyConProduct = 0x2007;
inline constexpr uint16_t kProControllerProduct = 0x2009;

// Input reports (controller to host), report id first, named as SDL's switch driver names
// them.
enum class InputReport : uint8_t {
  subcommandReply = 0x21,        // buttons, sticks and a subcommand reply
  fullControllerState = 0x30,    // buttons, sticks and three motion samples
  simpleControllerState = 0x3F,  // the controller's own mode after power-up
  usbResponse = 0x81,            // USB only: the answer to a UsbCommand, echoed in byte 1
};
inline constexpr std::size_t kInputHeaderLength = 13;
inline constexpr std::size_t kFullReportLength = 49;

// Byte offsets shared by full reports and replies.
inline constexpr std::size_t kBatteryByte = 2;
inline constexpr std::size_t kButtonBytes = 3;     // three bytes, low first
inline constexpr std::size_t kLeftStickBytes = 6;  // three bytes, two packed 12-bit values
inline constexpr std::size_t kRightStickBytes = 9;
inline constexpr int kBatteryShift = 5;
inline constexpr uint8_t kChargingBit = 0x10;

// The controller's signed 16-bit little-endian value: motion samples and IMU calibration.
inline double int16At(std::span<const uint8_t> bytes, std::size_t offset) {
  return static_cast<int16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Motion samples of a full report: accelerometer x, y, z, gyroscope x, y, z, int16 LE each.
inline constexpr std::size_t kMotionSampleOffset = 13;
inline constexpr std::size_t kMotionSampleLength = 12;
inline constexpr std::size_t kMotionSamples = 3;

// Subcommand replies.
inline constexpr std::size_t kReplySubcommandByte = 14;
inline constexpr std::size_t kReplyAddressBytes = 15;  // 32-bit LE
inline constexpr std::size_t kReplyDataLengthByte = 19;
inline constexpr std::size_t kReplyDataOffset = 20;

// The device info reply (subcommand 0x02), from byte 15: firmware major and minor, the
// controller type, one byte always 02, the MAC address (big-endian), one byte always 01 and
// whether the body colours in flash are used.
inline constexpr std::size_t kDeviceInfoFirmwareBytes = 15;
inline constexpr std::size_t kDeviceInfoTypeByte = 17;
inline constexpr std::size_t kDeviceInfoMacBytes = 19;
inline constexpr std::size_t kMacLength = 6;
inline constexpr std::size_t kDeviceInfoLength = kDeviceInfoMacBytes + kMacLength;
// The controller types of that reply, named as SDL's switch driver names them; the rest of its
// list are the classic-console pads this bridge does not drive.
enum class ControllerType : uint8_t {
  unknown = 0x00,
  joyConLeft = 0x01,
  joyConRight = 0x02,
  proController = 0x03,
  licensedProController = 0x06,  // third-party pads: no HOME light, and setting it may shut them off
};

// Output reports (host to controller), named as SDL's switch driver names them.
enum class OutputReport : uint8_t {
  rumbleAndSubcommand = 0x01,
  rumbleOnly = 0x10,
  usbCommand = 0x80,  // USB only: one UsbCommand in byte 1
};
inline constexpr std::size_t kSubcommandReportLength = 49;
inline constexpr std::size_t kRumbleReportLength = 10;
inline constexpr std::size_t kPacketByte = 1;
inline constexpr uint8_t kPacketMask = 0x0F;
inline constexpr std::size_t kRumbleBytes = 2;  // both motors, 4 bytes each
inline constexpr std::size_t kSubcommandIdByte = 10;
inline constexpr std::size_t kSubcommandPayloadByte = 11;
inline constexpr std::size_t kSubcommandPayloadMax =
    kSubcommandReportLength - kSubcommandPayloadByte;

// USB only (per the public notes; names as in SDL's switch driver): commands in report 0x80,
// answered in report 0x81 with the command echoed in byte 1.
inline constexpr std::size_t kUsbCommandByte = 1;
enum class UsbCommand : uint8_t {
  handshake = 0x02,  // once, and once more after a speed change
  highSpeed = 0x03,  // 3 Mbit/s to the controller's radio chip
  forceUsb = 0x04,   // no timeout back to Bluetooth; no reply
};

// Subcommands, named as SDL's switch driver names them (the public notes list the same ids).
enum class Subcommand : uint8_t {
  requestDeviceInfo = 0x02,
  setInputReportMode = 0x03,
  spiFlashRead = 0x10,
  setPlayerLights = 0x30,
  setHomeLight = 0x38,
  enableImu = 0x40,
  enableVibration = 0x48,
};
inline constexpr uint8_t kFullReportMode = 0x30;  // payload of setInputReportMode
inline constexpr uint8_t kEnable = 0x01;          // payload of enableImu and enableVibration

// The byte an id goes out or comes in as.
template <typename WireId>
constexpr uint8_t wireByte(WireId id) {
  return static_cast<uint8_t>(id);
}

// Flash areas read at start-up, with their lengths.
inline constexpr uint16_t kFactoryImuCalAddress = 0x6020;
inline constexpr uint8_t kFactoryImuCalLength = 24;
inline constexpr uint16_t kFactoryStickCalAddress = 0x603D;
inline constexpr uint8_t kFactoryStickCalLength = 18;
inline constexpr uint16_t kUserStickCalAddress = 0x8010;
inline constexpr uint8_t kUserStickCalLength = 22;
inline constexpr uint16_t kUserImuCalAddress = 0x8026;
inline constexpr uint8_t kUserImuCalLength = 26;
// The factory stick parameters (dead zone and range ratio among them), one block per stick.
inline constexpr uint16_t kLeftStickParamsAddress = 0x6086;
inline constexpr uint16_t kRightStickParamsAddress = 0x6098;
inline constexpr uint8_t kStickParamsLength = 18;
inline constexpr std::size_t kStickCalBlockLength = 9;
inline constexpr std::size_t kImuCalBlockLength = 24;
// What the controller writes in front of a user calibration.
inline constexpr std::array<uint8_t, 2> kUserCalMarker{0xB2, 0xA1};
inline constexpr std::size_t kFlashReadPayloadLength = 5;

// Timings.
// One output report per tick, and a rumble sequence plays one frame per tick.
inline constexpr double kOutputTickSeconds = 0.015;
inline constexpr double kSubcommandGapSeconds = 0.06;  // the controller drops faster subcommands
inline constexpr double kOutputLeewaySeconds = 0.001;  // how late an output tick may run
inline constexpr double kWatchdogSeconds = 3.0;        // silence after which start-up is repeated
inline constexpr double kImuRetrySeconds = 2.0;  // motion data missing this long: enable it again
// A subcommand that waits for its 0x21 reply is given this long a try and this many tries, as
// SDL's switch driver gives them (its replies average about 30 ms; slow pads and emulators take
// over 100); after that the start-up goes on without it.
inline constexpr double kSubcommandReplySeconds = 0.1;
inline constexpr int kSubcommandAttempts = 5;
// The kernel driver's USB timings: a second for each reply, one retry after a timeout of the
// first handshake, and a tenth of a second after "USB only", whose reply never comes.
inline constexpr double kUsbReplySeconds = 1.0;
inline constexpr int kUsbAttempts = 2;
inline constexpr double kUsbOnlySettleSeconds = 0.1;
// A USB controller silent this long may have left USB-only mode: it is sent "USB only" again
// (SDL's switch driver waits as long).
inline constexpr double kUsbSilenceSeconds = 0.1;

// Loop times (seconds) are integral nanoseconds shown as doubles; their differences carry rounding
// far below this, so interval comparisons allow it and a 60 ms gap on 15 ms ticks is met on the
// fourth tick, never drifting to the fifth.
inline constexpr double kClockTolerance = 1e-6;  // seconds
constexpr bool elapsedAtLeast(double elapsed, double interval) {
  return elapsed >= interval - kClockTolerance;
}
constexpr bool elapsedBeyond(double elapsed, double interval) {
  return elapsed > interval + kClockTolerance;
}

}  // namespace quorvel::joycon
