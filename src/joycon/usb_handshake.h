#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "joycon/hid.h"
#include "loop/event_loop.h"

namespace quorvel {

// What a controller on a USB cable needs before anything else: handshake, 3 Mbit/s, handshake
// again, then "USB only". Each stage waits for its reply; one unanswered stage is sent once
// more, and after that the handshake is given up until the owner starts it again. Any other
// bus starts done. Lives on the device's loop; destroying it cancels its reply timeout.
class UsbHandshake {
 public:
  enum class Stage { handshake, highSpeed, handshakeAtHighSpeed, forceUsb, done };

  // `finished` runs once the last stage is over.
  UsbHandshake(EventLoop& loop, HidDevice& device, HidBus bus, std::function<void()> finished);
  UsbHandshake(const UsbHandshake&) = delete;
  UsbHandshake& operator=(const UsbHandshake&) = delete;

  // From the first stage.
  void start();
  // A report 0x81: the reply of the stage under way moves on to the next one.
  void handleReply(std::span<const uint8_t> report);
  // Neither done nor waiting for a reply: given up after the retry.
  bool givenUp() const { return stage_ != Stage::done && !timeout_; }
  // Drops the reply timeout; the stage stays where it is.
  void cancel() { timeout_.reset(); }

  bool done() const { return stage_ == Stage::done; }

 private:
  void send();
  void onTimeout();
  void advance();

  EventLoop& loop_;
  HidDevice& device_;
  std::function<void()> finished_;
  Stage stage_;
  int attempts_ = 0;  // of the stage under way
  // Armed exactly while a stage waits for its reply.
  std::unique_ptr<EventLoop::Handle> timeout_;
};

}  // namespace quorvel
