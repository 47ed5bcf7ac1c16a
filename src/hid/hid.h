#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace quorvel {

// How a device is attached. A controller on a USB cable needs a handshake before anything
// else; every other link (Bluetooth, the virtual socket's default) needs none.
enum class HidBus { bluetooth, usb };

// What discovery knows of one HID device before it is opened.
struct HidDeviceInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;  // 0 when the device does not say
  std::optional<std::string> product;
  std::optional<std::string> serial;
  std::optional<int64_t> location;  // a number that stays the same while the device is plugged in
  HidBus bus = HidBus::bluetooth;
  // Where discovery found it (a device node, a connection): tells apart two devices that
  // describe themselves alike. Empty when the source has no such name.
  std::string devicePath{};
  // The operating system's own controller driver holds the device too and sends it commands
  // of its own.
  bool claimedByKernelDriver = false;
};

// One opened device. Input reports arrive on the main loop, report id first, one at a time.
class HidDevice {
 public:
  using ReportHandler = std::function<void(std::span<const uint8_t> report)>;
  virtual ~HidDevice() = default;
  // Replaces the handler; no report reaches it once the device object is destroyed.
  virtual void onInputReport(ReportHandler handler) = 0;
  // Sends one output report, report id first. The result is not reported: a lost report is
  // covered by the caller's own repetition.
  virtual void writeOutputReport(std::span<const uint8_t> report) = 0;
};

// Finds devices as they come and go. Both callbacks run on the main loop.
class HidDiscovery {
 public:
  // Opens the device for shared use: the device, or a negative failure status.
  using Opener = std::function<std::variant<std::unique_ptr<HidDevice>, int>()>;
  using Arrived = std::function<void(const HidDeviceInfo& info, const Opener& open)>;
  using Removed = std::function<void(const HidDeviceInfo& info)>;

  virtual ~HidDiscovery() = default;
  // Reports every matching device present now and every later arrival and removal.
  // Returns 0, or a negative status when discovery cannot run at all.
  virtual int start(Arrived arrived, Removed removed) = 0;
};

}  // namespace quorvel
