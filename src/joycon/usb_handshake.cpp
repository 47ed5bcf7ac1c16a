#include "joycon/usb_handshake.h"

#include "joycon/protocol.h"

namespace quorvel {

using namespace joycon;

namespace {

using Stage = UsbHandshake::Stage;

struct StageStep {
  UsbCommand command;
  double waitSeconds;
  bool replyRequired;  // otherwise the wait ends the stage either way
};

// Per the public notes and the kernel's hid-nintendo driver: the new speed needs a second
// handshake, and "USB only" (so the controller never times out back to Bluetooth) is not
// answered.
StageStep stepOf(Stage stage) {
  switch (stage) {
    case Stage::handshake:
    case Stage::handshakeAtHighSpeed:
      return {UsbCommand::handshake, kUsbReplySeconds, true};
    case Stage::highSpeed:
      return {UsbCommand::highSpeed, kUsbReplySeconds, true};
    case Stage::forceUsb:
    case Stage::done:
      break;
  }
  return {UsbCommand::forceUsb, kUsbOnlySettleSeconds, false};
}

Stage nextStage(Stage stage) {
  switch (stage) {
    case Stage::handshake:
      return Stage::highSpeed;
    case Stage::highSpeed:
      return Stage::handshakeAtHighSpeed;
    case Stage::handshakeAtHighSpeed:
      return Stage::forceUsb;
    case Stage::forceUsb:
    case Stage::done:
      break;
  }
  return Stage::done;
}

}  // namespace

UsbHandshake::UsbHandshake(EventLoop& loop, HidDevice& device, HidBus bus,
                           std::function<void()> finished)
    : loop_(loop),
      device_(device),
      finished_(std::move(finished)),
      stage_(bus == HidBus::usb ? Stage::handshake : Stage::done) {}

void UsbHandshake::start() {
  stage_ = Stage::handshake;
  attempts_ = 0;
  send();
}

void UsbHandshake::send() {
  const StageStep step = stepOf(stage_);
  const uint8_t report[] = {wireByte(OutputReport::usbCommand), wireByte(step.command)};
  ++attempts_;
  timeout_ = loop_.after(step.waitSeconds, [this] { onTimeout(); });
  device_.writeOutputReport(report);
}

void UsbHandshake::handleReply(std::span<const uint8_t> report) {
  if (!timeout_ || report.size() <= kUsbCommandByte) return;
  if (report[kUsbCommandByte] != wireByte(stepOf(stage_).command)) return;
  timeout_.reset();
  advance();
}

void UsbHandshake::onTimeout() {
  // Only the loop holds the task now; the handle goes, so "waiting" reads false.
  timeout_.reset();
  if (!stepOf(stage_).replyRequired) {
    advance();
  } else if (attempts_ < kUsbAttempts) {
    send();  // the controller occasionally drops one, per the kernel's hid-nintendo driver
  }
  // Otherwise given up for now: the owner starts the handshake again.
}

void UsbHandshake::advance() {
  stage_ = nextStage(stage_);
  attempts_ = 0;
  if (done()) {
    finished_();
  } else {
    send();
  }
}

}  // namespace quorvel
