#include "joycon/usb_handshake.h"

#include "joycon/protocol.h"

namespace quorvel {

using namespace joycon;

namespace {

using Stage = UsbHandshake::Stage;

struct StageStep {
  UsbCommand command;
  double waitSeconds;
  int attempts;  // sends before the stage is over without its reply
};

// Per the public notes and the kernel's hid-nintendo driver: the new speed needs a second
// handshake, and "USB only" (so the controller never times out back to Bluetooth) is not
// answered, so its wait always ends the stage. Only the first handshake is worth a retry: it
// decides whether the pad speaks USB at all, and a pad that ignores the later ones ignores
// them every time.
StageStep stepOf(Stage stage) {
  switch (stage) {
    case Stage::handshake:
      return {UsbCommand::handshake, kUsbReplySeconds, kUsbAttempts};
    case Stage::highSpeed:
      return {UsbCommand::highSpeed, kUsbReplySeconds, 1};
    case Stage::handshakeAtHighSpeed:
      return {UsbCommand::handshake, kUsbReplySeconds, 1};
    case Stage::forceUsb:
    case Stage::done:
      break;
  }
  return {UsbCommand::forceUsb, kUsbOnlySettleSeconds, 1};
}

const char* stageName(Stage stage) {
  switch (stage) {
    case Stage::handshake:
      return "handshake";
    case Stage::highSpeed:
      return "3 Mbit/s";
    case Stage::handshakeAtHighSpeed:
      return "handshake at 3 Mbit/s";
    case Stage::forceUsb:
      return "USB only";
    case Stage::done:
      break;
  }
  return "done";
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

UsbHandshake::UsbHandshake(EventLoop& loop, HidDevice& device, Logger log, HidBus bus,
                           std::function<void()> finished)
    : loop_(loop),
      device_(device),
      log_(std::move(log)),
      finished_(std::move(finished)),
      onUsb_(bus == HidBus::usb),
      stage_(onUsb_ ? Stage::handshake : Stage::done) {}

void UsbHandshake::start() {
  stage_ = Stage::handshake;
  attempts_ = 0;
  speaksUsb_ = false;
  send();
}

void UsbHandshake::send() {
  const StageStep step = stepOf(stage_);
  const uint8_t report[] = {wireByte(OutputReport::usbCommand), wireByte(step.command)};
  ++attempts_;
  log_.info([&] {
    return std::string("USB handshake stage \"") + stageName(stage_) + "\", attempt " +
           std::to_string(attempts_);
  });
  timeout_ = loop_.after(step.waitSeconds, [this] { onTimeout(); });
  device_.writeOutputReport(report);
}

void UsbHandshake::handleReply(std::span<const uint8_t> report) {
  if (!timeout_ || report.size() <= kUsbCommandByte) return;
  if (report[kUsbCommandByte] != wireByte(stepOf(stage_).command)) return;
  timeout_.reset();
  speaksUsb_ = true;
  advance();
}

void UsbHandshake::onTimeout() {
  // Only the loop holds the task now; the handle goes, so "waiting" reads false.
  timeout_.reset();
  if (attempts_ < stepOf(stage_).attempts) {
    send();  // the controller occasionally drops one, per the kernel's hid-nintendo driver
  } else if (stage_ == Stage::handshake) {
    log_.info("no reply to the USB handshake; driven as over Bluetooth");
    finish();  // no handshake wanted: driven as over Bluetooth
  } else {
    advance();
  }
}

void UsbHandshake::advance() {
  stage_ = nextStage(stage_);
  attempts_ = 0;
  if (done()) {
    log_.info("USB handshake done");
    finished_();
  } else {
    send();
  }
}

void UsbHandshake::finish() {
  stage_ = Stage::done;
  attempts_ = 0;
  finished_();
}

void UsbHandshake::resendForceUsb() {
  if (!done() || !speaksUsb_) return;
  const uint8_t report[] = {wireByte(OutputReport::usbCommand), wireByte(UsbCommand::forceUsb)};
  device_.writeOutputReport(report);
}

}  // namespace quorvel
