#include <algorithm>
#include <cmath>

#include "joycon/device_events.h"
#include "joycon/joycon_device.h"

namespace quorvel {

using namespace joycon;

namespace {

// A stick must move further than this (in normalised units) to be reported again.
constexpr double kStickMoveThreshold = 0.02;

std::pair<int, int> stickAt(std::span<const uint8_t> r, std::size_t offset) {
  return {r[offset] | ((r[offset + 1] & 0x0F) << 8), (r[offset + 1] >> 4) | (r[offset + 2] << 4)};
}

uint32_t le32(std::span<const uint8_t> r, std::size_t offset) {
  return static_cast<uint32_t>(r[offset]) | (static_cast<uint32_t>(r[offset + 1]) << 8) |
         (static_cast<uint32_t>(r[offset + 2]) << 16) |
         (static_cast<uint32_t>(r[offset + 3]) << 24);
}

bool marked(std::span<const uint8_t> data, std::size_t offset) {
  return data[offset] == kUserCalMarker[0] && data[offset + 1] == kUserCalMarker[1];
}

void adopt(StickCal& cal, const std::optional<StickCal>& decoded) {
  if (decoded) cal = *decoded;
}

}  // namespace

Json JoyConDevice::eventOf(const char* type) const {
  // Filled key by key: a braced list of pairs builds each pair as an array first and copies it.
  Json event;
  event["t"] = type;
  event["side"] = rawValue(side_);
  event["id"] = id_;
  return event;
}

void JoyConDevice::handleReport(uint8_t id, std::span<const uint8_t> report) {
  QUORVEL_ON_LOOP(loop_);
  // Until the USB handshake is done only its replies count.
  if (!usbReady() && id != kUsbReplyReport) return;
  switch (id) {
    case kFullReport:
    case kReplyReport:
      break;
    case kUsbReplyReport:
      handleUsbReply(report);
      return;
    case kSimpleReport:
      requestFullMode();
      return;
    default:
      return;
  }
  if (report.size() < kInputHeaderLength) return;
  lastReport_ = loop_.now();
  readState(report);
  if (id == kFullReport && report.size() >= kFullReportLength) processMotion(report);
  if (id == kReplyReport) handleFlashReply(report);
  reportChanges();
}

// The controller fell back to its own mode (or never left it): ask for full reports. Simple
// reports come as fast as full ones, so one request waiting in the queue answers them all.
void JoyConDevice::requestFullMode() {
  const auto isFullModeRequest = [](const Subcommand& sub) {
    return sub.id == kSetReportMode && sub.length > 0 && sub.payload[0] == kFullReportMode;
  };
  if (std::any_of(commandQueue_.begin(), commandQueue_.end(), isFullModeRequest)) return;
  const uint8_t fullMode[] = {kFullReportMode};
  queueSubcommand(kSetReportMode, fullMode);
}

void JoyConDevice::readState(std::span<const uint8_t> report) {
  battery_ = report[kBatteryByte] >> kBatteryShift;
  charging_ = (report[kBatteryByte] & kChargingBit) != 0;
  buttons_ = report[kButtonBytes] | (report[kButtonBytes + 1] << 8) |
             (static_cast<uint32_t>(report[kButtonBytes + 2]) << 16);
  if (side_ != JoySide::right) {
    const auto [x, y] = stickAt(report, kLeftStickBytes);
    std::tie(lx_, ly_) = leftCal_.normalize(x, y);
  }
  if (side_ != JoySide::left) {
    const auto [x, y] = stickAt(report, kRightStickBytes);
    std::tie(rx_, ry_) = rightCal_.normalize(x, y);
  }
}

void JoyConDevice::handleFlashReply(std::span<const uint8_t> report) {
  if (report.size() < kReplyDataOffset || report[kReplySubcommandByte] != kFlashRead) return;
  const std::size_t n = report[kReplyDataLengthByte];
  if (report.size() < kReplyDataOffset + n) return;
  const auto data = report.subspan(kReplyDataOffset, n);
  const auto stickBlock = [&](std::size_t offset) {
    return data.subspan(offset, kStickCalBlockLength);
  };

  switch (le32(report, kReplyAddressBytes)) {
    case kFactoryImuCalAddress:
      if (n < kFactoryImuCalLength) return;
      if (const auto cal = ImuCal::decode(data)) {
        imuCal_ = *cal;
        if (!biasLearned_) gyroBias_ = cal->gyroOrigin;
      }
      return;
    case kFactoryStickCalAddress:
      if (n < kFactoryStickCalLength) return;
      // Both halves whatever the side: a Pro Controller has both sticks.
      adopt(leftCal_, StickCal::decodeLeft(stickBlock(0)));
      adopt(rightCal_, StickCal::decodeRight(stickBlock(kStickCalBlockLength)));
      return;
    case kUserStickCalAddress: {
      if (n < kUserStickCalLength) return;
      constexpr std::size_t rightMarker = kUserCalMarker.size() + kStickCalBlockLength;
      if (marked(data, 0)) adopt(leftCal_, StickCal::decodeLeft(stickBlock(kUserCalMarker.size())));
      if (marked(data, rightMarker)) {
        adopt(rightCal_, StickCal::decodeRight(stickBlock(rightMarker + kUserCalMarker.size())));
      }
      return;
    }
    case kUserImuCalAddress: {
      if (n < kUserImuCalLength || !marked(data, 0)) return;
      ImuCal overlaid = imuCal_;
      overlaid.applyUser(data.subspan(kUserCalMarker.size(), kImuCalBlockLength));
      // Origins at or past the sensitivities are a corrupt block: they would make every
      // motion value infinite or NaN from here on, so the factory calibration stays.
      if (!overlaid.plausible()) return;
      imuCal_ = overlaid;
      if (!biasLearned_) gyroBias_ = imuCal_.gyroOrigin;
      return;
    }
    default:
      return;
  }
}

void JoyConDevice::reportChanges() {
  const std::array<double, 4> now{lx_, ly_, rx_, ry_};
  bool moved = false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    moved = moved || std::abs(now[i] - sentSticks_[i]) > kStickMoveThreshold;
  }
  // A stick falling back into its dead zone is reported even after a small last step.
  const auto released = [&](std::size_t x) {
    const bool centred = now[x] == 0 && now[x + 1] == 0;
    const bool sentCentred = sentSticks_[x] == 0 && sentSticks_[x + 1] == 0;
    return centred && !sentCentred;
  };

  if (buttons_ != sentButtons_ || moved || released(0) || released(2)) {
    stillSince_.reset();
    setResting(false);
    emitJoy();
  } else if (battery_ != sentBattery_) {
    emitJoy();  // a battery change alone does not end a rest
  }
}

void JoyConDevice::emitJoy() {
  sentButtons_ = buttons_;
  sentSticks_ = {lx_, ly_, rx_, ry_};
  sentBattery_ = battery_;
  Json event = eventOf("joy");
  event["b"] = buttons_;
  event["lx"] = roundedTo(lx_, kStickDecimals);
  event["ly"] = roundedTo(ly_, kStickDecimals);
  event["rx"] = roundedTo(rx_, kStickDecimals);
  event["ry"] = roundedTo(ry_, kStickDecimals);
  event["bat"] = battery_;
  event["chg"] = charging_;
  events_.emit(event);
}

}  // namespace quorvel
