#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "channel/logger.h"
#include "hid/hid.h"
#include "loop/event_loop.h"

namespace quorvel {

// What a controller on a USB cable needs before anything else: handshake, 3 Mbit/s, handshake
// again, then "USB only". It is lenient where real pads are, as the kernel's hid-nintendo and
// SDL's switch driver are: the first handshake is sent once more when unanswered, and a pad that
// answers neither wants no handshake at all (it is then driven as over Bluetooth, without "USB
// only"); the speed change and the second handshake are sent once and their silence is ignored
// (third-party pads ignore 0x03, a right Joy-Con in the charging grip the second handshake).
// So every handshake ends, once per device. Any other bus starts done. Lives on the device's
// loop; destroying it cancels its reply timeout.
class UsbHandshake {
 public:
  enum class Stage { handshake, highSpeed, handshakeAtHighSpeed, forceUsb, done };

  // `finished` runs once the last stage is over; `log` is the controller's.
  UsbHandshake(EventLoop& loop, HidDevice& device, Logger log, HidBus bus,
               std::function<void()> finished);
  UsbHandshake(const UsbHandshake&) = delete;
  UsbHandshake& operator=(const UsbHandshake&) = delete;

  // From the first stage.
  void start();
  // A report 0x81: the reply of the stage under way moves on to the next one.
  void handleReply(std::span<const uint8_t> report);
  // Drops the reply timeout; the stage stays where it is.
  void cancel() { timeout_.reset(); }

  bool done() const { return stage_ == Stage::done; }
  Stage stage() const { return stage_; }
  bool onUsb() const { return onUsb_; }
  // The pad answered the handshake, so it knows "USB only" and may time out of it.
  bool speaksUsb() const { return speaksUsb_; }
  // "USB only" once more, for a pad that may have left it; nothing for one that never spoke USB.
  void resendForceUsb();

 private:
  void send();
  void onTimeout();
  void advance();
  void finish();

  EventLoop& loop_;
  HidDevice& device_;
  const Logger log_;
  std::function<void()> finished_;
  const bool onUsb_;
  Stage stage_;
  int attempts_ = 0;  // of the stage under way
  bool speaksUsb_ = false;
  // Armed exactly while a stage waits for its reply.
  std::unique_ptr<EventLoop::Handle> timeout_;
};

}  // namespace quorvel
