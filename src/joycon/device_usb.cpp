#include <iterator>

#include "joycon/joycon_device.h"

namespace quorvel {

using namespace joycon;

namespace {

struct UsbStep {
  uint8_t command;
  double waitSeconds;
  bool replyRequired;  // otherwise the wait ends the step either way
};

// Per the public notes and the kernel driver: handshake, 3 Mbit/s, handshake again (the new
// speed needs it), then USB only, so the controller never times out back to Bluetooth. That
// last one is not answered.
constexpr UsbStep kUsbSteps[] = {
    {kUsbHandshake, kUsbReplySeconds, true},
    {kUsbHighSpeed, kUsbReplySeconds, true},
    {kUsbHandshake, kUsbReplySeconds, true},
    {kUsbOnly, kUsbOnlySettleSeconds, false},
};

}  // namespace

bool JoyConDevice::usbReady() const {
  return bus_ != HidBus::usb || usbStep_ == std::size(kUsbSteps);
}

void JoyConDevice::startUsbHandshake() {
  usbStep_ = 0;
  usbAttempts_ = 0;
  sendUsbStep();
}

void JoyConDevice::sendUsbStep() {
  const UsbStep& step = kUsbSteps[usbStep_];
  const uint8_t report[] = {kUsbCommandReport, step.command};
  ++usbAttempts_;
  usbTimeout_ = loop_.after(step.waitSeconds, [this] { onUsbTimeout(); });
  device_->setReport(report);
}

void JoyConDevice::handleUsbReply(std::span<const uint8_t> report) {
  if (!usbTimeout_ || report.size() <= kUsbCommandByte) return;
  if (report[kUsbCommandByte] != kUsbSteps[usbStep_].command) return;
  usbTimeout_.reset();
  nextUsbStep();
}

void JoyConDevice::onUsbTimeout() {
  // Only the loop holds the task now; the handle goes, so "waiting" reads false.
  usbTimeout_.reset();
  if (!kUsbSteps[usbStep_].replyRequired) {
    nextUsbStep();
  } else if (usbAttempts_ < kUsbAttempts) {
    sendUsbStep();  // the controller occasionally drops one, per the kernel driver
  }
  // Otherwise given up for now: the watchdog starts the handshake again.
}

void JoyConDevice::nextUsbStep() {
  ++usbStep_;
  usbAttempts_ = 0;
  if (usbReady()) {
    initialize();
  } else {
    sendUsbStep();
  }
}

}  // namespace quorvel
