// Calibration: the flash areas the start-up sequence reads, each decoded on its own as its reply
// comes in, and which of them are still out.
#include "joycon/joycon_device.h"

namespace quorvel {

using namespace joycon;

namespace {

uint32_t le32(std::span<const uint8_t> r, std::size_t offset) {
  return static_cast<uint32_t>(r[offset]) | (static_cast<uint32_t>(r[offset + 1]) << 8) |
         (static_cast<uint32_t>(r[offset + 2]) << 16) |
         (static_cast<uint32_t>(r[offset + 3]) << 24);
}

bool marked(std::span<const uint8_t> data, std::size_t offset) {
  return data[offset] == kUserCalMarker[0] && data[offset + 1] == kUserCalMarker[1];
}

std::span<const uint8_t> stickBlock(std::span<const uint8_t> data, std::size_t offset) {
  return data.subspan(offset, kStickCalBlockLength);
}

// Whether the decoded calibration was taken (otherwise the one in force stays).
bool adopt(StickCal& cal, const std::optional<StickCal>& decoded) {
  if (decoded) cal = *decoded;
  return decoded.has_value();
}

std::string takenOrKept(bool taken) { return taken ? "read" : "unusable, kept the defaults"; }

}  // namespace

void JoyConDevice::handleFlashReply(std::span<const uint8_t> report) {
  if (report.size() < kReplyDataLengthByte ||
      report[kReplySubcommandByte] != wireByte(Subcommand::spiFlashRead)) {
    return;
  }
  const uint32_t address = le32(report, kReplyAddressBytes);
  // Answered, usable or not (the output schedule sees it the same way): what it holds is all
  // the controller will give.
  calibrationIn(address);
  if (report.size() < kReplyDataOffset) return;
  const std::size_t n = report[kReplyDataLengthByte];
  if (report.size() < kReplyDataOffset + n) return;
  const auto data = report.subspan(kReplyDataOffset, n);
  switch (address) {
    case kFactoryImuCalAddress:
      readFactoryImuCal(data);
      return;
    case kFactoryStickCalAddress:
      readFactoryStickCal(data);
      return;
    case kUserStickCalAddress:
      readUserStickCal(data);
      return;
    case kLeftStickParamsAddress:
      readStickParams("left", cal_.leftParams, data);
      return;
    case kRightStickParamsAddress:
      readStickParams("right", cal_.rightParams, data);
      return;
    case kUserImuCalAddress:
      readUserImuCal(data);
      return;
    default:
      return;
  }
}

void JoyConDevice::readFactoryImuCal(std::span<const uint8_t> data) {
  if (data.size() < kFactoryImuCalLength) return;
  const auto cal = ImuCal::decode(data);
  if (cal) useImuCal(*cal);
  log_.info([&] { return "factory motion calibration " + takenOrKept(cal.has_value()); });
}

void JoyConDevice::readFactoryStickCal(std::span<const uint8_t> data) {
  if (data.size() < kFactoryStickCalLength) return;
  // Both halves whatever sticks the controller has: a Pro Controller has both.
  const bool left = adopt(cal_.left, StickCal::decodeLeft(stickBlock(data, 0)));
  const bool right =
      adopt(cal_.right, StickCal::decodeRight(stickBlock(data, kStickCalBlockLength)));
  log_.info([&] {
    return "factory stick calibration: left " + takenOrKept(left) + ", right " + takenOrKept(right);
  });
}

void JoyConDevice::readUserStickCal(std::span<const uint8_t> data) {
  if (data.size() < kUserStickCalLength) return;
  constexpr std::size_t kRightMarker = kUserCalMarker.size() + kStickCalBlockLength;
  const bool left = marked(data, 0);
  const bool right = marked(data, kRightMarker);
  if (left) adopt(cal_.left, StickCal::decodeLeft(stickBlock(data, kUserCalMarker.size())));
  if (right) {
    adopt(cal_.right,
          StickCal::decodeRight(stickBlock(data, kRightMarker + kUserCalMarker.size())));
  }
  log_.info([&] {
    return std::string("user stick calibration: left ") + (left ? "found" : "none") + ", right " +
           (right ? "found" : "none");
  });
}

void JoyConDevice::readStickParams(const char* stick, std::optional<StickParams>& params,
                                   std::span<const uint8_t> data) {
  if (data.size() < kStickParamsLength) return;
  const auto decoded = StickParams::decode(data);
  // Erased or unreadable: the stick keeps the dead zone it has (the default at first).
  if (decoded) params = decoded;
  log_.info([&] {
    return std::string(stick) + " stick parameters: " +
           (decoded ? "dead zone " + std::to_string(static_cast<int>(decoded->deadzone)) + " raw"
                    : std::string("unusable, kept the dead zone"));
  });
}

void JoyConDevice::readUserImuCal(std::span<const uint8_t> data) {
  if (data.size() < kUserImuCalLength) return;
  if (!marked(data, 0)) {
    log_.info("user motion calibration: none");
    return;
  }
  ImuCal overlaid = cal_.imu;
  overlaid.applyUser(data.subspan(kUserCalMarker.size(), kImuCalBlockLength));
  // Origins at or past the sensitivities are a corrupt block: they would make every motion
  // value infinite or NaN from here on, so the factory calibration stays.
  if (!overlaid.plausible()) {
    log_.info("user motion calibration implausible, kept the factory one");
    return;
  }
  log_.info("user motion calibration read");
  useImuCal(overlaid);
}

void JoyConDevice::useImuCal(const ImuCal& cal) {
  cal_.imu = cal;
  motion_.filter.seedBias(cal_.imu.gyroOrigin);
}

void JoyConDevice::calibrationIn(uint32_t address) {
  switch (address) {
    case kFactoryStickCalAddress:
      pendingCal_.factoryStick = false;
      return;
    case kUserStickCalAddress:
      pendingCal_.userStick = false;
      return;
    case kLeftStickParamsAddress:
      pendingCal_.leftStickParams = false;
      return;
    case kRightStickParamsAddress:
      pendingCal_.rightStickParams = false;
      return;
    case kFactoryImuCalAddress:
      pendingCal_.factoryImu = false;
      return;
    case kUserImuCalAddress:
      pendingCal_.userImu = false;
      return;
    default:
      return;
  }
}

}  // namespace quorvel
