#include <iterator>

#include "channel/diagnostics.h"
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
  diagnostics().info("joycon", [&] {
    return label() + ": USB handshake step " + std::to_string(usbStep_ + 1) + " of " +
           std::to_string(std::size(kUsbSteps)) + " (command 0x" +
           hexBytes(std::span(&step.command, 1)) + "), attempt " + std::to_string(usbAttempts_);
  });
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
  } else {
    // Given up for now: the watchdog starts the handshake again.
    diagnostics().warning("joycon", [&] {
      return label() + ": no reply to USB handshake step " + std::to_string(usbStep_ + 1) +
             "; the watchdog starts it again";
    });
  }
}

void JoyConDevice::nextUsbStep() {
  ++usbStep_;
  usbAttempts_ = 0;
  if (usbReady()) {
    diagnostics().info("joycon", [&] { return label() + ": USB handshake done"; });
    initialize();
  } else {
    sendUsbStep();
  }
}

}  // namespace quorvel
