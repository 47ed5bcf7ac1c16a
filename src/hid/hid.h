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

// What a source of devices could not do. The source only says what happened; the manager
// words it for the user.
enum class HidProblem : uint8_t {
  discoveryUnavailable,       // no device will be found; `status` is a negative errno
  virtualSocketInUse,         // another process listens at `path`
  virtualPathTaken,           // another kind of file is at `path`
  virtualSocketUnavailable,   // `path` cannot be listened on; `reason` is the system's text
  virtualDescriptionTooLong,  // a device described itself in `status` bytes, more than `limit`
};
struct HidTrouble {
  HidProblem problem = HidProblem::discoveryUnavailable;
  int64_t status = 0;
  int64_t limit = 0;
  std::string path{};
  std::string reason{};
};

// Finds devices as they come and go. Every callback runs on the main loop.
class HidDiscovery {
 public:
  // Opens the device for shared use: the device, or a negative failure status.
  using Opener = std::function<std::variant<std::unique_ptr<HidDevice>, int>()>;
  using Arrived = std::function<void(const HidDeviceInfo& info, const Opener& open)>;
  using Removed = std::function<void(const HidDeviceInfo& info)>;
  using Troubled = std::function<void(const HidTrouble& trouble)>;

  virtual ~HidDiscovery() = default;
  // Reports every matching device present now and every later arrival and removal, and what
  // went wrong: a source that cannot run at all says so from inside this call.
  virtual void start(Arrived arrived, Removed removed, Troubled troubled) = 0;
};

}  // namespace quorvel
