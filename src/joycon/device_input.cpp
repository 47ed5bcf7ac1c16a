#include <algorithm>
#include <cmath>

#include "channel/diagnostics.h"
#include "joycon/controller_events.h"
#include "joycon/device_events.h"
#include "joycon/joycon_device.h"

namespace quorvel {

using namespace joycon;

namespace {

// A stick must move further than this (in normalised units, 1 = full deflection) to be
// reported again.
constexpr double kStickMoveThreshold = 0.02;

std::pair<int, int> stickAt(std::span<const uint8_t> r, std::size_t offset) {
  return {r[offset] | ((r[offset + 1] & 0x0F) << 8), (r[offset + 1] >> 4) | (r[offset + 2] << 4)};
}

}  // namespace

void JoyConDevice::handleReport(uint8_t id, std::span<const uint8_t> report) {
  QUORVEL_ON_LOOP(loop_);
  const auto kind = static_cast<InputReport>(id);
  // Until the USB handshake is done only its replies count.
  if (!usb_.done() && kind != InputReport::usbResponse) return;
  output_.noteInput();
  switch (kind) {
    case InputReport::fullControllerState:
    case InputReport::subcommandReply:
      break;
    case InputReport::usbResponse:
      usb_.handleReply(report);
      return;
    case InputReport::simpleControllerState:
      onSimpleReport();
      return;
    default:
      return;
  }
  if (report.size() < kInputHeaderLength) return;
  lastReport_ = loop_.now();
  everReported_ = true;
  usbWatch_.forceUsbResent = false;
  if (kind == InputReport::fullControllerState) simple_.since.reset();
  readState(report);
  if (kind == InputReport::fullControllerState && report.size() >= kFullReportLength &&
      !pendingCal_.motion()) {
    processMotion(report);
  }
  // After the state: the report that brings a calibration was itself read without it.
  if (kind == InputReport::subcommandReply) {
    log_.debug([&] {
      if (report.size() <= kReplySubcommandByte) return std::string("short subcommand reply");
      return "reply to subcommand 0x" + hexBytes(report.subspan(kReplySubcommandByte, 1)) +
             " data " + hexBytes(report.subspan(kReplySubcommandByte + 1)) + " after " +
             std::to_string(static_cast<int>((loop_.now() - output_.lastSubcommandAt()) * 1000)) +
             " ms";
    });
    output_.handleReply(report);
    if (report.size() > kReplySubcommandByte &&
        report[kReplySubcommandByte] == wireByte(Subcommand::requestDeviceInfo)) {
      handleDeviceInfo(report);
    }
    handleFlashReply(report);
  }
  reportChanges();
}

// The controller fell back to its own mode (or never left it): ask for full reports. A pad
// that stays there a whole watchdog round will not leave it by being asked 10 times a second:
// it is named once, and asked once a round from then on.
void JoyConDevice::onSimpleReport() {
  const double now = loop_.now();
  if (!simple_.since) simple_.since = now;
  const bool stuck = elapsedBeyond(now - *simple_.since, kWatchdogSeconds);
  if (stuck && !simple_.noticeGiven) {
    simple_.noticeGiven = true;
    log_.warning("only simple reports for 3 s");
    events_.notify(Notice::controllerSimpleMode, {{"name", name_}});
  }
  if (stuck && !elapsedAtLeast(now - simple_.fullModeAskedAt, kWatchdogSeconds)) return;
  requestFullMode();
}

// Simple reports come as fast as full ones, so one request waiting in the queue answers them all.
void JoyConDevice::requestFullMode() {
  const uint8_t fullMode[] = {kFullReportMode};
  if (output_.queued(Subcommand::setInputReportMode, fullMode)) return;
  simple_.fullModeAskedAt = loop_.now();
  output_.queueSubcommand(Subcommand::setInputReportMode, fullMode);
}

void JoyConDevice::readState(std::span<const uint8_t> report) {
  state_.battery = report[kBatteryByte] >> kBatteryShift;
  state_.charging = (report[kBatteryByte] & kChargingBit) != 0;
  state_.buttons = report[kButtonBytes] | (report[kButtonBytes + 1] << 8) |
                   (static_cast<uint32_t>(report[kButtonBytes + 2]) << 16);
  if (pendingCal_.sticks()) return;  // they stay at the centre until their calibration is in
  if (traits_.sticks.left) {
    const auto [x, y] = stickAt(report, kLeftStickBytes);
    std::tie(state_.lx, state_.ly) = cal_.left.normalize(x, y, cal_.left.deadzoneOf(cal_.leftParams));
  }
  if (traits_.sticks.right) {
    const auto [x, y] = stickAt(report, kRightStickBytes);
    std::tie(state_.rx, state_.ry) =
        cal_.right.normalize(x, y, cal_.right.deadzoneOf(cal_.rightParams));
  }
}

void JoyConDevice::reportChanges() {
  const std::array<double, 4> now = state_.sticks();
  const std::array<double, 4> sent = sent_.sticks();
  bool moved = false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    moved = moved || std::abs(now[i] - sent[i]) > kStickMoveThreshold;
  }
  // A stick falling back into its dead zone is reported even after a small last step.
  const auto released = [&](std::size_t x) {
    const bool centred = now[x] == 0 && now[x + 1] == 0;
    const bool sentCentred = sent[x] == 0 && sent[x + 1] == 0;
    return centred && !sentCentred;
  };

  if (state_.buttons != sent_.buttons || moved || released(0) || released(2)) {
    motion_.filter.interrupt();
    setResting(false);
    emitJoy();
  } else if (state_.battery != sent_.battery) {
    emitJoy();  // a battery change alone does not end a rest
  }
}

void JoyConDevice::reportState() {
  QUORVEL_ON_LOOP(loop_);
  if (sent_.buttons == kButtonsNeverReported) return;
  emitJoy();  // what was sent is then what is now, so changes count from here
}

void JoyConDevice::emitJoy() {
  sent_ = state_;
  std::array<double, 4> sticks = state_.sticks();
  for (double& stick : sticks) stick = roundedTo(stick, kStickStepsPerUnit);
  events_.emit(joyEvent(rawValue(side()), id_, state_.buttons, sticks, state_.battery,
                        state_.charging));
}

}  // namespace quorvel
